#include "anatomy/pointsets/ApproximateCenter.h"

#include "anatomy/pointsets/ObjectPoints.h"
#include "host/graph/Graph.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"

#include <Eigen/Geometry>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
template <typename Object>
std::optional<Eigen::Vector3d> meanOfPoints(const Object& object)
{
	std::vector<Eigen::Vector3d> points;
	appendObjectPoints(object, points);
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	std::size_t count = 0;
	for (const Eigen::Vector3d& p : points)
		if (p.allFinite())
		{
			sum += p;
			++count;
		}
	if (count == 0)
		return std::nullopt;
	return Eigen::Vector3d(sum / static_cast<double>(count));
}

/// Weighted sum of voxel indices and the total weight, over channel 0.
template <typename T>
void accumulate(const ImageDescriptor& descriptor, const void* data, Eigen::Vector3d& weightedSum, double& total)
{
	const T* elements = static_cast<const T*>(data);
	for (int z = 0; z < descriptor.slices(); ++z)
		for (int y = 0; y < descriptor.height(); ++y)
			for (int x = 0; x < descriptor.width(); ++x)
			{
				const double w = static_cast<double>(elements[descriptor.index(x, y, z, 0)]);
				if (!std::isfinite(w) || w == 0.0)
					continue;
				weightedSum += w * Eigen::Vector3d(x, y, z);
				total += w;
			}
}
}

std::pair<Eigen::Vector3d, double> centerOfMass(const SharedImage& image)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const ImageDescriptor& descriptor = image.descriptor();
	const MemImage* memory = image.mem();
	if (!memory || descriptor.numberOfVoxels() == 0 || descriptor.channels() < 1)
		return {Eigen::Vector3d::Constant(nan), 0.0};
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	double total = 0.0;
	Utils::visitElementType(memory->pixelType(), [&](auto* type) {
		accumulate<std::remove_cv_t<std::remove_pointer_t<decltype(type)>>>(descriptor, memory->data(), sum, total);
	});
	if (total == 0.0)
		return {Eigen::Vector3d::Constant(nan), 0.0};
	const Eigen::Vector3d pixel = sum / total;
	const Eigen::Vector4d world = image.matrixToWorld() * descriptor.pixelToImage(pixel).homogeneous();
	return {world.head<3>(), total};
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

std::optional<Eigen::Vector3d> approximateCenter(const SharedImageSet& images)
{
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	int count = 0;
	for (int i = 0; i < images.size(); ++i)
	{
		const SharedImage* image = images.get(i);
		if (!image)
			continue;
		const auto [center, weight] = centerOfMass(*image);
		if (weight > 0.0 && center.allFinite())
		{
			sum += center;
			++count;
		}
	}
	if (count == 0)
		return std::nullopt;
	return Eigen::Vector3d(sum / count);
}
}
