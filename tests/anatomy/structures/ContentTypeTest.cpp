/*
 * Checks the conversion between ContentType and its text in both directions: values 0 to 8 each
 * write a fixed name that reads back as the same value, and near misses give no value.
 */
#include "anatomy/structures/ContentType.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Kestrion::AnatomyPlugin;

TEST(ContentType, TextsRoundTripInValueOrder)
{
	const char* texts[] = {"Meshes", "PointClouds", "Keypoints", "Splines", "Images", "Planes", "Graphs", "Deformations",
		"Final"};
	for (int value = 0; value <= 8; ++value)
	{
		std::ostringstream stream;
		stream << static_cast<ContentType>(value);
		EXPECT_EQ(stream.str(), texts[value]);
		EXPECT_EQ(contentTypeFromString(texts[value]), static_cast<ContentType>(value));
	}
}

TEST(ContentType, ValueOutsideRangeWritesNothing)
{
	std::ostringstream stream;
	// The brackets frame the output: 9 and -1 lie just past either end and must add nothing
	// between them.
	stream << "[" << static_cast<ContentType>(9) << static_cast<ContentType>(-1) << "]";
	EXPECT_EQ(stream.str(), "[]");
}

TEST(ContentType, OnlyExactTextsConvert)
{
	for (const char* text : {"meshes", "Mesh", "Meshes ", " Meshes", "MESHES", ""})
		EXPECT_FALSE(contentTypeFromString(text).has_value()) << text;
	// An embedded zero byte is part of the text, not its end.
	EXPECT_FALSE(contentTypeFromString(std::string_view("Meshes\0", 7)).has_value());
}
