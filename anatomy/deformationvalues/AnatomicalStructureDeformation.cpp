/*
 * Implements the operations on one structure's deformation, in which pointwise parts and keypoint
 * displacements act first and the shared linear part acts on their result. That order drives the
 * algebra: a similarity moved out into the linear part is undone inside the parts, while
 * applyDeformation carries a whole deformation over to a moved structure by conjugation. A further
 * pointwise map would have to be added to pointwiseMaps, both moves, getDeformationKeys and
 * applyDeformation.
 */
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"

#include "anatomy/deformationvalues/IdentityDistance.h"
#include "anatomy/pointsets/FitScaledIso3.h"
#include "anatomy/similarity/AverageScaledIso3.h"

#include <Eigen/Geometry>
#include <array>

namespace Kestrion
{
AnatomicalStructureDeformation::AnatomicalStructureDeformation()
	: m_linearPart(ScaledIso3::identity())
{
}

AnatomicalStructureDeformation::AnatomicalStructureDeformation(const ScaledIso3& linearPart)
	: m_linearPart(linearPart)
{
}

AnatomicalStructureDeformation::AnatomicalStructureDeformation(AnatomicalStructureDeformation&& other) noexcept
	: m_linearPart(other.m_linearPart)
	, m_meshDeformations(std::move(other.m_meshDeformations))
	, m_pointCloudDeformations(std::move(other.m_pointCloudDeformations))
	, m_graphDeformations(std::move(other.m_graphDeformations))
	, m_splineDeformations(std::move(other.m_splineDeformations))
	, m_keypointDeformations(std::move(other.m_keypointDeformations))
{
	// Moved-from maps are only "valid but unspecified"; stores rely on them being empty.
	other.m_meshDeformations.clear();
	other.m_pointCloudDeformations.clear();
	other.m_graphDeformations.clear();
	other.m_splineDeformations.clear();
	other.m_keypointDeformations.clear();
}

AnatomicalStructureDeformation& AnatomicalStructureDeformation::operator=(AnatomicalStructureDeformation&& other) noexcept
{
	if (this == &other)
		return *this;
	m_linearPart = other.m_linearPart;
	m_meshDeformations = std::move(other.m_meshDeformations);
	m_pointCloudDeformations = std::move(other.m_pointCloudDeformations);
	m_graphDeformations = std::move(other.m_graphDeformations);
	m_splineDeformations = std::move(other.m_splineDeformations);
	m_keypointDeformations = std::move(other.m_keypointDeformations);
	other.m_meshDeformations.clear();
	other.m_pointCloudDeformations.clear();
	other.m_graphDeformations.clear();
	other.m_splineDeformations.clear();
	other.m_keypointDeformations.clear();
	return *this;
}

namespace
{
/// The four pointwise maps, in the order meshes, point clouds, graphs, splines.
std::array<AnatomicalStructureDeformation::PointwiseMap*, 4> pointwiseMaps(AnatomicalStructureDeformation& d)
{
	return {&d.meshDeformations(), &d.pointCloudDeformations(), &d.graphDeformations(), &d.splineDeformations()};
}

std::array<const AnatomicalStructureDeformation::PointwiseMap*, 4> pointwiseMaps(const AnatomicalStructureDeformation& d)
{
	return {&d.meshDeformations(), &d.pointCloudDeformations(), &d.graphDeformations(), &d.splineDeformations()};
}

std::set<std::string> keysOf(const AnatomicalStructureDeformation::PointwiseMap& map)
{
	std::set<std::string> keys;
	// The map iterates in ascending key order, which is also the set's order, so the end hint
	// makes each insertion amortised constant time.
	for (const auto& entry : map)
		keys.insert(keys.end(), entry.first);
	return keys;
}
}

void AnatomicalStructureDeformation::factorOutCommonLinearPart(bool rigid)
{
	std::vector<ScaledIso3> samples;
	for (const PointwiseMap* map : pointwiseMaps(*this))
		for (const auto& entry : *map)
			samples.push_back(entry.second.linearPart());
	// Keypoints shape the common part only when there are no pointwise parts, but they are
	// re-expressed below in either case.
	if (samples.empty())
	{
		if (m_keypointDeformations.empty())
			return;
		std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> pairs;
		pairs.reserve(m_keypointDeformations.size());
		// Each pair runs from p to p + d, before the outer linear part acts, the same stage at
		// which the pointwise parts work.
		for (const auto& entry : m_keypointDeformations)
			pairs.emplace_back(entry.second.first, entry.second.first + entry.second.second);
		samples.push_back(AnatomyPluginUtils::fitScaledIso3(pairs, !rigid, true));
	}

	const ScaledIso3 common = averageScaledIso3(samples);
	ScaledIso3 newLinear = m_linearPart * common;
	if (rigid)
		newLinear.scale() = 1.0;

	// With L the old linear part, S the average and P a part, (L·S)·(S⁻¹·P) equals L·P, so without
	// rigid the points stay where they were.
	const ScaledIso3 commonInverse = common.inverse();
	for (PointwiseMap* map : pointwiseMaps(*this))
		for (auto& entry : *map)
			entry.second.linearPart() = commonInverse * entry.second.linearPart();

	// Each keypoint keeps its final position L(p + d) under the new linear part.
	const ScaledIso3 newInverse = newLinear.inverse();
	for (auto& entry : m_keypointDeformations)
	{
		// For example, with an identity old part and a new one that doubles about the origin, p =
		// (1,0,0) and d = (2,0,0) end at (3,0,0); the new inverse takes that to (1.5,0,0), so d
		// becomes (0.5,0,0).
		auto& [p, d] = entry.second;
		d = newInverse * (m_linearPart * Eigen::Vector3d(p + d)) - p;
	}
	// Assigned last, because the loop above needs the old linear part to find the final positions.
	m_linearPart = newLinear;
}

void AnatomicalStructureDeformation::clean(double tolerance)
{
	for (PointwiseMap* map : pointwiseMaps(*this))
		for (auto it = map->begin(); it != map->end();)
		{
			// A part that has a displacement list stays, however small its displacements are.
			if (!it->second.nonlinearPart() && distanceFromIdentity(it->second.linearPart()) < tolerance)
				it = map->erase(it);
			else
				++it;
		}
	for (auto it = m_keypointDeformations.begin(); it != m_keypointDeformations.end();)
	{
		// A displacement containing NaN has a NaN norm, fails this comparison and is kept.
		if (it->second.second.norm() < tolerance)
			it = m_keypointDeformations.erase(it);
		else
			++it;
	}
}

AnatomicalStructureDeformation::DeformationKeys AnatomicalStructureDeformation::getDeformationKeys() const
{
	DeformationKeys keys;
	keys.meshKeys = keysOf(m_meshDeformations);
	keys.pointCloudKeys = keysOf(m_pointCloudDeformations);
	for (const auto& entry : m_keypointDeformations)
		keys.keypointKeys.insert(keys.keypointKeys.end(), entry.first);
	keys.graphKeys = keysOf(m_graphDeformations);
	keys.splineKeys = keysOf(m_splineDeformations);
	return keys;
}

bool AnatomicalStructureDeformation::isLinear() const
{
	// Only emptiness counts: a stored identity part gives false until it is erased, for instance
	// by clean.
	for (const PointwiseMap* map : pointwiseMaps(*this))
		if (!map->empty())
			return false;
	return m_keypointDeformations.empty();
}

bool AnatomicalStructureDeformation::allFinite() const
{
	if (!m_linearPart.allFinite())
		return false;
	for (const PointwiseMap* map : pointwiseMaps(*this))
		for (const auto& [key, part] : *map)
		{
			if (!part.linearPart().allFinite())
				return false;
			if (part.nonlinearPart())
				for (const Eigen::Vector3d& v : *part.nonlinearPart())
					if (!v.allFinite())
						return false;
		}
	for (const auto& [key, pair] : m_keypointDeformations)
		if (!pair.first.allFinite() || !pair.second.allFinite())
			return false;
	return true;
}

void AnatomicalStructureDeformation::setLinearPartIdentity()
{
	m_linearPart = ScaledIso3::identity();
}

AnatomicalStructureDeformation operator*(const ScaledIso3& s, const AnatomicalStructureDeformation& d)
{
	AnatomicalStructureDeformation result(d);
	result.linearPart() = s * d.linearPart();
	return result;
}

namespace
{
void reexpress(AnatomicalStructureDeformation::PointwiseMap& parts, const ScaledIso3& s, const Eigen::Matrix3d& a)
{
	for (auto& [key, part] : parts)
	{
		// With a the linear action of S, S(x + d) = S(x) + a·d, so the conjugated part takes the
		// moved, displaced point to S(P(x + d)), the old result followed by S.
		part.linearPart() = part.linearPart().conjugate(s);
		if (auto& displacements = part.nonlinearPart())
			for (auto& d : *displacements)
				d = a * d;
	}
}
}

bool applyDeformation(const AnatomicalStructureDeformation& in, const ScaledIso3& T,
					  const AnatomicalStructureDeformation& D, AnatomicalStructureDeformation& out)
{
	// D acts before T, and only D's linear part enters; its pointwise parts and keypoints have no
	// effect here.
	const ScaledIso3 s = T * D.linearPart();
	const Eigen::Matrix3d a = s.effectiveLinearPart();

	// Built aside from a copy of `in`, so that `out` may alias `in` (or `D`).
	AnatomicalStructureDeformation result(in);
	result.linearPart() = in.linearPart().conjugate(s);
	reexpress(result.meshDeformations(), s, a);
	reexpress(result.pointCloudDeformations(), s, a);
	reexpress(result.graphDeformations(), s, a);
	reexpress(result.splineDeformations(), s, a);
	for (auto& [key, pair] : result.keypointDeformations())
	{
		// Kept in a local because the next line still needs the old position. If S doubles about
		// the origin, p = (1,0,0) with d = (0,1,0) becomes p = (2,0,0) with d = (0,2,0).
		const Eigen::Vector3d p = s * pair.first;
		pair.second = s * (pair.first + pair.second) - p;
		pair.first = p;
	}

	out = std::move(result);
	return true;
}
}
