#pragma once

#include <Eigen/Core>

namespace Kestrion
{
class ImageDescriptorWorld;
class ScaledIso3;
class SharedImageSet;

/// Moves an image grid by S into `out` (usually a copy of `in`, or `in` itself). Without
/// `scaleSpacing` the matrix to world becomes S·M. With it the scale goes into the spacing instead:
/// the block becomes R·B, the origin moves as a point by S, and the spacing is multiplied by S's
/// scale. A transform without a centre has no rotation and scale here. False when `out` refuses
/// the new matrix or spacing (its setter logs why); `out` is then left as it was.
bool applyScaledIso3(const ImageDescriptorWorld& in, const ScaledIso3& s, ImageDescriptorWorld& out, bool scaleSpacing);

/// Moves every image of `in` by S into the image of the same index of `out` (which may be `in`):
/// S·W·(image's matrix to world), W being `reference`·(frame 0's matrix from world) when a
/// reference is given (frame 0 then lands at S·reference, the others keep their pose relative to
/// it) and the identity otherwise. Then `out` announces the move on its transformation signal.
/// False when `in` holds no image, and with an error when the image counts differ or a frame
/// would get a matrix that is not finite or not invertible; no frame moves then.
bool applyScaledIso3(const SharedImageSet& in, const ScaledIso3& s, SharedImageSet& out, const Eigen::Matrix4d* reference);
}
