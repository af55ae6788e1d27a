#pragma once

#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <string>

namespace Kestrion
{
class SharedImageSet;
}

/// CT-like volumes of the bundled spine, so that image-based registration and the label-map
/// conversions have data the collections lie on.
///
/// The anatomy is given in the fixed spine's world space: fat (−90 HU) with psoas and paraspinal
/// muscles (50–55 HU) beside the spine, discs (85 HU) between the vertebral bodies, and the bone of
/// each vertebra (its body, pedicles, laminae, spinous and transverse processes) with a 1.5 mm
/// cortex of 1000 HU around cancellous bone of 250 HU. Edges blend over one voxel, and every voxel
/// gets Gaussian noise of 20 HU drawn from a seeded generator. The moving image shows the same
/// anatomy carried by the inverse of `SampleSpine::knownSimilarity`, as the moving spine is, with
/// noise of its own: a registration of the moving image onto the fixed one must find that
/// similarity.
namespace Kestrion::SampleCT
{
/// An axis-aligned grid: voxel counts, spacing and the world position of its centre (mm).
struct Grid
{
	Eigen::Vector3i dimensions;
	Eigen::Vector3d spacing;
	Eigen::Vector3d centre;
};

/// 64 × 64 × 92 voxels of 2 mm around the fixed spine, its processes and muscles.
Grid fixedGrid();
/// The same size, centred where the inverse of the known similarity takes the fixed grid's centre.
Grid movingGrid();

/// Hounsfield units of the anatomy at a point of the fixed spine's world space, without noise;
/// edges blend over `blur` mm.
double intensity(const Eigen::Vector3d& point, double blur);

/// A signed 16-bit CT of the anatomy on `grid`: the voxel at world point x shows the anatomy at
/// `worldToAnatomy` · x, plus noise drawn with `seed`. One frame of CT modality named `name`.
std::unique_ptr<SharedImageSet> makeCT(const Grid& grid, const Eigen::Affine3d& worldToAnatomy, std::uint64_t seed, const std::string& name);
/// The fixed image: `fixedGrid`, the anatomy as it is, seed 1.
std::unique_ptr<SharedImageSet> makeFixedCT();
/// The moving image: `movingGrid`, the anatomy carried by the inverse of the known similarity, seed 2.
std::unique_ptr<SharedImageSet> makeMovingCT();

/// A label map on `fixedGrid` (unsigned 8-bit, label-map modality): value k + 1 where a voxel's
/// centre lies inside the body of vertebra k (L1 = 1 … L4 = 4), 0 elsewhere.
std::unique_ptr<SharedImageSet> makeLabels();
}
