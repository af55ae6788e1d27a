#include "anatomy/deformation/values/AnatomicalStructureDeformation.h"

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
void reexpress(AnatomicalStructureDeformation::PointwiseMap& parts, const ScaledIso3& s, const Eigen::Matrix3d& a)
{
	for (auto& [key, part] : parts)
	{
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
	// As a product, S never keeps an inert rotation or scale: without a centre its linear part is
	// the identity, so s·R is how S moves a difference vector in every case.
	const ScaledIso3 s = T * D.linearPart();
	const Eigen::Matrix3d a = s.linearPart();

	// Built aside from a copy of `in`, so that `out` may alias `in` (or `D`).
	AnatomicalStructureDeformation result(in);
	result.linearPart() = in.linearPart().conjugate(s);
	reexpress(result.meshDeformations(), s, a);
	reexpress(result.pointCloudDeformations(), s, a);
	reexpress(result.graphDeformations(), s, a);
	reexpress(result.splineDeformations(), s, a);
	for (auto& [key, pair] : result.keypointDeformations())
	{
		const Eigen::Vector3d p = s * pair.first;
		pair.second = s * (pair.first + pair.second) - p;
		pair.first = p;
	}

	out = std::move(result);
	return true;
}
}
