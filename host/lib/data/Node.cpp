/*
 * Copying passes on only the `Configurable` base; tree links stay the target's own.
 */
#include "host/lib/data/Node.h"

namespace Kestrion
{
Node::Node(const Node& other)
	: Configurable(other)
{
}

Node& Node::operator=(const Node& other)
{
	Configurable::operator=(other);
	return *this;
}

Node::~Node() = default;

void Node::reverse() {}
}
