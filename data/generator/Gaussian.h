#pragma once

#include "host/core/RandomGenerator.h"

#include <cmath>

namespace Kestrion::SampleData
{
/// A standard normal draw (Box–Muller): our own mapping, so that a seed gives the same sample data
/// everywhere. 1 − u keeps the logarithm finite.
inline double gaussian(Random::Generator& generator)
{
	const double u = 1.0 - generator.getUniformUnit();
	const double v = generator.getUniformUnit();
	return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * 3.14159265358979323846 * v);
}
}
