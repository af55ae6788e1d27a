/*
 * Flattens a surface into the packed 32-bit arrays that Open3D tensors take, builds a ray-casting
 * scene from them and asks it for the signed distance at each query point. Vertex order is kept,
 * so the face indices carry over unchanged.
 */
#include "ReferenceDistances.h"

#include <open3d/core/Tensor.h>
#include <open3d/t/geometry/RaycastingScene.h>

namespace Kestrion::Bench
{
std::vector<float> open3dSignedDistances(const Surface& surface, const std::vector<float>& queries, int threads)
{
	using open3d::core::Tensor;
	std::vector<float> vertices;
	vertices.reserve(3 * surface.vertices.size());
	for (const Eigen::Vector3d& v : surface.vertices)
		vertices.insert(vertices.end(), {static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())});
	std::vector<std::uint32_t> triangles;
	triangles.reserve(3 * surface.faces.size());
	for (const auto& f : surface.faces)
		triangles.insert(triangles.end(), {static_cast<std::uint32_t>(f[0]), static_cast<std::uint32_t>(f[1]), static_cast<std::uint32_t>(f[2])});
	open3d::t::geometry::RaycastingScene scene(threads);
	scene.AddTriangles(Tensor(vertices, {static_cast<std::int64_t>(surface.vertices.size()), 3}, open3d::core::Float32),
		Tensor(triangles, {static_cast<std::int64_t>(surface.faces.size()), 3}, open3d::core::UInt32));
	// Three floats make one point: 6 floats become a 2 x 3 tensor and give two distances.
	const Tensor points(queries, {static_cast<std::int64_t>(queries.size() / 3), 3}, open3d::core::Float32);
	return scene.ComputeSignedDistance(points, threads).ToFlatVector<float>();
}
}
