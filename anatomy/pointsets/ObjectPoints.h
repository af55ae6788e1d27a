#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace Kestrion
{
class Graph;
class Mesh;
class PointCloud;
class Spline;

/// The points of one host object as a flat list in world coordinates, in the object's own point
/// order: mesh vertices, cloud points and graph nodes (in visiting order) mapped by the object's
/// matrix to world (its affine part), spline control points as stored (splines have no matrix).
/// Deformations pair objects point by point in this order.
namespace AnatomyPluginUtils
{
/// The number of points the object has in that order.
std::size_t objectPointCount(const Mesh& mesh);
std::size_t objectPointCount(const PointCloud& cloud);
std::size_t objectPointCount(const Graph& graph);
std::size_t objectPointCount(const Spline& spline);

/// Appends the object's world points behind what `points` holds; returns how many.
std::size_t appendObjectPoints(const Mesh& mesh, std::vector<Eigen::Vector3d>& points);
std::size_t appendObjectPoints(const PointCloud& cloud, std::vector<Eigen::Vector3d>& points);
std::size_t appendObjectPoints(const Graph& graph, std::vector<Eigen::Vector3d>& points);
std::size_t appendObjectPoints(const Spline& spline, std::vector<Eigen::Vector3d>& points);

/// Writes world points back: point i of the object := point i of the list, brought into the
/// object's own coordinates. Only the first min(list, object) points are written; the rest of
/// the object stays. False, with an error and nothing changed, when the object's matrix is
/// singular or a point to be written is not finite.
bool setObjectPoints(Mesh& mesh, const std::vector<Eigen::Vector3d>& points);
bool setObjectPoints(PointCloud& cloud, const std::vector<Eigen::Vector3d>& points);
bool setObjectPoints(Graph& graph, const std::vector<Eigen::Vector3d>& points);

/// Whether every point of the list is finite; logs the error "Failed to write object points: point
/// <i> is not finite" for the first that is not. Objects written from a list refuse such a point.
bool finiteObjectPoints(const std::vector<Eigen::Vector3d>& points);

/// A list of points viewed as a 3 × N matrix (no copy); valid while the list is unchanged.
inline Eigen::Map<const Eigen::Matrix3Xd> asMatrix(const std::vector<Eigen::Vector3d>& points)
{
	return Eigen::Map<const Eigen::Matrix3Xd>(points.empty() ? nullptr : points.front().data(), 3,
											  static_cast<Eigen::Index>(points.size()));
}
}
}
