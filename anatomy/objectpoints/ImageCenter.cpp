#include "anatomy/objectpoints/ImageCenter.h"

#include "anatomy/imagemath/ModuleExpressions.h"
#include "host/lib/image/SharedImageSet.h"

#include <limits>

namespace Kestrion::AnatomyPluginUtils
{
std::pair<Eigen::Vector3d, double> centerOfMass(const SharedImage& image, std::optional<double> threshold)
{
	using namespace ImageMath;
	using namespace ImageMath::Expressions;
	const Homogeneous position = combineChannels(makeCoordinates(image, CoordinateType::World), 1.0);
	const Eigen::VectorXd sums = threshold ? sum(position * broadcastChannel(ConstImageLeaf(image) > *threshold, 4))
										   : sum(position * broadcastChannel(ConstImageLeaf(image), 4));
	const Eigen::Vector3d nowhere = Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
	if (sums.size() < 4 || sums[3] == 0.0)
		return {nowhere, 0.0};
	const Eigen::Vector3d& s = image.descriptor().spacing();
	return {sums.head<3>() / sums[3], sums[3] * s.x() * s.y() * s.z()};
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
