/*
 * Turns a scalar into a colour by linear interpolation between the stops of a preset, and converts
 * presets to and from their names. The enum value is the index into both the name table and the
 * stop table, so the three must keep the same order.
 */
#include "host/lib/display/GlColormap.h"

#include "host/core/String.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace Kestrion
{
namespace
{
const std::array<const char*, GlColormap::numberOfPresets> names = {
	"Grayscale", "Jet", "Hot", "Cool", "Rainbow", "Viridis", "Plasma", "Inferno", "Magma", "Cividis"};

using Stops = std::vector<Eigen::Vector3f>;

/// Evenly spaced stops of each preset, from t = 0 to t = 1.
const Stops& stopsOf(int preset)
{
	// Each preset needs at least two stops, since the interpolation reads a pair and subtracts 2
	// from the unsigned size.
	static const std::array<Stops, GlColormap::numberOfPresets> stops = {
		Stops{{0, 0, 0}, {1, 1, 1}},
		Stops{{0, 0, 0.5f}, {0, 0, 1}, {0, 1, 1}, {1, 1, 0}, {1, 0, 0}, {0.5f, 0, 0}},
		Stops{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}},
		Stops{{0, 1, 1}, {1, 0, 1}},
		Stops{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}},
		Stops{{0.267f, 0.005f, 0.329f}, {0.230f, 0.322f, 0.546f}, {0.128f, 0.567f, 0.551f}, {0.369f, 0.789f, 0.383f}, {0.993f, 0.906f, 0.144f}},
		Stops{{0.050f, 0.030f, 0.528f}, {0.494f, 0.012f, 0.658f}, {0.798f, 0.280f, 0.470f}, {0.973f, 0.585f, 0.252f}, {0.940f, 0.975f, 0.131f}},
		Stops{{0.001f, 0, 0.014f}, {0.341f, 0.062f, 0.429f}, {0.735f, 0.216f, 0.330f}, {0.978f, 0.557f, 0.035f}, {0.988f, 0.998f, 0.645f}},
		Stops{{0.001f, 0, 0.014f}, {0.316f, 0.072f, 0.485f}, {0.717f, 0.215f, 0.475f}, {0.987f, 0.535f, 0.382f}, {0.987f, 0.991f, 0.750f}},
		Stops{{0, 0.135f, 0.305f}, {0.256f, 0.305f, 0.427f}, {0.485f, 0.485f, 0.470f}, {0.737f, 0.683f, 0.432f}, {0.995f, 0.909f, 0.217f}}};
	return stops[static_cast<std::size_t>(preset >= 0 && preset < GlColormap::numberOfPresets ? preset : 0)];
}
}

Eigen::Vector3f GlColormap::color(Preset preset, double t)
{
	const Stops& stops = stopsOf(static_cast<int>(preset));
	// NaN is caught first because clamping would let it through, and converting it to an index is
	// undefined.
	const double clamped = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
	const double at = clamped * static_cast<double>(stops.size() - 1);
	// At t = 1 the position is the last stop itself; the cap keeps a right neighbour, so five
	// stops give low = 3 and f = 1. Hot at t = 0.5 has position 1.5 over four stops, halfway from
	// red to yellow: (1, 0.5, 0).
	const std::size_t low = std::min(static_cast<std::size_t>(at), stops.size() - 2);
	const float f = static_cast<float>(at - static_cast<double>(low));
	return stops[low] * (1.0f - f) + stops[low + 1] * f;
}

std::string GlColormap::presetToString(Preset preset)
{
	const int index = static_cast<int>(preset);
	if (index < 0 || index >= numberOfPresets)
		return {};
	return names[static_cast<std::size_t>(index)];
}

// Compares lower-case copies in preset order. The fallback cannot be told apart from a real match
// of the first name.
GlColormap::Preset GlColormap::stringToPreset(const std::string& name)
{
	const std::string lower = String::toLowerCopy(name);
	for (std::size_t i = 0; i < names.size(); ++i)
		if (lower == String::toLowerCopy(names[i]))
			return static_cast<Preset>(i);
	return Grayscale;
}

std::vector<std::string> GlColormap::presetNames()
{
	return {names.begin(), names.end()};
}
}
