#pragma once

#include <Eigen/Geometry>

#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
class GenericASC;
}

/// The bundled sample data: a patient's four lumbar vertebrae ("L1" to "L4") in the LPS world
/// (+x to the patient's left, +y posterior, +z up), each with seven keypoints, four planes (both end plates and the two superior facets) and a closed mesh of its
/// body, stacked with a slight lordosis. The moving spine is the fixed one carried by the inverse
/// of `knownSimilarity`, computed point by point here (not through the module's deformation code),
/// so a registration of the moving spine onto the fixed one must recover `knownSimilarity`.
namespace Kestrion::SampleSpine
{
/// The similarity that maps the moving spine onto the fixed one: x ↦ s·R·x + t with R a turn of
/// 8° about (1, −2, 3), s = 1.05 and t = (12, −7, 5) mm.
Eigen::Affine3d knownSimilarity();

std::unique_ptr<GenericASC> makeFixedSpine();
std::unique_ptr<GenericASC> makeMovingSpine();
/// The spine with every point carried by `placement` (an affine map of world space).
std::unique_ptr<GenericASC> makeSpine(const Eigen::Affine3d& placement);

/// A vertebra of the fixed spine: its identifier and the pose of its own frame (body centre at the
/// origin, x to the patient's left, y posterior, z up, as the patient LPS world) in world space.
struct Vertebra
{
	std::string identifier;
	Eigen::Affine3d pose;
};
/// The four vertebrae from L1 (top) down.
std::vector<Vertebra> vertebrae();
/// The body in its vertebra's frame: an elliptic cylinder of these radii (x, y) and half height
/// (z), in mm; its mesh is a 16-sided prism inscribed in it.
inline const Eigen::Vector2d bodyRadii{20.0, 15.0};
constexpr double bodyHalfHeight = 12.5;
}
