#pragma once

#include "host/ct/DensityVolume.h"

#include <Eigen/Core>

#include <vector>

namespace Kestrion::CT
{
/// The line integrals (attenuation × mm) of a volume's trilinear interpolation, which falls to
/// zero one voxel beyond the outer voxel centres, along the rays from the source of the 3×4
/// projection `projection` (the same at any positive factor) through the pixels (x·stride,
/// y·stride), x < ⌈width/stride⌉, y < ⌈height/stride⌉; row-major, x fastest. Trilinear samples
/// every half voxel, in parallel over rows. An empty volume, a stride below 1 or a projection
/// without source (a singular or non-finite left 3×3 part) gives an empty result.
std::vector<float> digitallyReconstructedRadiograph(const DensityVolume& volume, const Eigen::Matrix<double, 3, 4>& projection,
	int width, int height, int stride);

/// Pearson correlation of two equally long value lists; 0 when either is constant or they differ
/// in length or are empty.
double normalizedCrossCorrelation(const std::vector<float>& a, const std::vector<float>& b);
}
