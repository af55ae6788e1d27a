#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Kestrion
{
/// A power of two that brings `largest` (a size, not negative) near 1. Geometry scaled by it
/// keeps every digit, and products of several of its coordinates neither overflow (past about
/// 1e77 for four factors) nor underflow; 1 for a size of zero or one that is not finite.
/// Subnormal sizes are brought up by the largest finite power of two, to 1e-16 or more.
inline double powerOfTwoScale(double largest)
{
	if (!(largest > 0.0) || !std::isfinite(largest))
		return 1.0;
	int exponent = 0;
	std::frexp(largest, &exponent);
	return std::ldexp(1.0, std::min(-exponent, std::numeric_limits<double>::max_exponent - 1));
}

/// `powerOfTwoScale` for a size beyond 2^±100, 1 for one between: geometry of ordinary size is
/// used as given, bit for bit, and squares and products of a few of its coordinates stay far
/// within a double either way.
inline double powerOfTwoScaleBeyondOrdinary(double largest)
{
	constexpr double ordinaryLow = 0x1p-100, ordinaryHigh = 0x1p100;
	return largest >= ordinaryLow && largest <= ordinaryHigh ? 1.0 : powerOfTwoScale(largest);
}

/// A scale measured between two sets each brought near 1 by its own power of two (`sourceUnit`,
/// `targetUnit`, as `powerOfTwoScale` gives them), taken back to the sets' own sizes; exact, as
/// far as a double holds the result.
inline double scaleBetweenUnits(double scaleInUnits, double sourceUnit, double targetUnit)
{
	return std::ldexp(scaleInUnits, std::ilogb(sourceUnit) - std::ilogb(targetUnit));
}

/// The weights, brought near 1 by a power of two where the largest magnitude lies beyond
/// 2^±100, with `scale` set to that power (1 otherwise, so ordinary weights are used as given):
/// weights count by their ratios alone, which keep every digit, while sums of huge weights would
/// overflow and products of tiny ones with coordinates lose every digit. Weights that are not
/// numbers pass into the result as they are.
inline std::vector<double> weightsNearOne(std::vector<double> weights, double& scale)
{
	double largest = 0.0;
	for (const double w : weights)
		largest = std::max(largest, std::abs(w)); // a NaN weight is passed over
	scale = powerOfTwoScaleBeyondOrdinary(largest);
	if (scale != 1.0)
		for (double& w : weights)
			w *= scale;
	return weights;
}
}
