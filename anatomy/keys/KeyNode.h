#pragma once

#include "host/lib/data/TypedNode.h"

#include <string>

namespace Kestrion
{
/// A node of a `KeyTree`. Its value is the full key prefix it stands for ("Kestrion.Spine.Vertebra"),
/// never the last part alone; the root holds the text before the first ".".
class KeyNode : public TypedNode<std::string>
{
public:
	KeyNode() = default;
	~KeyNode() override;

	/// A new node with the same value and no place in any tree; owned by the caller.
	Node* clone() const override;
	/// Keys have no geometry: always the empty box.
	Geometry::AlignedBox bounds(const Eigen::Matrix4d& matrix) const override;
	std::string typeName() const override;
};
}
