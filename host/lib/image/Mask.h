#pragma once

#include <string>

namespace Kestrion
{
/// A mask attached to a frame of an image set, restricting which voxels count (for example a
/// mask image with an intensity range). Frames hold masks by shared pointer; copies of a set
/// share them.
class Mask
{
public:
	virtual ~Mask() = default;

	/// One line for people: what kind of mask and what it holds.
	virtual std::string describe() const { return "mask"; }

protected:
	Mask() = default;
	Mask(const Mask&) = default;
	Mask& operator=(const Mask&) = default;
};
}
