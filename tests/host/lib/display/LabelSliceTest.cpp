// Label maps in slice views: each value in its label's colour, never blended with its neighbours.
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/image/LabelColors.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace Kestrion
{
namespace
{
const Eigen::Vector4d red(1, 0, 0, 1);
const Eigen::Vector4d green(0, 1, 0, 1);

/// Named colours for the time of a test: "Kestrion.Liver" is green.
struct NamedGreenLiver
{
	NamedGreenLiver()
	{
		LabelColors::setNamedColors([](const std::string& name) -> std::optional<Eigen::Vector4d> {
			return name == "Kestrion.Liver" ? std::optional<Eigen::Vector4d>(green) : std::nullopt;
		});
	}
	~NamedGreenLiver() { LabelColors::setNamedColors({}); }
};

/// A 4 × 2 label map of 1 mm pixels with the values 0 to 3 in its first row and 3 to 0 in its
/// second; label 1 red, label 2 named "Kestrion.Liver" (coloured blue), label 3 not configured.
std::unique_ptr<SharedImageSet> labelMap(double shift = 0.0, double scale = 1.0)
{
	ImageDescriptor descriptor(PixelType::UnsignedByte, 4, 2, 1);
	descriptor.setShiftScale(shift, scale);
	auto image = std::make_shared<SharedImage>(descriptor);
	auto& values = static_cast<TypedImage<unsigned char>&>(*image->mem());
	for (int x = 0; x < 4; ++x)
	{
		values.at(x, 0, 0) = static_cast<unsigned char>(x);
		values.at(x, 1, 0) = static_cast<unsigned char>(3 - x);
	}
	auto set = std::make_unique<SharedImageSet>();
	set->add(image);
	set->setModality(Data::LabelMapModality);
	auto labels = std::make_unique<LabelDataComponent>();
	labels->setLabelConfig(0, {"Background", Eigen::Vector4d::Zero()});
	labels->setLabelConfig(1, {"Label1", red});
	labels->setLabelConfig(2, {"Kestrion.Liver", Eigen::Vector4d(0, 0, 1, 1)});
	set->components().add(std::move(labels));
	return set;
}

TEST(LabelColors, NamedAnatomiesThenTheLabelsOwnColoursThenThePalette)
{
	const auto set = labelMap();
	const auto* labels = set->components().get<LabelDataComponent>();
	const Eigen::Vector4d palette3 = LabelDataComponent::defaultLabelConfig(3).color;
	EXPECT_EQ(LabelColors::colorOf(labels, 1), red);
	EXPECT_EQ(LabelColors::colorOf(labels, 2), Eigen::Vector4d(0, 0, 1, 1));
	EXPECT_EQ(LabelColors::colorOf(labels, 3), palette3);
	EXPECT_EQ(LabelColors::colorOf(nullptr, 3), palette3);
	EXPECT_EQ(LabelColors::colorOf(labels, 0).w(), 0.0);
	{
		NamedGreenLiver named;
		EXPECT_EQ(LabelColors::colorOf(labels, 2), green);
		EXPECT_EQ(LabelColors::colorOf(labels, 1), red);
		const std::vector<Eigen::Vector4f> table = LabelColors::table(*set);
		ASSERT_EQ(table.size(), 256u);
		EXPECT_EQ(table[2], green.cast<float>());
		EXPECT_EQ(table[200], LabelDataComponent::defaultLabelConfig(200).color.cast<float>());
	}
	EXPECT_EQ(LabelColors::colorOf(labels, 2), Eigen::Vector4d(0, 0, 1, 1)) << "removed again";
}

std::array<int, 3> bytes(const Eigen::Vector4d& color)
{
	return {static_cast<int>(std::lround(color.x() * 255)), static_cast<int>(std::lround(color.y() * 255)), static_cast<int>(std::lround(color.z() * 255))};
}

/// Pixel for pixel: every pixel its voxel's colour, the background transparent.
void expectLabelColours(const SharedImageSet& set, const std::array<int, 3> (&colours)[4], const std::string& what)
{
	GlSliceView exact(false);
	exact.fitToImage(*set.get());
	exact.slice().setData({{&set, nullptr}});
	const std::vector<std::uint8_t> rgba = exact.render();
	ASSERT_EQ(rgba.size(), 4u * 2u * 4u);
	for (int y = 0; y < 2; ++y)
		for (int x = 0; x < 4; ++x)
		{
			const std::size_t i = static_cast<std::size_t>(y * 4 + x) * 4;
			const std::array<int, 3> expected = colours[y == 0 ? x : 3 - x];
			EXPECT_EQ((std::array<int, 3>{rgba[i], rgba[i + 1], rgba[i + 2]}), expected) << what << " at " << x << ", " << y;
		}
}

TEST(LabelSlice, EachVoxelShowsItsLabelsColourWithoutBlending)
{
	KESTRION_REQUIRE_GL();
	NamedGreenLiver named;
	const auto set = labelMap();
	const std::array<int, 3> colours[4] = {{0, 0, 0}, bytes(red), bytes(green), bytes(LabelDataComponent::defaultLabelConfig(3).color)};
	expectLabelColours(*set, colours, "stored as labelled");

	// Mappings that move every label by a multiple of 256 keep the colours, however far: labels
	// beyond single precision lost their low bits on the GPU (2²⁴ + 257 became 2²⁴ + 256).
	for (const double shift : {-16777472.0, 1099511627776.0, -1.0e20})
		expectLabelColours(*labelMap(shift), colours, "shift " + std::to_string(shift));

	// Enlarged, no pixel mixes two labels.
	GlSliceView large(false);
	large.setSize(64, 32);
	large.fitImageInView(*set->get());
	large.slice().setData({{set.get(), nullptr}});
	const std::vector<std::uint8_t> big = large.render();
	std::set<std::array<int, 3>> seen;
	for (std::size_t i = 0; i < big.size(); i += 4)
		seen.insert({big[i], big[i + 1], big[i + 2]});
	EXPECT_EQ(seen, (std::set<std::array<int, 3>>(std::begin(colours), std::end(colours))));
}
}
}
