/*
 * Measures how far apart two structures lie over the points they share. Keypoints are gathered
 * first, then the points of the other object kinds, into two lists that grow together, so that one
 * index names one pair. Pairs are matched by key and position in the object, not by nearness, so
 * reordered points count as distant.
 */
#include "anatomy/registration/RegistrationResidual.h"

#include "anatomy/objectpoints/CommonEntries.h"
#include "anatomy/objectpoints/ObjectPointVectors.h"
#include "anatomy/structures/AnatomicalStructure.h"

#include <cmath>

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
using Points = std::vector<Eigen::Vector3d>;

void addPair(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Points& first, Points& second)
{
	if (a.allFinite() && b.allFinite())
	{
		first.push_back(a);
		second.push_back(b);
	}
}

template <typename T>
void addObjects(const KeyValueStore<T>& storeA, const KeyValueStore<T>& storeB, AnatomyPlugin::ContentType type,
				const AnatomicalStructure& a, const AnatomicalStructure& b, Points& first, Points& second)
{
	for (const auto& [key, entry] : storeA.entries)
	{
		if (!storeB.contains(key))
			continue;
		const Points pointsA = getObjectAsVector(a, key, type);
		const Points pointsB = getObjectAsVector(b, key, type);
		// With differing counts point i need not match point i, so the whole object is left out.
		if (pointsA.size() != pointsB.size())
			continue;
		for (std::size_t i = 0; i < pointsA.size(); ++i)
			addPair(pointsA[i], pointsB[i], first, second);
	}
}
}

// Appends to both lists without clearing them, so they must be of equal length on entry.
void commonPoints(const AnatomicalStructure& a, const AnatomicalStructure& b, Points& first, Points& second)
{
	using AnatomyPlugin::ContentType;
	for (const std::string& key : commonFiniteKeypoints(a, b))
		addPair(a.keypoints().at(key).value(), b.keypoints().at(key).value(), first, second);
	addObjects(a.meshes(), b.meshes(), ContentType::Meshes, a, b, first, second);
	addObjects(a.pointclouds(), b.pointclouds(), ContentType::PointClouds, a, b, first, second);
	addObjects(a.graphs(), b.graphs(), ContentType::Graphs, a, b, first, second);
	addObjects(a.splines(), b.splines(), ContentType::Splines, a, b, first, second);
}

std::optional<RegistrationResidual> registrationResidual(const AnatomicalStructure& registered, const AnatomicalStructure& fixed)
{
	Points a;
	Points b;
	commonPoints(registered, fixed, a, b);
	if (a.empty())
		return std::nullopt;
	double squared = 0.0;
	for (std::size_t i = 0; i < a.size(); ++i)
		squared += (a[i] - b[i]).squaredNorm();
	// Two pairs at distances 3 and 4 give sqrt(25 / 2), about 3.54. The empty case has returned
	// above, so the divisor is not zero.
	return RegistrationResidual{std::sqrt(squared / static_cast<double>(a.size())), a.size()};
}
}
