#pragma once

#include "anatomy/keys/KeyNode.h"
#include "host/lib/data/TypedTree.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrion
{
/// Dotted key texts arranged as a tree with one `KeyNode` per distinct prefix, for menus and item
/// models: "Kestrion" at the root, "Kestrion.Spine" below it, and so on. Children keep the order in
/// which their keys were first met. Every node is a `KeyNode` (`addNode` refuses others).
///
/// Copies and moves copy the other tree (a move leaves the source unchanged).
class KeyTree : public TypedTree<std::string>
{
public:
	KeyTree() = default;
	KeyTree(const KeyTree& other);
	KeyTree(KeyTree&& other);
	KeyTree& operator=(const KeyTree& other);
	KeyTree& operator=(KeyTree&& other);
	~KeyTree() override;

	/// Adds a node for every prefix of every key, reusing the nodes already there, in list order.
	/// The first key names the root when the tree has none. A key whose first part differs from
	/// the root's value stops the construction there (logged): the keys before it stay. A key
	/// longer than `Keys::maxKeyLength` is skipped with an error.
	void constructFromKeys(const std::vector<std::string>& keys);

	/// The node whose value is the key, walking down from the root; null when the tree is empty,
	/// the key is longer than `Keys::maxKeyLength` or its path leaves the tree (a first part other
	/// than the root's included).
	KeyNode* findNode(const std::string& key) const;

	KeyNode* root() const;
	/// One element per child of the node, in order.
	std::vector<KeyNode*> children(const KeyNode* node) const;
	/// Null for the root.
	KeyNode* parent(const KeyNode* node) const;

	/// Null (the node destroyed) when the node, or a non-null parent, is not a `KeyNode`.
	Node* addNode(std::unique_ptr<Node> node, Node* parent) override;
	/// Moves the subtree into a new `KeyTree`.
	std::unique_ptr<Tree> detachNode(Node* node) override;
	std::string typeName() const override;

private:
	/// The first child of `node` whose value equals `value`, or null; copies nothing.
	KeyNode* childWithValue(const KeyNode* node, std::string_view value) const;
};
}
