/*
 * Judges collinearity by comparing eigenvalues of the points' scatter matrix about their mean.
 */
#include "anatomy/pointsets/OnOneLine.h"

#include "anatomy/pointsets/ObjectPoints.h"
#include "anatomy/pointsets/PointMean.h"

#include <Eigen/Eigenvalues>

namespace Kestrion::AnatomyPluginUtils
{
bool onOneLine(const std::vector<Eigen::Vector3d>& points)
{
	if (points.size() < 3)
		return true;
	const auto columns = asMatrix(points);
	const Eigen::Matrix3Xd centred = columns.colwise() - pointMean(columns);
	const Eigen::Matrix3d spread = centred * centred.transpose();
	// Ascending: the middle one is the spread across the widest direction.
	const Eigen::Vector3d widths = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(spread, Eigen::EigenvaluesOnly).eigenvalues();
	// Eigenvalues are squared lengths, so 1e-12 means a width ratio of 1e-6. Negated so coincident
	// points (0 > 0 is false) return true.
	return !(widths[1] > 1e-12 * widths[2]);
}
}
