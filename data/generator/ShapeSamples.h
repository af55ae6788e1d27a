#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
class GenericASC;
}

/// The shape-model sample data: a mean shape of three organs ("Kestrion.Liver",
/// "Kestrion.LeftKidney", "Kestrion.Spleen"), each a closed 642-vertex ellipsoid under the mesh key
/// of its identifier, and samples that share the mean's vertex order. A sample is the mean with
/// every organ moved by three known modes, c₀·m₀ + c₁·m₁ + c₂·m₂, then the whole collection placed
/// by a random similarity.
///
/// Each mode is a smooth bump along the vertex normals (no tangential component a surface
/// registration could not see), with the part a similarity could explain projected out, so that a
/// registration of the mean onto a sample leaves exactly the mode displacements once it has fitted
/// the pose. Coefficients are normal with standard deviations `modeDeviations` (mm of the largest
/// vertex displacement of each mode).
namespace Kestrion::ShapeSamples
{
struct Organ
{
	std::string identifier;
	Eigen::Vector3d center;
	Eigen::Vector3d radii;
};

/// The three organs in collection order.
const std::vector<Organ>& organs();
/// Standard deviations of the coefficients of modes 0, 1 and 2.
Eigen::Vector3d modeDeviations();

/// The mean shape.
std::unique_ptr<GenericASC> makeMean();
/// The generating modes of one organ: a 3V × 3 matrix, column j = mode j, rows 3k…3k+2 the
/// displacement of vertex k, scaled so that the largest vertex displacement is 1 mm.
Eigen::MatrixXd generatingModes(const Organ& organ);

struct Sample
{
	std::unique_ptr<GenericASC> collection;
	/// Per organ identifier, the three coefficients.
	std::map<std::string, Eigen::Vector3d> coefficients;
	/// The similarity that places the deformed mean (world to world).
	Eigen::Affine3d pose;
};

/// `count` samples drawn from one generator seeded with `seed`; the same seed gives the same samples.
std::vector<Sample> makeSamples(int count, std::uint64_t seed);
/// The seed and count of the bundled files in data/shape.
constexpr std::uint64_t bundledSeed = 2024;
constexpr int bundledCount = 8;
}
