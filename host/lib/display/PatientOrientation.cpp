#include "host/lib/display/PatientOrientation.h"

#include "host/lib/display/ViewState.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Kestrion::PatientOrientation
{
namespace
{
/// cos 67.5°: beyond this angle from an axis, the axis no longer names the direction.
constexpr double namingCosine = 0.38268343236508984;
}

std::string letters(const Eigen::Vector3d& direction)
{
	const double length = direction.norm();
	if (!std::isfinite(length) || length == 0.0)
		return {};
	const Eigen::Vector3d unit = direction / length;
	std::array<int, 3> order = {0, 1, 2};
	// Stable: equal components keep the order x, y, z.
	std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return std::abs(unit[a]) > std::abs(unit[b]); });
	static const char* const positive = "LPS";
	static const char* const negative = "RAI";
	std::string out;
	for (int axis : order)
		if (std::abs(unit[axis]) >= namingCosine)
			out += unit[axis] > 0 ? positive[axis] : negative[axis];
	return out;
}

EdgeLetters edges(const GL::ViewState& view)
{
	// The rows of the world-to-eye rotation are the eye's axes in the world: x to the right of the
	// picture, y up.
	const Eigen::Vector3d right = view.viewMatrix.block<1, 3>(0, 0).transpose();
	const Eigen::Vector3d up = view.viewMatrix.block<1, 3>(1, 0).transpose();
	return EdgeLetters{letters(-right), letters(right), letters(up), letters(-up)};
}
}
