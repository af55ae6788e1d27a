/*
 * Selects the entries of anatomical structures that hold usable numbers, and reports the ones left
 * out. Both pairwise functions share one template and differ only in the store and the test they
 * pass. The set of skipped keys they fill can go straight to the warning function.
 */
#include "anatomy/objectpoints/CommonEntries.h"

#include "anatomy/structures/AnatomicalStructure.h"
#include "host/core/Log.h"

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
template <typename V, typename Usable>
std::vector<std::string> commonUsable(const KeyValueStore<V>& first, const KeyValueStore<V>& second, Usable usable,
									  std::set<std::string>* skipped)
{
	std::vector<std::string> keys;
	for (const auto& [key, entry] : first.entries)
	{
		const auto other = second.entries.find(key);
		// A key held by one side only is not common, so it does not count as skipped either.
		if (other == second.entries.end())
			continue;
		// Validity is tested before value() is read, on both sides.
		if (entry.isValid() && other->second.isValid() && usable(entry.value()) && usable(other->second.value()))
			keys.push_back(key);
		else if (skipped)
			skipped->insert(key);
	}
	return keys;
}
}

std::vector<std::string> commonFiniteKeypoints(const AnatomicalStructure& first, const AnatomicalStructure& second,
											   std::set<std::string>* skipped)
{
	return commonUsable(
		first.keypoints(), second.keypoints(), [](const Eigen::Vector3d& p) { return p.allFinite(); }, skipped);
}

std::vector<std::string> commonFinitePlanes(const AnatomicalStructure& first, const AnatomicalStructure& second,
											std::set<std::string>* skipped)
{
	// Components are compared with zero instead of taking the norm: a normal of (1e-200, 0, 0)
	// passes although its square underflows to 0.
	return commonUsable(
		first.planes(), second.planes(),
		[](const Eigen::Vector4d& p) { return p.allFinite() && (p.head<3>().array() != 0.0).any(); }, skipped);
}

std::vector<std::pair<std::string, Eigen::Vector3d>> finiteKeypoints(const AnatomicalStructure& structure)
{
	std::vector<std::pair<std::string, Eigen::Vector3d>> keypoints;
	for (const auto& [key, entry] : structure.keypoints().entries)
		if (entry.isValid() && entry.value().allFinite())
			keypoints.emplace_back(key, entry.value());
	return keypoints;
}

void warnSkippedEntries(const std::string& category, const std::string& what, const std::string& identifier,
						const std::set<std::string>& keys)
{
	// Asking the log first saves building the list when the warning would not be admitted.
	if (keys.empty() || !Log::admits(Log::Warning, category))
		return;
	std::string list;
	for (const std::string& key : keys)
		list += (list.empty() ? "" : ", ") + key;
	Log::log(Log::Warning, category, "Skipping " + what + " of " + identifier + " without a usable value: " + list);
}
}
