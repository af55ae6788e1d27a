#pragma once

#include <Eigen/Core>

#include <vector>

namespace Kestrion::CT
{
/// Attenuation per millimetre on a voxel grid: voxel (i, j, k) sits at pixelToWorld · (i, j, k, 1),
/// x fastest.
struct DensityVolume
{
	Eigen::Vector3i dimensions = Eigen::Vector3i::Zero();
	Eigen::Matrix4d pixelToWorld = Eigen::Matrix4d::Identity();
	std::vector<float> values;

	bool empty() const { return values.empty(); }
};
}
