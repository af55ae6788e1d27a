#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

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
}
