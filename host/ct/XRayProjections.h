#pragma once

#include "host/lib/data/DataComponent.h"

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace Kestrion
{
class SharedImageSet;

namespace CT
{
/// The projection geometry of an X-ray image set, one 3×4 matrix per frame. A matrix P takes a
/// world point x (mm) to the pixel it falls on: (u·w, v·w, w) = P·(x, 1) with w > 0 in front of
/// the source; pixel coordinates count pixels from the first one, whose centre is (0, 0).
class XRayProjections : public DataComponent<XRayProjections>
{
public:
	using Matrix34 = Eigen::Matrix<double, 3, 4>;

	static const char* const componentId;
	std::string id() const override { return componentId; }
	bool operator==(const XRayProjections& other) const { return m_matrices == other.m_matrices; }

	int numFrames() const { return static_cast<int>(m_matrices.size()); }
	std::optional<Matrix34> matrix(int frame) const;
	/// False (nothing changed) when a matrix is not finite or its left 3×3 part is singular.
	bool setMatrices(std::vector<Matrix34> matrices);

	/// The component of an image set; null when it has none.
	static const XRayProjections* of(const SharedImageSet& images);

private:
	std::vector<Matrix34> m_matrices;
};
}
}
