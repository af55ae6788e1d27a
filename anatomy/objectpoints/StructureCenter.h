#pragma once

#include <Eigen/Core>

#include <optional>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;
}

namespace Kestrion::AnatomyPluginUtils
{
/// The centre of the first kind of content that gives one, in the order keypoints, splines,
/// graphs, point clouds, meshes, images: the mean of the finite keypoints, or the mean of the
/// centres of that kind's objects. Empty when no kind gives a centre. The collection's
/// structures do not count for a collection taken as a structure.
std::optional<Eigen::Vector3d> approximateCenter(const AnatomicalStructure& structure);
/// The mean of the centre of the collection's own content and the centres of its structures,
/// each counting once; empty when none has one.
std::optional<Eigen::Vector3d> approximateCenter(const AnatomicalStructureCollection& collection);
}
