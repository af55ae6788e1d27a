#pragma once

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructure;
namespace AnatomyPlugin
{
enum class ContentType : int;
}

/// One object of a structure, chosen by key and content kind, as a flat list of world points, and
/// back. The order is the object's own and the same on every call for an unchanged object:
/// vertices, cloud points, graph nodes in visiting order, spline control points, or for images a
/// fixed random sample of labelled voxels (`getRandomLabelCoords`, density 0.001 per mm³, from the
/// focused image). A keypoint is one point; planes and deformations have none.
namespace AnatomyPluginUtils
{
/// Appends the object's world points to `points`; returns how many (0 for a missing key, a kind
/// without points or an entry without object).
unsigned long long appendObject(const AnatomicalStructure& structure, const std::string& key,
								AnatomyPlugin::ContentType type, std::vector<Eigen::Vector3d>& points);

/// The object's world points as a new list.
std::vector<Eigen::Vector3d> getObjectAsVector(const AnatomicalStructure& structure, const std::string& key,
											   AnatomyPlugin::ContentType type);

/// Writes a list in the order `getObjectAsVector` gives back into the object. Meshes, point clouds
/// and graphs take point i for their point i, as far as both go (a longer list's extra points are
/// ignored, a shorter one leaves the remaining points); a keypoint takes a list of exactly one
/// point; a spline is replaced by one through the list (keeping whether it is closed). Images,
/// planes, deformations and missing keys are left alone. A point to be written that is not finite
/// (NaN or infinite) leaves the object as it was, with an error.
void setObjectFromVector(AnatomicalStructure& structure, const std::string& key, AnatomyPlugin::ContentType type,
						 const std::vector<Eigen::Vector3d>& points);
}
}
