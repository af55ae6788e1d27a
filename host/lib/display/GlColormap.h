#pragma once

#include "host/core/EnumValues.h"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Kestrion
{
/// Colour maps for scalar values: named presets, stored by name in options, and their colours.
class GlColormap
{
public:
	enum Preset
	{
		Grayscale = 0,
		Jet = 1,
		Hot = 2,
		Cool = 3,
		Rainbow = 4,
		Viridis = 5,
		Plasma = 6,
		Inferno = 7,
		Magma = 8,
		Cividis = 9
	};
	static constexpr int numberOfPresets = 10;

	/// The preset's name ("Grayscale", "Viridis", ...); empty for a value outside the presets.
	static std::string presetToString(Preset preset);
	/// The preset of that name, ignoring ASCII case; an unknown name gives `Grayscale`.
	static Preset stringToPreset(const std::string& name);
	/// The colour of `t` (0 … 1, clamped; NaN counts as 0) under the preset, linear between the
	/// preset's stops; a value outside the presets draws as `Grayscale`.
	static Eigen::Vector3f color(Preset preset, double t);
	/// The names of presets 0 to 9, in order.
	static std::vector<std::string> presetNames();
};
KESTRION_ENUM_VALUES(GlColormap::Preset, GlColormap::Grayscale, GlColormap::Cividis)
}
