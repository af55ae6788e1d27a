/*
 * Checks that colormap presets survive the trip to their names and back, and pins the numbers
 * behind some display enums.
 */
#include "host/lib/display/GlColormap.h"
#include "host/lib/display/GlMesh.h"
#include "host/lib/display/GlPointCloud.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
TEST(GlColormap, NamesRoundTrip)
{
	const std::vector<std::string> names = GlColormap::presetNames();
	ASSERT_EQ(names.size(), 10u);
	EXPECT_EQ(names[0], "Grayscale");
	for (int i = 0; i < GlColormap::numberOfPresets; ++i)
	{
		const auto preset = static_cast<GlColormap::Preset>(i);
		EXPECT_EQ(GlColormap::stringToPreset(GlColormap::presetToString(preset)), preset);
	}
	// Lower case is accepted too.
	EXPECT_EQ(GlColormap::stringToPreset("viridis"), GlColormap::Viridis);
	// Unknown names fall back to Grayscale, so a caller cannot tell them from a real request for
	// it.
	EXPECT_EQ(GlColormap::stringToPreset("no such map"), GlColormap::Grayscale);
	EXPECT_EQ(GlColormap::presetToString(static_cast<GlColormap::Preset>(10)), "");
}

TEST(GlDisplayEnums, Values)
{
	// Reordering the enumerators would fail here.
	EXPECT_EQ(static_cast<int>(GlMesh::Intersection), 3);
	EXPECT_EQ(static_cast<int>(GlMesh::VertexLabel), 5);
	EXPECT_EQ(static_cast<int>(GlPointCloud::Texture), 1);
	EXPECT_EQ(static_cast<int>(GlPointCloud::Color), 2);
	EXPECT_EQ(static_cast<int>(GlPointCloud::Label), 3);
}
}
}
