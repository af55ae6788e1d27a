/*
 * Holds one object's deformation as a linear part plus an optional displacement list, and defines
 * how that pair is built and moved. Moves hand the list over but copy the linear part, so a
 * moved-from object keeps its linear part.
 */
#include "anatomy/deformation/values/AnatomicalStructurePointwiseDeformation.h"

#include <utility>

namespace Kestrion
{
AnatomicalStructurePointwiseDeformation::AnatomicalStructurePointwiseDeformation()
	: m_linearPart(ScaledIso3::identity())
{
}

AnatomicalStructurePointwiseDeformation::AnatomicalStructurePointwiseDeformation(
	const ScaledIso3& linearPart, std::optional<std::vector<Eigen::Vector3d>> nonlinearPart)
	: m_linearPart(linearPart)
	, m_nonlinearPart(std::move(nonlinearPart))
{
}

AnatomicalStructurePointwiseDeformation::AnatomicalStructurePointwiseDeformation(const Eigen::Vector3d& center)
	: m_linearPart(center)
{
}

AnatomicalStructurePointwiseDeformation::AnatomicalStructurePointwiseDeformation(
	AnatomicalStructurePointwiseDeformation&& other) noexcept
	: m_linearPart(other.m_linearPart)
	, m_nonlinearPart(std::move(other.m_nonlinearPart))
{
	// A moved-from vector is only "valid but unspecified"; make the documented state explicit.
	if (other.m_nonlinearPart)
		other.m_nonlinearPart->clear();
}

AnatomicalStructurePointwiseDeformation& AnatomicalStructurePointwiseDeformation::operator=(
	AnatomicalStructurePointwiseDeformation&& other) noexcept
{
	// On self-assignment the clear below would empty the object's own list.
	if (this != &other)
	{
		m_linearPart = other.m_linearPart;
		m_nonlinearPart = std::move(other.m_nonlinearPart);
		// Moving from an optional leaves it engaged, so this tells whether the source had a list.
		if (other.m_nonlinearPart)
			other.m_nonlinearPart->clear();
	}
	return *this;
}
}
