/*
 * Gives a key-prefix node its copy, which takes over the value alone, and its empty bounds.
 */
#include "anatomy/keys/KeyNode.h"

namespace Kestrion
{
KeyNode::~KeyNode() = default;

Node* KeyNode::clone() const
{
	auto* copy = new KeyNode;
	copy->setData(data());
	return copy;
}

Geometry::AlignedBox KeyNode::bounds(const Eigen::Matrix4d& /*matrix*/) const
{
	return {};
}

std::string KeyNode::typeName() const
{
	return "KeyNode";
}
}
