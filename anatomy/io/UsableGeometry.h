#pragma once

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Kestrion
{
class Graph;
class Mesh;
class PointCloud;
class SharedImageSet;

/// What makes content read from a file unusable as geometry: a placement that cannot be inverted
/// (so local and world coordinates cannot be told apart) or a coordinate that is not finite.
/// Every reader of structures asks the same questions, so that a collection refused from one file
/// kind is refused from the others too. Each function says why, or nothing when the content is
/// usable.
namespace UsableGeometry
{
/// An affine placement with finite entries and an invertible linear part.
std::string matrixProblem(const Eigen::Matrix4d& matrix);
/// The first point with a coordinate that is not finite, named by `what` ("vertex", "point").
std::string pointsProblem(const std::vector<Eigen::Vector3d>& points, const char* what);

std::string problem(const Mesh& mesh);
std::string problem(const PointCloud& cloud);
std::string problem(const Graph& graph);
std::string problem(const SharedImageSet& images);
}
}
