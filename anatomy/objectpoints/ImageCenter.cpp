/*
 * Computes a centre of mass with one weighted sum per image, and averages such centres over an
 * image set.
 */
#include "anatomy/objectpoints/ImageCenter.h"

#include "anatomy/imagemath/ModuleExpressions.h"
#include "anatomy/pointsets/ApproximateCenter.h"
#include "host/lib/image/SharedImageSet.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace Kestrion::AnatomyPluginUtils
{
std::pair<Eigen::Vector3d, double> centerOfMass(const SharedImage& image, std::optional<double> threshold)
{
	using namespace ImageMath;
	using namespace ImageMath::Expressions;
	// Summed in image coordinates, whose origin is the grid's centre, and placed afterwards (the mean
	// commutes with the placement): world positions of a far image overflow the sum.
	const Homogeneous position = combineChannels(makeCoordinates(image, CoordinateType::Image), 1.0);
	// The four sums are x, y and z times the weight and, from the constant 1, the weight itself.
	const Eigen::VectorXd sums = threshold ? sum(position * broadcastChannel(ConstImageLeaf(image) > *threshold, 4))
										   : sum(position * broadcastChannel(ConstImageLeaf(image), 4));
	const Eigen::Vector3d nowhere = Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
	// A total weight of zero has to be caught before the division below.
	if (sums.size() < 4 || sums[3] == 0.0)
		return {nowhere, 0.0};
	const Eigen::Vector3d& s = image.descriptor().spacing();
	const Eigen::Vector3d inImage = sums.head<3>() / sums[3];
	const Eigen::Matrix4d toWorld = image.matrixToWorld();
	// With spacing 0.5, 0.5, 2 a mask of 1000 voxels weighs 1000 * 0.5 = 500.
	return {toWorld.topLeftCorner<3, 3>() * inImage + toWorld.topRightCorner<3, 1>(), sums[3] * s.x() * s.y() * s.z()};
}

std::optional<Eigen::Vector3d> approximateCenter(const SharedImageSet& images)
{
	std::vector<Eigen::Vector3d> centers;
	for (int i = 0; i < images.size(); ++i)
	{
		const SharedImage* image = images.get(i);
		if (!image)
			continue;
		const auto [center, weight] = centerOfMass(*image);
		// Negative intensities can make the total weight negative, so a test for nonzero would not
		// be enough.
		if (weight > 0.0 && center.allFinite())
			centers.push_back(center);
	}
	// The weights are not passed on: images weighing 10 and 1000 influence the mean equally.
	return meanOfFinitePoints(centers);
}
}
