/*
 * Checks how label values get their names and colours: the default palette, the labels derived
 * from the voxels of an image set, the round trip through Properties and the refusal of colours
 * that are not finite. Each test builds its own component and reads it back through labelConfig or
 * labelConfigs, so no state passes between tests. Where a label is dropped or refused, a
 * ScopedCapture created beforehand collects the log texts to compare.
 */
#include "tests/support/LogCapture.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataComponentFactory.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

using namespace Kestrion;

TEST(LabelDataComponent, TheDefaultPaletteIsFixedOpaqueAndDistinct)
{
	EXPECT_EQ(LabelDataComponent::defaultLabelConfig(0), (LabelDataComponent::LabelConfig{"Background", Eigen::Vector4d::Zero()}));
	EXPECT_EQ(LabelDataComponent::defaultLabelConfig(12).name, "Label12");
	std::set<std::vector<long>> seen;
	// Value 0 is left out because the background is fully transparent, while each of these values
	// must have an alpha of 1.
	for (int v = 1; v < 256; ++v)
	{
		const Eigen::Vector4d c = LabelDataComponent::defaultLabelConfig(v).color;
		EXPECT_EQ(c[3], 1.0);
		EXPECT_TRUE((c.array() >= 0).all() && (c.array() <= 1).all()) << v;
		// Every value gets a colour of its own, at the 8-bit precision a display shows.
		EXPECT_TRUE(seen.insert({std::lround(c[0] * 255), std::lround(c[1] * 255), std::lround(c[2] * 255)}).second) << v;
	}
	// Values beyond 8 bits repeat the palette; the name keeps the value.
	EXPECT_EQ(LabelDataComponent::defaultLabelConfig(257).color, LabelDataComponent::defaultLabelConfig(1).color);
	EXPECT_EQ(LabelDataComponent::defaultLabelConfig(257).name, "Label257");
	// -255 and 1 lie 256 apart, so negative values wrap onto the palette as well. A plain -255 %
	// 256 is -255 in C++ and would miss the entry.
	EXPECT_EQ(LabelDataComponent::defaultLabelConfig(-255).color, LabelDataComponent::defaultLabelConfig(1).color);
}

TEST(LabelDataComponent, BuiltFromAnImageSetItNamesTheValuesPresent)
{
	SharedImageSet set;
	for (const std::vector<unsigned char>& values : {std::vector<unsigned char>{0, 3, 3, 9}, std::vector<unsigned char>{200, 0, 0, 0}})
	{
		auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, 2, 2, 1));
		std::copy(values.begin(), values.end(), dynamic_cast<TypedImage<unsigned char>&>(*image->mem()).pointer());
		set.add(image);
	}
	// The float frame must add no value: the list expected below comes from the two byte frames
	// alone.
	set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 2, 2, 1)));
	const LabelDataComponent labels(&set);
	std::vector<int> values;
	for (const auto& [value, config] : labels.labelConfigs())
	{
		values.push_back(value);
		EXPECT_EQ(config, LabelDataComponent::defaultLabelConfig(value));
	}
	// Each value appears once and in ascending order, although 3 occurs twice in one frame and 0
	// in both.
	EXPECT_EQ(values, (std::vector<int>{0, 3, 9, 200}));
	EXPECT_TRUE(LabelDataComponent(nullptr).labelConfigs().empty());
	// A value without a label yields a default-constructed config, not its palette entry.
	EXPECT_EQ(labels.labelConfig(4), LabelDataComponent::LabelConfig{});
}

TEST(LabelDataComponent, ConfigurationRoundTripsAndSkipsDamagedLabels)
{
	LabelDataComponent labels;
	labels.setLabelConfig(-2, {"Odd", Eigen::Vector4d(0.1, 0.2, 0.3, 0.4)});
	labels.setLabelConfig(7, {"A/K with blanks", Eigen::Vector4d(1, 0, 0.5, 1)});
	Properties saved;
	labels.configuration(&saved);
	auto restored = DataComponentFactory::get().create("LabelDataComponent");
	ASSERT_NE(restored, nullptr);
	restored->configure(&saved);
	EXPECT_TRUE(restored->equals(labels));

	Properties damaged = saved;
	// Entry 0 is label -2 and entry 1 is label 7, so the damage hits -2 and the copy below repeats
	// 7.
	damaged.subPropertiesAll("Label")[0]->setParamText("color", "1 2 nan 4");
	Properties* repeated = damaged.addSubProperties("Label");
	repeated->copyFrom(*saved.subPropertiesAll("Label")[1]);
	Log::ScopedCapture capture;
	LabelDataComponent read;
	// Reading replaces what the component held before: label 99 must be gone afterwards.
	read.setLabelConfig(99, {"gone", Eigen::Vector4d::Ones()});
	read.configure(&damaged);
	EXPECT_EQ(capture.texts(Log::Warning), (std::vector<std::string>{
		"Skipping a label without a whole number value, a name and four finite colour components", "Skipping a second label of value 7"}));
	ASSERT_EQ(read.labelConfigs().size(), 1u);
	EXPECT_EQ(read.labelConfig(7), labels.labelConfig(7));
}

TEST(LabelDataComponent, AColourItCouldNotReadBackIsRefused)
{
	// A saved label with such a colour would be skipped when read.
	LabelDataComponent labels;
	ASSERT_TRUE(labels.setLabelConfig(3, {"kept", Eigen::Vector4d(0.1, 0.2, 0.3, 1)}));
	for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
	{
		Log::ScopedCapture capture;
		EXPECT_FALSE(labels.setLabelConfig(3, {"bad", Eigen::Vector4d(1, bad, 0, 1)}));
		EXPECT_FALSE(labels.setLabelConfig(4, {"bad", Eigen::Vector4d(1, 0, 0, bad)}));
		// The capture is made anew in each pass, so the count is two for each bad number.
		EXPECT_EQ(capture.texts(Log::Error).size(), 2u);
	}
	EXPECT_EQ(labels.labelConfigs().size(), 1u);
	EXPECT_EQ(labels.labelConfig(3).name, "kept");
}
