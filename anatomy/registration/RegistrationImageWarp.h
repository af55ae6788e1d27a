#pragma once

#include <Eigen/Core>

#include <optional>

namespace Kestrion
{
class ASCDeformation;
class AnatomicalStructureCollection;
class SharedImageSet;

/// Makes an image set follow a collection deformation, as the collection registration moves its
/// moving image set and maps images with its result: `deformation` moves `source`, `reference`
/// stands in for objects the source lacks, `invert` warps by the inverse, `matrix` is the image
/// placement the global part starts from, and `resolution` the spacing of the displacement grid
/// (the warp's own default when empty). Returns the algorithm status, 0 or 1.
///
/// Every caller inside the registration goes through this one function, so that the warp
/// algorithm is bound in one place.
int warpImageSet(SharedImageSet& images, const AnatomicalStructureCollection& source, const ASCDeformation& deformation,
				 const AnatomicalStructureCollection* reference, bool invert, const std::optional<Eigen::Matrix4d>& matrix,
				 std::optional<double> resolution);
}
