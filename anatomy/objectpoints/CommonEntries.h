#pragma once

#include <Eigen/Core>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion
{
class AnatomicalStructure;
}

/// The keypoints and planes two structures have in common and that a fit can use. A store may
/// hold an entry without a usable value (a key made but never set, or such an entry cloned, which
/// holds NaN); fits leave those out and say which ones they left out.
namespace Kestrion::AnatomyPluginUtils
{
/// Keys held by both keypoint stores, in ascending order, whose entries are valid with a finite
/// position on both sides. Common keys left out for that reason are added to `skipped` when given.
std::vector<std::string> commonFiniteKeypoints(const AnatomicalStructure& first, const AnatomicalStructure& second,
											   std::set<std::string>* skipped = nullptr);

/// The same for planes; a plane whose normal is zero on either side is left out too (one too
/// short for its square to be formed in doubles still gives a direction).
std::vector<std::string> commonFinitePlanes(const AnatomicalStructure& first, const AnatomicalStructure& second,
											std::set<std::string>* skipped = nullptr);

/// The keypoints of one structure that hold a position (valid and finite), in ascending key order.
std::vector<std::pair<std::string, Eigen::Vector3d>> finiteKeypoints(const AnatomicalStructure& structure);

/// One level-3 warning naming the keys: "Skipping " + what + " of " + identifier + " without a
/// usable value: " + the keys, comma-separated. Nothing for an empty set.
void warnSkippedEntries(const std::string& category, const std::string& what, const std::string& identifier,
						const std::set<std::string>& keys);
}
