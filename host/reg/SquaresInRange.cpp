#include "host/reg/SquaresInRange.h"

#include "host/lib/image/FloatVolume.h"

#include <algorithm>
#include <cmath>

namespace Kestrion::Reg
{
void keepSquaresInRange(const std::vector<FloatVolume*>& volumes)
{
	// 2^50 squared stays far below the largest float (about 2^128); below 1 the squares meet the
	// absolute floors of the forces and descriptors.
	constexpr int largestExponent = 50;
	constexpr int smallestExponent = 0;
	float largest = 0.0f;
	for (const FloatVolume* volume : volumes)
		for (const float v : volume->values)
			largest = std::max(largest, std::abs(v));
	if (!(largest > 0.0f))
		return;
	const int exponent = std::ilogb(largest);
	int shift = 0;
	if (exponent >= largestExponent)
		shift = largestExponent - 1 - exponent;
	else if (exponent < smallestExponent)
		shift = smallestExponent - exponent;
	if (shift == 0)
		return;
	// Value by value: the factor of the smallest magnitudes (2^149) is itself no float.
	for (FloatVolume* volume : volumes)
		for (float& v : volume->values)
			v = std::ldexp(v, shift);
}
}
