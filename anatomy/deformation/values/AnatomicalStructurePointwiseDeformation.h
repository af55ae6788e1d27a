#pragma once

#include "anatomy/similarity/ScaledIso3.h"

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace Kestrion
{
/// Deformation of one object (mesh, point cloud, graph or spline): point i at world position xᵢ
/// moves to linearPart(xᵢ + dᵢ), dᵢ being entry i of the nonlinear part when present (one
/// displacement per point, in the object's point order, world coordinates).
class AnatomicalStructurePointwiseDeformation
{
public:
	/// The identity without a centre and no displacements.
	AnatomicalStructurePointwiseDeformation();
	/// Takes the displacement list over.
	explicit AnatomicalStructurePointwiseDeformation(const ScaledIso3& linearPart,
													 std::optional<std::vector<Eigen::Vector3d>> nonlinearPart = std::nullopt);
	/// The identity centred at `center` (a centre, not a translation: no point moves).
	explicit AnatomicalStructurePointwiseDeformation(const Eigen::Vector3d& center);

	AnatomicalStructurePointwiseDeformation(const AnatomicalStructurePointwiseDeformation&) = default;
	AnatomicalStructurePointwiseDeformation& operator=(const AnatomicalStructurePointwiseDeformation&) = default;
	/// The source keeps a present but empty nonlinear part when it had one.
	AnatomicalStructurePointwiseDeformation(AnatomicalStructurePointwiseDeformation&& other) noexcept;
	AnatomicalStructurePointwiseDeformation& operator=(AnatomicalStructurePointwiseDeformation&& other) noexcept;
	~AnatomicalStructurePointwiseDeformation() = default;

	ScaledIso3& linearPart() { return m_linearPart; }
	const ScaledIso3& linearPart() const { return m_linearPart; }
	std::optional<std::vector<Eigen::Vector3d>>& nonlinearPart() { return m_nonlinearPart; }
	const std::optional<std::vector<Eigen::Vector3d>>& nonlinearPart() const { return m_nonlinearPart; }

private:
	ScaledIso3 m_linearPart;
	std::optional<std::vector<Eigen::Vector3d>> m_nonlinearPart;
};
}
