#pragma once

#include "host/core/AlignedBox.h"
#include "host/core/Configurable.h"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Kestrion
{
class Tree;

/// One node of a `Tree`. The tree owns its nodes and keeps their links; a node on its own (a
/// fresh one, or a `clone`) belongs to no tree. Derived classes hold the node's datum.
class Node : public Configurable
{
public:
	Node() = default;
	/// The copy belongs to no tree and has no links; only the datum of derived classes is copied.
	Node(const Node& other);
	Node& operator=(const Node& other);
	~Node() override;

	// Virtuals in this slot order after the Configurable ones and the destructor.
	/// Turns the node's direction-dependent content around; nothing by default.
	virtual void reverse();
	/// A new node with a copy of this one's datum, owned by the caller, in no tree.
	virtual Node* clone() const = 0;
	/// The node's extent after mapping by `matrix`; empty for nodes without geometry.
	virtual Geometry::AlignedBox bounds(const Eigen::Matrix4d& matrix) const = 0;
	virtual std::string typeName() const = 0;

	/// The tree holding the node; null when it is in none.
	const Tree* tree() const { return m_tree; }

private:
	friend class Tree;

	Tree* m_tree = nullptr;
	Node* m_parent = nullptr;
	std::vector<Node*> m_children;
};
}
