#include "host/core/RandomGenerator.h"

#include "host/core/Log.h"

#include <cmath>

namespace Kestrion::Random
{
std::uint64_t Generator::uniformBelowOrEqual(std::uint64_t span)
{
	if (span == std::numeric_limits<std::uint64_t>::max())
		return next();
	__extension__ using Wide = unsigned __int128;
	const std::uint64_t n = span + 1;
	Wide product = Wide(next()) * n;
	auto low = static_cast<std::uint64_t>(product);
	if (low < n)
	{
		// Reject the few raw values that would make some results more likely than others.
		const std::uint64_t threshold = (0 - n) % n;
		while (low < threshold)
		{
			product = Wide(next()) * n;
			low = static_cast<std::uint64_t>(product);
		}
	}
	return static_cast<std::uint64_t>(product >> 64);
}

double Generator::getUniformReal(double low, double high)
{
	if (!std::isfinite(low) || !std::isfinite(high) || high < low)
	{
		reportBadRange(low, high);
		return low;
	}
	const double u = getUniformUnit();
	const double span = high - low;
	// A span beyond the double range overflows; blending the bounds cannot.
	const double value = std::isfinite(span) ? low + span * u : low * (1.0 - u) + high * u;
	// Rounding can land on the excluded upper bound when the range is wide.
	return value < high ? value : (low < high ? std::nextafter(high, low) : low);
}

void Generator::reportBadRange(double low, double high)
{
	Log::logf(Log::Error, "Core.Random", "Failed to draw a uniform number: the range [{}, {}] is not valid", low, high);
}
}
