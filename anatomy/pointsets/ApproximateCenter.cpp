/*
 * Averages an object's points in world coordinates. Each overload goes through one template, which
 * collects the points with `appendObjectPoints` and passes the list to `meanOfFinitePoints`.
 */
#include "anatomy/pointsets/ApproximateCenter.h"

#include "anatomy/pointsets/ObjectPoints.h"
#include "host/graph/Graph.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"
#include "host/lib/math/PowerOfTwoScale.h"

#include <algorithm>
#include <vector>

namespace Kestrion::AnatomyPluginUtils
{
std::optional<Eigen::Vector3d> meanOfFinitePoints(const std::vector<Eigen::Vector3d>& points)
{
	// A power of two scales without rounding.
	double largest = 0.0;
	for (const Eigen::Vector3d& p : points)
		if (p.allFinite())
			largest = std::max(largest, p.cwiseAbs().maxCoeff());
	// One factor serves the whole list, so the points keep their proportions. Two points at x =
	// 1.5e308 would sum to 3e308, past the largest double of about 1.8e308.
	const double scale = powerOfTwoScaleBeyondOrdinary(largest);
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	std::size_t count = 0;
	for (const Eigen::Vector3d& p : points)
		if (p.allFinite())
		{
			sum += scale * p;
			++count;
		}
	if (count == 0)
		return std::nullopt;
	// Divided by the count before the scale is undone: the mean is no larger than the largest
	// coordinate, while the unscaled sum could overflow.
	return Eigen::Vector3d(sum / static_cast<double>(count) / scale);
}

namespace
{
template <typename Object>
std::optional<Eigen::Vector3d> meanOfPoints(const Object& object)
{
	std::vector<Eigen::Vector3d> points;
	appendObjectPoints(object, points);
	return meanOfFinitePoints(points);
}
}

std::optional<Eigen::Vector3d> approximateCenter(const Mesh& mesh)
{
	return meanOfPoints(mesh);
}

std::optional<Eigen::Vector3d> approximateCenter(const PointCloud& cloud)
{
	return meanOfPoints(cloud);
}

std::optional<Eigen::Vector3d> approximateCenter(const Graph& graph)
{
	return meanOfPoints(graph);
}

std::optional<Eigen::Vector3d> approximateCenter(const Spline& spline)
{
	return meanOfPoints(spline);
}
}
