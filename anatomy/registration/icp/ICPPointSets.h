#pragma once

#include "anatomy/structures/ContentType.h"

#include <Eigen/Core>

#include <map>
#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructure;
}

// Which objects of a structure take part in the ICP, and their points.

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
/// The point-set keys of a structure, each with the content type it is used under: the graph
/// keys, then the point-cloud keys, then the mesh keys, each store in ascending key order; a key
/// met again keeps its first type. With `onlyFirst`, only the first key met.
std::map<std::string, AnatomyPlugin::ContentType> collectPointSetKeys(const AnatomicalStructure& structure, bool onlyFirst);

/// The world points of one set. A point cloud's points or a graph's nodes; for a mesh, each
/// connected component's surface sampled (about 2000 points for a round component, the same
/// points on every call) followed by 1% of its vertices, at least one, drawn with a generator
/// seeded 10101 that runs on across the components. Empty when the object is missing or a
/// component cannot be sampled (one with a vertex that is not finite included).
std::vector<Eigen::Vector3d> pointSetPoints(const AnatomicalStructure& structure, const std::string& key, AnatomyPlugin::ContentType type);
}
