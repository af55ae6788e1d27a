/*
 * Checks the string helpers by exact result, mostly at their edges: empty text, an empty delimiter
 * or search text, overlapping matches and bytes outside ASCII. Splitting runs through one table of
 * inputs, while the other helpers are called directly. Where a helper exists in two forms, the
 * `Copy` form returns the result and the plain form changes its argument, so the latter is tested
 * on a named string.
 */
#include "host/core/String.h"

#include <gtest/gtest.h>

using namespace Kestrion;

TEST(String, Split)
{
	using V = std::vector<std::string>;
	const struct
	{
		const char* text;
		const char* delimiter;
		// Flags joined with `|`. With both set, trimming comes before skipping: in " a , b , ,c "
		// the third part is a lone space, becomes empty and is dropped.
		int options;
		V expected;
	} cases[] = {
		{"a::b", ":", String::NoSplitOptions, V{"a", "", "b"}},
		{"vert:frag::geom", ":", String::NoSplitOptions, V{"vert", "frag", "", "geom"}},
		{":", ":", String::NoSplitOptions, V{"", ""}},
		{"", ":", String::NoSplitOptions, V{}},
		{"Anatomy;Anatomies Registration", ";", String::NoSplitOptions, V{"Anatomy", "Anatomies Registration"}},
		{"no delimiter", ";", String::NoSplitOptions, V{"no delimiter"}},
		{"/a//b/", "/", String::SkipEmptyParts, V{"a", "b"}},
		{"", "/", String::SkipEmptyParts, V{}},
		{"///", "/", String::SkipEmptyParts, V{}},
		{" a , b ,, c ", ",", String::TrimParts, V{"a", "b", "", "c"}},
		{" a , b , ,c ", ",", String::TrimParts | String::SkipEmptyParts, V{"a", "b", "c"}},
		{"x, y, z", ", ", String::NoSplitOptions, V{"x", "y", "z"}},
		{"abc", "", String::NoSplitOptions, V{"abc"}},
	};
	for (const auto& c : cases)
		EXPECT_EQ(String::split(c.text, c.delimiter, c.options), c.expected) << '"' << c.text << "\" at \"" << c.delimiter << '"';
}

TEST(String, ICaseContains)
{
	EXPECT_TRUE(String::iContains("LeftLung", "lung"));
	EXPECT_TRUE(String::iContains("RIB12", "rib"));
	EXPECT_TRUE(String::iContains("Rib", "RIB"));
	EXPECT_FALSE(String::iContains("Liver", "lung"));
	EXPECT_FALSE(String::iContains("lun", "lung"));
	EXPECT_TRUE(String::iContains("", ""));
	EXPECT_TRUE(String::iContains("x", ""));
	EXPECT_FALSE(String::iContains("", "a"));
}

TEST(String, ReplaceAll)
{
	EXPECT_EQ(String::replaceAllCopy("Kestrion.Spine.Kestrion.Vertebra", "Kestrion.", ""), "Spine.Vertebra");
	// Matches are taken from the left and do not overlap: the first two letters become "b" and the
	// single "a" left over stays.
	EXPECT_EQ(String::replaceAllCopy("aaa", "aa", "b"), "ba");
	// A replacement that contains the searched text is not scanned again.
	EXPECT_EQ(String::replaceAllCopy("aXa", "a", "aa"), "aaXaa");
	EXPECT_EQ(String::replaceAllCopy("text", "", "x"), "text");
	EXPECT_EQ(String::replaceAllCopy("", "a", "b"), "");
	EXPECT_EQ(String::replaceAllCopy("u_prefix_value u_prefix_", "u_prefix_", "u_other_"), "u_other_value u_other_");

	std::string text = "a-b-c";
	EXPECT_EQ(String::replaceAll(text, "-", "+-+"), 2u);
	EXPECT_EQ(text, "a+-+b+-+c");
	EXPECT_EQ(String::replaceAll(text, "none", "x"), 0u);
	EXPECT_EQ(text, "a+-+b+-+c");
}

TEST(String, LowerCaseAndTrimAreAsciiOnly)
{
	EXPECT_EQ(String::toLowerCopy("UNIFORM Face_Label 42"), "uniform face_label 42");
	// UTF-8 bytes pass unchanged whatever the process locale.
	EXPECT_EQ(String::toLowerCopy("\xC3\x84X"), "\xC3\x84x");
	std::string s = "MiXeD";
	String::toLower(s);
	EXPECT_EQ(s, "mixed");

	EXPECT_EQ(String::trimCopy("\t a b \r\n"), "a b");
	EXPECT_EQ(String::trimCopy("   "), "");
	EXPECT_EQ(String::trimCopy(""), "");
	// C2 A0 is the UTF-8 no-break space, which does not count as whitespace here.
	EXPECT_EQ(String::trimCopy("\xC2\xA0x"), "\xC2\xA0x");
	std::string t = "  kept inside  ";
	String::trim(t);
	EXPECT_EQ(t, "kept inside");
}
