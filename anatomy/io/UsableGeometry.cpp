/*
 * Tells whether content can serve as geometry by returning the reason against it as text, empty
 * when there is none. The overloads test the placement first and go on to vertices, points or
 * nodes only once it passes, and each reports just the first problem found.
 */
#include "anatomy/io/UsableGeometry.h"

#include "host/graph/Graph.h"
#include "host/lib/image/AffineInverse.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"

#include <fmt/format.h>

namespace Kestrion::UsableGeometry
{
std::string matrixProblem(const Eigen::Matrix4d& matrix)
{
	Eigen::Matrix4d inverse;
	// Tested ahead of the inversion, so that NaN or infinite entries get a message of their own.
	if (!matrix.allFinite())
		return "its matrix is not finite";
	if (!invertAffineMatrix(matrix, inverse))
		return "its matrix is singular or not affine";
	return {};
}

std::string pointsProblem(const std::vector<Eigen::Vector3d>& points, const char* what)
{
	for (std::size_t i = 0; i < points.size(); ++i)
		if (!points[i].allFinite())
			return fmt::format("{} {} has a coordinate that is not finite", what, i);
	return {};
}

std::string problem(const Mesh& mesh)
{
	std::string why = matrixProblem(mesh.matrix());
	return why.empty() ? pointsProblem(mesh.vertices(), "vertex") : why;
}

std::string problem(const PointCloud& cloud)
{
	std::string why = matrixProblem(cloud.matrix());
	return why.empty() ? pointsProblem(cloud.points(), "point") : why;
}

std::string problem(const Graph& graph)
{
	std::string why = matrixProblem(graph.matrix());
	if (!why.empty())
		return why;
	// The callback cannot end the walk, so the test on `why` keeps later nodes from replacing the
	// first finding.
	graph.forEachNode([&why](Graph::Index i, const Graph::NodeInfo& node) {
		if (why.empty() && (!node.position.allFinite() || !std::isfinite(node.radius)))
			why = fmt::format("node {} has a position or radius that is not finite", i);
	});
	return why;
}

std::string problem(const SharedImageSet& images)
{
	// Frames count from 0; an empty set passes.
	for (int i = 0; i < images.size(); ++i)
		if (std::string why = matrixProblem(images.get(i)->matrixToWorld()); !why.empty())
			return fmt::format("frame {}: {}", i, why);
	return {};
}
}
