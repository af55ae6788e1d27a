#pragma once

#include "host/lib/data/Tree.h"
#include "host/lib/data/TypedNode.h"

#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
/// A tree whose nodes are all `TypedNode<T>`: `addNode` refuses other node classes, and the
/// navigation members return typed pointers. Adds no data: copies and moves are the `Tree`'s
/// copies (a move leaves the source as it was).
template <typename T>
class TypedTree : public Tree
{
public:
	using NodeType = TypedNode<T>;

	TypedTree() = default;
	TypedTree(const TypedTree& other)
		: Tree(other)
	{
	}
	TypedTree(TypedTree&& other)
		: Tree(other)
	{
	}
	TypedTree& operator=(const TypedTree& other)
	{
		Tree::operator=(other);
		return *this;
	}
	TypedTree& operator=(TypedTree&& other)
	{
		Tree::operator=(other);
		return *this;
	}
	~TypedTree() override { announceDeletion(); }

	/// Null (and the node destroyed) when the node, or a non-null parent, is not a `TypedNode<T>`;
	/// otherwise `Tree::addNode`.
	Node* addNode(std::unique_ptr<Node> node, Node* parent) override
	{
		if (!dynamic_cast<NodeType*>(node.get()) || (parent && !dynamic_cast<NodeType*>(parent)))
			return nullptr;
		return Tree::addNode(std::move(node), parent);
	}

	/// Moves the subtree into a new `TypedTree<T>`.
	std::unique_ptr<Tree> detachNode(Node* node) override
	{
		auto target = std::make_unique<TypedTree<T>>();
		Tree::detachNode(node, *target);
		return target;
	}

	std::string typeName() const override { return "TypedTree"; }

	NodeType* root() const { return dynamic_cast<NodeType*>(Tree::root()); }
	/// One element per child, in order; null for a child of another node class.
	std::vector<NodeType*> children(const NodeType* node) const
	{
		std::vector<NodeType*> out;
		for (Node* child : Tree::children(node))
			out.push_back(dynamic_cast<NodeType*>(child));
		return out;
	}
	NodeType* parent(const NodeType* node) const { return dynamic_cast<NodeType*>(Tree::parent(node)); }
};
}
