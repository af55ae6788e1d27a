#pragma once

#include <Eigen/Core>

#include <memory>
#include <string>

namespace Kestrion
{
class Graph;
class Mesh;
class PointCloud;
class SharedImageSet;
class Spline;
}

namespace Kestrion::internal
{
/// The short text of a stored value in the "Value" column of the store tables: the coordinates of
/// points (3 significant digits) and planes (4), aligned in columns and independent of the locale;
/// the point count of a spline; nothing for the other objects and for missing ones.
std::string storeValueText(const Eigen::Vector3d& point);
std::string storeValueText(const Eigen::Vector4d& plane);
std::string storeValueText(const std::unique_ptr<Spline>& spline);
std::string storeValueText(const std::unique_ptr<Mesh>& mesh);
std::string storeValueText(const std::unique_ptr<PointCloud>& cloud);
std::string storeValueText(const std::unique_ptr<SharedImageSet>& images);
std::string storeValueText(const std::unique_ptr<Graph>& graph);
}
