#include "host/lib/display/GlColormap.h"

#include "host/core/String.h"

#include <array>

namespace Kestrion
{
namespace
{
const std::array<const char*, GlColormap::numberOfPresets> names = {
	"Grayscale", "Jet", "Hot", "Cool", "Rainbow", "Viridis", "Plasma", "Inferno", "Magma", "Cividis"};
}

std::string GlColormap::presetToString(Preset preset)
{
	const int index = static_cast<int>(preset);
	if (index < 0 || index >= numberOfPresets)
		return {};
	return names[static_cast<std::size_t>(index)];
}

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
