#pragma once

#include "host/core/Configurable.h"
#include "host/core/DestructionWatch.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/Node.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
/// A data object holding a tree of nodes: one root, each node with ordered children (new
/// children come last). The tree owns every node added to it.
///
/// A copy clones every node (`Node::clone`) and rebuilds the same shape; the `Data` part is copied
/// as for every data object. Deep trees are fine: no operation recurses.
class Tree : public Data, public Configurable
{
public:
	Tree();
	Tree(const Tree& other);
	/// Replaces the nodes with clones of the other tree's; the `Data` part as `Data::operator=`.
	Tree& operator=(const Tree& other);
	~Tree() override;

	Kind kind() const override { return TreeKind; }
	/// The union of every node's bounds under `matrixToWorld`.
	Geometry::AlignedBox bounds() const override;
	std::string describe() const override;

	/// Adds the node under `parent` as its last child, or as the root when `parent` is null and the
	/// tree is empty, and returns it. Null when the node is null, when `parent` is null but the
	/// tree already has a root, or when `parent` is not a node of this tree (the node is then
	/// destroyed and the refusal logged).
	virtual Node* addNode(std::unique_ptr<Node> node, Node* parent);
	/// Moves the node and its subtree into a new, empty tree of this class and returns that tree;
	/// the returned tree stays empty (and the refusal is logged) when the node is not in this tree.
	virtual std::unique_ptr<Tree> detachNode(Node* node);
	virtual std::string typeName() const;

	/// Writes "name" and one "Node" block per node (nested like the tree) with "type" set to the
	/// node's `typeName` and the node's own configuration.
	void configuration(Properties* properties) const override;
	/// Reads "name", and configures the nodes from "Node" blocks that match the tree's shape
	/// position by position; nodes are never created or removed here. A receiver of a node's
	/// change may take nodes out or delete the tree: what is gone is not read.
	void configure(const Properties* properties) override;

	Node* root() const { return m_root; }
	/// The node's children in order; empty for a node of another tree.
	std::vector<Node*> children(const Node* node) const;
	/// The same without a copy, for lookups: valid until the node's children change.
	const std::vector<Node*>& childNodes(const Node* node) const;
	/// The node's parent; null for the root and for nodes of another tree.
	Node* parent(const Node* node) const;
	bool contains(const Node* node) const { return node && node->m_tree == this; }
	std::size_t numberOfNodes() const { return m_nodes.size(); }
	/// Every node, parents before children and siblings in order (depth first).
	std::vector<Node*> nodesDepthFirst() const;
	/// Removes every node.
	void clear();

protected:
	/// Moves the node and its subtree into `target`, which must be empty (the node becomes its
	/// root). False (nothing moved, error logged) when the node is not in this tree or the
	/// target is this tree or not empty. Moving the root leaves this tree empty.
	bool detachNode(Node* node, Tree& target);

private:
	void copyNodesFrom(const Tree& other);

	Node* m_root = nullptr;
	std::vector<std::unique_ptr<Node>> m_nodes;
	/// Counts the times nodes left the tree, so that a walk learns its pending nodes may be gone.
	std::size_t m_removals = 0;
	DestructionNotice m_notice;
};
}
