#pragma once

namespace Kestrion
{
/// A mask attached to a frame of an image set, restricting which voxels count (for example a
/// mask image with an intensity range). Frames hold masks by shared pointer; copies of a set
/// share them.
class Mask
{
public:
	virtual ~Mask() = default;

protected:
	Mask() = default;
	Mask(const Mask&) = default;
	Mask& operator=(const Mask&) = default;
};
}
