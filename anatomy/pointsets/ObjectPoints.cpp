/*
 * Moves points between host objects and flat lists in world coordinates. Reading maps each stored
 * point by the object's matrix and appends it. Writing inverts that matrix, converts every point
 * to be written into a separate list, and only then touches the object, so a singular matrix or a
 * point that is not finite leaves it unchanged. Meshes and clouds share one template for this,
 * while graphs write through a node visitor. Both directions rely on the same point order.
 */
#include "anatomy/pointsets/ObjectPoints.h"

#include "host/core/Log.h"
#include "host/graph/Graph.h"
#include "host/lib/math/BalancedInverse.h"
#include "host/lib/mesh/AffineMap.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"

#include <algorithm>
#include <optional>

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
// `asMatrix` reads a list through a pointer to its first double, three per column; padding inside
// a vector would shift every column after the first.
static_assert(sizeof(Eigen::Vector3d) == 3 * sizeof(double), "point lists are viewed as 3 × N matrices");

/// The full inverse of an object's matrix to world, or empty (error logged) when it is singular.
std::optional<AffineMap> fromWorld(const Eigen::Matrix4d& toWorld)
{
	// Balanced first: a matrix scaled past about 1e±100 is no nearer singular for its determinant.
	const std::optional<Eigen::Matrix4d> inverse = balancedInverse(toWorld);
	if (!inverse)
	{
		Log::log(Log::Error, "", "Failed to write object points: the object's matrix to world is singular");
		return std::nullopt;
	}
	return AffineMap(*inverse);
}

void reportNotFinitePoint(std::size_t index)
{
	Log::logf(Log::Error, "", "Failed to write object points: point {} is not finite", index);
}

/// The first `count` list points in the object's coordinates, or empty (error logged) when one of
/// them is not finite: the objects would refuse such a point alone and be left half moved.
std::optional<std::vector<Eigen::Vector3d>> localPoints(const AffineMap& toLocal, const std::vector<Eigen::Vector3d>& points,
	std::size_t count)
{
	std::vector<Eigen::Vector3d> local;
	local.reserve(std::min(count, points.size()));
	// Stops at the shorter of the two: a list of 3 points for an object of 5 gives 3 local points,
	// and surplus list points are not even tested.
	for (std::size_t i = 0; i < count && i < points.size(); ++i)
	{
		local.push_back(toLocal(points[i]));
		// Tested after the mapping, so a finite list point that overflows on its way into local
		// coordinates is refused too.
		if (!local.back().allFinite())
		{
			reportNotFinitePoint(i);
			return std::nullopt;
		}
	}
	return local;
}

/// Meshes and point clouds: point i := list point i in the object's coordinates, as far as both go.
template <typename Object>
bool writePoints(Object& object, std::int64_t count, const std::vector<Eigen::Vector3d>& points,
				 bool (Object::*setPoint)(std::int64_t, const Eigen::Vector3d&))
{
	const auto toLocal = fromWorld(object.matrixToWorld());
	if (!toLocal)
		return false;
	// A negative count becomes 0 before the cast; cast directly it would turn into a huge unsigned
	// number, and the list alone would limit the writes.
	const auto local = localPoints(*toLocal, points, static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
	if (!local)
		return false;
	// Both refusals return before this point, so no early return can leave the update open.
	object.beginUpdate();
	for (std::size_t i = 0; i < local->size(); ++i)
		(object.*setPoint)(static_cast<std::int64_t>(i), (*local)[i]);
	object.endUpdate();
	return true;
}
}

std::size_t objectPointCount(const Mesh& mesh)
{
	return static_cast<std::size_t>(mesh.numberOfVertices());
}

std::size_t objectPointCount(const PointCloud& cloud)
{
	return static_cast<std::size_t>(cloud.size());
}

std::size_t objectPointCount(const Graph& graph)
{
	return static_cast<std::size_t>(graph.numNodes());
}

std::size_t objectPointCount(const Spline& spline)
{
	return spline.getPoints().size();
}

std::size_t appendObjectPoints(const Mesh& mesh, std::vector<Eigen::Vector3d>& points)
{
	const AffineMap toWorld(mesh.matrixToWorld());
	const auto& vertices = mesh.vertices();
	// Counts what the list already holds, since points are appended and several objects can share
	// one list.
	points.reserve(points.size() + vertices.size());
	for (const Eigen::Vector3d& v : vertices)
		points.push_back(toWorld(v));
	return vertices.size();
}

std::size_t appendObjectPoints(const PointCloud& cloud, std::vector<Eigen::Vector3d>& points)
{
	const AffineMap toWorld(cloud.matrixToWorld());
	const auto& cloudPoints = cloud.points();
	points.reserve(points.size() + cloudPoints.size());
	for (const Eigen::Vector3d& p : cloudPoints)
		points.push_back(toWorld(p));
	return cloudPoints.size();
}

std::size_t appendObjectPoints(const Graph& graph, std::vector<Eigen::Vector3d>& points)
{
	const AffineMap toWorld(graph.matrixToWorld());
	points.reserve(points.size() + static_cast<std::size_t>(graph.numNodes()));
	// Counted during the visit, so the result is the number of points really appended.
	std::size_t count = 0;
	graph.forEachNode([&](Graph::Index, const Graph::NodeInfo& node) {
		points.push_back(toWorld(node.position));
		++count;
	});
	return count;
}

std::size_t appendObjectPoints(const Spline& spline, std::vector<Eigen::Vector3d>& points)
{
	// Control points are already in world coordinates, so they are copied without a mapping.
	const auto& controlPoints = spline.getPoints();
	points.insert(points.end(), controlPoints.begin(), controlPoints.end());
	return controlPoints.size();
}

bool finiteObjectPoints(const std::vector<Eigen::Vector3d>& points)
{
	for (std::size_t i = 0; i < points.size(); ++i)
		if (!points[i].allFinite())
		{
			// The index is the position in the whole list, which differs from the object's own
			// when the list holds several objects.
			reportNotFinitePoint(i);
			return false;
		}
	return true;
}

bool setObjectPoints(Mesh& mesh, const std::vector<Eigen::Vector3d>& points)
{
	// The setter is passed along because meshes and clouds name theirs differently.
	return writePoints(mesh, mesh.numberOfVertices(), points, &Mesh::setVertex);
}

bool setObjectPoints(PointCloud& cloud, const std::vector<Eigen::Vector3d>& points)
{
	return writePoints(cloud, cloud.size(), points, &PointCloud::setPoint);
}

bool setObjectPoints(Graph& graph, const std::vector<Eigen::Vector3d>& points)
{
	const auto toLocal = fromWorld(graph.matrixToWorld());
	if (!toLocal)
		return false;
	const auto local = localPoints(*toLocal, points, static_cast<std::size_t>(graph.numNodes()));
	if (!local)
		return false;
	// Nodes are paired by visiting position, not by their graph index, so this visit must run in
	// the order in which `appendObjectPoints` read them.
	std::size_t k = 0;
	graph.editEachNode([&](Graph::Index, Graph::NodeInfo& node) {
		if (k < local->size())
			node.position = (*local)[k];
		// Advances past the end of the list as well: with 3 points and 5 nodes, visits 0 to 2 take
		// new positions and visits 3 and 4 keep theirs.
		++k;
	});
	return true;
}
}
