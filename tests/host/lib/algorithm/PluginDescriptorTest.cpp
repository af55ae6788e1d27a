/*
 * Checks how a plug-in's descriptor record, a text and two numbers, is validated and split into
 * named fields. Each test passes a record to PluginDescriptor::read, which returns either a
 * descriptor or nothing plus a reason in the error string. The text must start with the marker and
 * hold a host version field, and its terminating zero must come within both the general length
 * limit and the bytes the caller says are there.
 */
#include "host/lib/algorithm/PluginDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
TEST(PluginDescriptor, RequiresMarkerAndHostVersionOnly)
{
	struct Case
	{
		const char* text;
		const char* error;  // null: accepted
	};
	// Field names are matched whole, between bars and up to the equals sign. A plain search for
	// "hostversion=" would wrongly accept "myhostversion=1" and "buildflags=hostversion=2". An
	// empty value counts as present, but a name without its equals sign does not.
	const std::vector<Case> cases = {
		{"__KESTRION_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=MSC_VER:1929,IDL:0|pluginversion=", nullptr},
		// Build flags and versions are not judged.
		{"__KESTRION_PLUGIN_V2_MAGIC_STRING__|hostversion=|buildflags=anything at all", nullptr},
		{"__KESTRION_PLUGIN_V2_MAGIC_STRING__|pluginversion=1|hostversion=9", nullptr},
		{"__KESTRION_PLUGIN_V1_MAGIC_STRING__|hostversion=4.4.6", "the descriptor text does not begin with \"__KESTRION_PLUGIN_V2_MAGIC_STRING__|\""},
		{"__KESTRION_PLUGIN_V2_MAGIC_STRING__hostversion=4.4.6", "the descriptor text does not begin with \"__KESTRION_PLUGIN_V2_MAGIC_STRING__|\""},
		{"", "the descriptor text does not begin with \"__KESTRION_PLUGIN_V2_MAGIC_STRING__|\""},
		{"__KESTRION_PLUGIN_V2_MAGIC_STRING__|", "the descriptor has no \"hostversion=\" field"},
		{"__KESTRION_PLUGIN_V2_MAGIC_STRING__|hostversion", "the descriptor has no \"hostversion=\" field"},
		{"__KESTRION_PLUGIN_V2_MAGIC_STRING__|myhostversion=1|buildflags=hostversion=2", "the descriptor has no \"hostversion=\" field"},
		{nullptr, "the descriptor has no text"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text ? c.text : "(null)");
		std::string error;
		// The numbers 42 and 25 differ so that a swap of the two would show.
		const auto descriptor = PluginDescriptor::read({c.text, 42, 25}, error);
		if (!c.error)
		{
			ASSERT_TRUE(descriptor.has_value()) << error;
			EXPECT_EQ(descriptor->text, c.text);
			EXPECT_EQ(descriptor->first, 42u);
			EXPECT_EQ(descriptor->second, 25u);
		}
		else
		{
			EXPECT_FALSE(descriptor.has_value());
			EXPECT_EQ(error, c.error);
		}
	}
}

TEST(PluginDescriptor, SplitsFieldsInOrder)
{
	std::string error;
	const auto d = PluginDescriptor::read(
		{"__KESTRION_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=MSC_VER:1929,IDL:0|pluginversion=", 1, 2}, error);
	ASSERT_TRUE(d);
	ASSERT_EQ(d->fields.size(), 3u);
	EXPECT_EQ(d->fields[1], (std::pair<std::string, std::string>{"buildflags", "MSC_VER:1929,IDL:0"}));
	EXPECT_EQ(d->field("hostversion"), "4.4.6");
	// A field that is present but empty gives an empty string, whereas an absent one gives
	// nullopt.
	EXPECT_EQ(d->field("pluginversion"), "");
	EXPECT_EQ(d->field("absent"), std::nullopt);
}

TEST(PluginDescriptor, RefusesAnUnterminatedText)
{
	// The 48 characters up to the equals sign plus 4096 times 'x' make 4144, over the limit even
	// though c_str() does end in a zero.
	const std::string tooLong = std::string("__KESTRION_PLUGIN_V2_MAGIC_STRING__|hostversion=") + std::string(PluginDescriptor::maxTextLength, 'x');
	std::string error;
	EXPECT_FALSE(PluginDescriptor::read({tooLong.c_str(), 0, 0}, error));
	EXPECT_EQ(error, "the descriptor text is longer than 4096 bytes");
}

TEST(PluginDescriptor, ReadsNoFurtherThanTheLibraryHolds)
{
	// Ten bytes without a zero, as at the end of a library's last segment.
	const char text[10] = {'_', '_', 'K', 'E', 'S', 'T', 'R', 'I', 'O', 'N'};
	std::string error;
	// The last argument bounds the scan to the array's ten bytes. Reading on in search of a zero
	// would leave the array.
	EXPECT_FALSE(PluginDescriptor::read({text, 0, 0}, error, sizeof(text)));
	EXPECT_EQ(error, "the descriptor text is not terminated inside the library");
	const char valid[] = "__KESTRION_PLUGIN_V2_MAGIC_STRING__|hostversion=1";
	// sizeof counts the terminating zero, so 49 characters give 50 bytes and the zero is just
	// inside the bound.
	EXPECT_TRUE(PluginDescriptor::read({valid, 0, 0}, error, sizeof(valid)));
}
}
}
