#pragma once

#include <cmath>

namespace Kestrion::BenchFiles
{
/// The worse of an error figure so far and a new one: the larger, and NaN once either is NaN.
/// (std::max keeps or drops a NaN depending on the side it comes from, so a failed measure could
/// pass for a small error.)
inline double worse(double worst, double value)
{
	if (std::isnan(worst) || std::isnan(value))
		return NAN;
	return value > worst ? value : worst;
}
}
