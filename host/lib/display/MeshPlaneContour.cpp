/*
 * Cuts a mesh with a plane in two passes: the first gives each vertex a signed distance, the
 * second turns each face with vertices on both sides into one segment. Sharing the distances
 * between faces gives a vertex the same side in all of them, so neighbouring faces agree on
 * whether their common edge is crossed.
 */
#include "host/lib/display/MeshPlaneContour.h"

#include "host/lib/mesh/Mesh.h"

namespace Kestrion
{
std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> meshPlaneContour(const Mesh& mesh,
	const Eigen::Matrix4d& meshToWorld, const Eigen::Vector4d& plane)
{
	std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> segments;
	if (!plane.allFinite() || plane.head<3>().squaredNorm() == 0.0 || !meshToWorld.allFinite())
		return segments;
	// The plane in the mesh's own frame: distances come from the local vertices directly, and
	// only the crossing points are mapped to the world.
	const Eigen::Vector4d local = meshToWorld.transpose() * plane;
	const std::vector<Eigen::Vector3d>& vertices = mesh.vertices();
	std::vector<double> distance(vertices.size());
	// For a mesh moved by 5 along z and the world plane z = 7, (0, 0, 1, −7) becomes (0, 0, 1,
	// −2), so a local z of 2 is at distance 0. A normal that is not of unit length scales the
	// distances alike, which changes neither signs nor ratios.
	for (std::size_t i = 0; i < vertices.size(); ++i)
		distance[i] = local.head<3>().dot(vertices[i]) + local.w();
	const Eigen::Matrix3d rotation = meshToWorld.block<3, 3>(0, 0);
	const Eigen::Vector3d translation = meshToWorld.block<3, 1>(0, 3);
	auto crossing = [&](Mesh::Index a, Mesh::Index b) -> Eigen::Vector3d {
		const double da = distance[static_cast<std::size_t>(a)];
		const double db = distance[static_cast<std::size_t>(b)];
		// Called just for ends on different sides, one at least 0 and the other below, so the
		// divisor is not zero. Distances 1 and −3 give t = 0.25.
		const double t = da / (da - db);
		const Eigen::Vector3d p = vertices[static_cast<std::size_t>(a)] + t * (vertices[static_cast<std::size_t>(b)] - vertices[static_cast<std::size_t>(a)]);
		return rotation * p + translation;
	};
	for (const Mesh::Face& face : mesh.faces())
	{
		const bool above[3] = {distance[static_cast<std::size_t>(face[0])] >= 0.0, distance[static_cast<std::size_t>(face[1])] >= 0.0,
			distance[static_cast<std::size_t>(face[2])] >= 0.0};
		if (above[0] == above[1] && above[1] == above[2])
			continue;
		// The lone vertex on one side; its two edges cross the plane.
		const int lone = above[0] == above[1] ? 2 : (above[0] == above[2] ? 1 : 0);
		// With sides {above, below, above} the lone vertex is 1, and b and c are corners 2 and 0.
		const Mesh::Index a = face[static_cast<std::size_t>(lone)];
		const Mesh::Index b = face[static_cast<std::size_t>((lone + 1) % 3)];
		const Mesh::Index c = face[static_cast<std::size_t>((lone + 2) % 3)];
		segments.emplace_back(crossing(a, b), crossing(a, c));
	}
	return segments;
}
}
