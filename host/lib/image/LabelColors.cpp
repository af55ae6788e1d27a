/*
 * Chooses display colours for label values: a finite colour that the installed function gives for
 * the label's name wins over the configured or default one. The table is a snapshot, so a function
 * installed later does not change tables already built.
 */
#include "host/lib/image/LabelColors.h"

#include "host/lib/data/DataComponentList.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"

namespace Kestrion::LabelColors
{
namespace
{
NamedColors& named()
{
	// Constructed on first use, so callers do not depend on static initialisation order.
	static NamedColors colors;
	return colors;
}
}

void setNamedColors(NamedColors colors)
{
	named() = std::move(colors);
}

Eigen::Vector4d colorOf(const LabelDataComponent* labels, int value)
{
	// Default configurations carry names too, so an unconfigured value 7 is looked up as "Label7".
	const LabelDataComponent::LabelConfig config =
		labels && labels->hasLabelConfig(value) ? labels->labelConfig(value) : LabelDataComponent::defaultLabelConfig(value);
	if (named() && !config.name.empty())
		if (const std::optional<Eigen::Vector4d> color = named()(config.name); color && color->allFinite())
			return *color;
	return config.color;
}

std::vector<Eigen::Vector4f> table(const SharedImageSet& labelMap)
{
	const auto* labels = labelMap.components().get<LabelDataComponent>();
	std::vector<Eigen::Vector4f> colors(256);
	for (int value = 0; value < 256; ++value)
		colors[static_cast<std::size_t>(value)] = colorOf(labels, value).cwiseMax(0.0).cwiseMin(1.0).cast<float>();
	return colors;
}
}
