#pragma once

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace Kestrion::Testing
{
/// Labels 0 to `highest` drawn at random per voxel of a grid of `dims`, the same for a seed: every
/// way in which labels meet in a cell of eight voxels turns up.
inline std::function<int(int, int, int)> noisyLabels(const Eigen::Vector3i& dims, int highest, unsigned seed)
{
	std::mt19937 random(seed);
	std::uniform_int_distribution<int> label(0, highest);
	auto values = std::make_shared<std::vector<int>>(static_cast<std::size_t>(dims.prod()));
	for (int& v : *values)
		v = label(random);
	return [values, dims](int x, int y, int z) { return (*values)[static_cast<std::size_t>((z * dims.y() + y) * dims.x() + x)]; };
}
}
