#pragma once

#include <Eigen/Core>

#include <utility>
#include <vector>

namespace Kestrion
{
class Mesh;

/// The segments where a plane cuts a mesh's triangles, in world coordinates.
///
/// `meshToWorld` places the mesh's vertices; `plane` is (n, d) with n·x + d = 0 in world
/// coordinates (n need not be of unit length). A vertex on the plane counts as lying on its
/// positive side, so a triangle that only touches the plane, or lies in it, gives no segment and
/// an edge through a vertex on the plane is not reported twice. An invalid plane (zero or
/// non-finite normal) gives no segments. One segment per crossed triangle, in face order.
std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> meshPlaneContour(const Mesh& mesh,
	const Eigen::Matrix4d& meshToWorld, const Eigen::Vector4d& plane);
}
