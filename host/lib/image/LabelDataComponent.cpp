/*
 * Holds the names and colours of label values, collected from the voxels of an image set, set one
 * by one, or read from properties. The constructor gives each value it finds a palette entry,
 * while configure replaces the whole map and configuration writes it back in the same block
 * format. Colours must be finite on both ways in, through setLabelConfig and configure.
 */
#include "host/lib/image/LabelDataComponent.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataComponentFactory.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Kestrion
{
namespace
{
const char* const labelCategory = "LabelDataComponent";
const char* const labelBlock = "Label";

/// Files restore label names and colours: the host knows the component without any module.
const bool registered = DataComponentFactory::get().registerComponent("LabelDataComponent", [] {
	return std::make_unique<LabelDataComponent>();
});

// Converts hue, saturation and brightness to RGB. Index 1 has hue 3.71, saturation 0.65 and
// brightness 1, so chroma is 0.65, x about 0.19 and m 0.35, which gives roughly (0.35, 0.54, 1).
Eigen::Vector4d paletteColor(int index)
{
	// Golden-angle hues; three brightness and saturation rings keep later values apart from
	// earlier ones of a similar hue.
	const double hue = std::fmod(index * 0.618033988749895, 1.0) * 6.0;
	const double saturation = 0.85 - 0.2 * (index % 3);
	// Saturation changes with every index and brightness with every third, so the pair repeats
	// after nine.
	const double brightness = 1.0 - 0.15 * ((index / 3) % 3);
	const double chroma = brightness * saturation;
	const double x = chroma * (1.0 - std::abs(std::fmod(hue, 2.0) - 1.0));
	const double m = brightness - chroma;
	// Each row serves one sixth of the hue circle and says which of chroma, x and zero goes to
	// red, green and blue.
	static constexpr std::array<std::array<int, 3>, 6> order{{{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}}};
	const std::array<double, 3> parts{chroma, x, 0.0};
	const auto& o = order[static_cast<std::size_t>(hue) % 6];
	return {parts[o[0]] + m, parts[o[1]] + m, parts[o[2]] + m, 1.0};
}
}

LabelDataComponent::LabelDataComponent(const SharedImageSet* images)
{
	(void)registered;
	if (!images)
		return;
	std::array<bool, 256> present{};
	for (int i = 0; i < images->size(); ++i)
	{
		const SharedImage* image = images->get(i);
		// The type is checked before mem() is called, because mem() would allocate or download a
		// frame that is then skipped.
		if (!image || image->descriptor().pixelType() != PixelType::UnsignedByte)
			continue;
		// Through the const pointer this is the const mem(), which does not mark the memory
		// elements as newer than the GPU copy.
		const auto* memory = dynamic_cast<const TypedImage<unsigned char>*>(image->mem());
		if (!memory)
			continue;
		const unsigned char* values = memory->pointer();
		for (std::uint64_t k = 0, n = memory->size(); k < n; ++k)
			present[values[k]] = true;
	}
	for (int value = 0; value < 256; ++value)
		if (present[static_cast<std::size_t>(value)])
			m_labels[value] = defaultLabelConfig(value);
}

LabelDataComponent::LabelConfig LabelDataComponent::labelConfig(int value) const
{
	const auto found = m_labels.find(value);
	return found == m_labels.end() ? LabelConfig{} : found->second;
}

bool LabelDataComponent::setLabelConfig(int value, const LabelConfig& config)
{
	if (!config.color.allFinite())
	{
		Log::logf(Log::Error, labelCategory, "Refusing the label {} ({}): its colour has a component that is not finite", value, config.name);
		return false;
	}
	m_labels[value] = config;
	return true;
}

bool LabelDataComponent::removeLabelConfig(int value)
{
	return m_labels.erase(value) != 0;
}

LabelDataComponent::LabelConfig LabelDataComponent::defaultLabelConfig(int value)
{
	if (value == 0)
		return {"Background", Eigen::Vector4d::Zero()};
	// The second modulo brings negative values into range: −1 becomes 255. A value such as 256
	// becomes 0 and is transparent, yet is still named "Label256".
	const int index = ((value % 256) + 256) % 256;
	return {"Label" + std::to_string(value), index == 0 ? Eigen::Vector4d::Zero() : paletteColor(index)};
}

void LabelDataComponent::configure(const Properties* properties)
{
	if (!properties)
		return;
	// Blocks are gathered apart and swapped in at the end, so properties without any usable label
	// leave the component empty, while null properties leave it unchanged.
	std::map<int, LabelConfig> labels;
	for (const Properties* block : properties->subPropertiesAll(labelBlock))
	{
		int value = 0;
		LabelConfig config;
		std::vector<double> color;
		// The size test comes before the four components are indexed below.
		if (!block->param("value", value) || !block->param("name", config.name) || !block->paramNumbers("color", color) ||
			color.size() != 4 || !std::all_of(color.begin(), color.end(), [](double c) { return std::isfinite(c); }))
		{
			Log::log(Log::Warning, labelCategory, "Skipping a label without a whole number value, a name and four finite colour components");
			continue;
		}
		config.color = Eigen::Vector4d(color[0], color[1], color[2], color[3]);
		// emplace does not overwrite, so the first block of a value wins.
		if (!labels.emplace(value, config).second)
			Log::logf(Log::Warning, labelCategory, "Skipping a second label of value {}", value);
	}
	m_labels = std::move(labels);
	// Emitted after the swap, so that listeners read the new labels.
	signalParametersChanged.emitSignal();
}

void LabelDataComponent::configuration(Properties* properties) const
{
	if (!properties)
		return;
	// The map is ordered, so blocks are written by ascending value.
	for (const auto& [value, config] : m_labels)
	{
		Properties* block = properties->addSubProperties(labelBlock);
		block->setParam("value", value);
		block->setParam("name", config.name);
		block->setParam("color", config.color);
	}
}
}
