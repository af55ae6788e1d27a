/*
 * Pins down how a key splits into prefixes that grow part by part, and that the length cap of 1024
 * bytes is itself still allowed.
 */
#include "anatomy/keys/KeyParts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
TEST(KeyParts, CumulativePrefixes)
{
	using Parts = std::vector<std::string>;
	const struct
	{
		std::string key;
		char separator;
		Parts parts;
	} cases[] = {
		{"Kestrion.Spine.Vertebra", '.', {"Kestrion", "Kestrion.Spine", "Kestrion.Spine.Vertebra"}},
		{"Kestrion", '.', {"Kestrion"}},
		{"", '.', {""}},
		{"A.", '.', {"A", "A."}},
		{"A..B", '.', {"A", "A.", "A..B"}},
		{".A", '.', {"", ".A"}},
		{"a/b.c", '/', {"a", "a/b.c"}},
	};
	// A prefix ends before each separator and the whole key comes last: "A..B" gives "A", "A." and
	// "A..B".
	for (const auto& c : cases)
		EXPECT_EQ(Keys::keyParts(c.key, c.separator), c.parts) << '"' << c.key << '"';
}

TEST(KeyParts, KeysHaveALengthCap)
{
	EXPECT_EQ(Keys::keyLengthError(std::string(Keys::maxKeyLength, '.')), std::nullopt);
	EXPECT_EQ(Keys::keyLengthError(std::string(Keys::maxKeyLength + 1, 'a')), "Key of 1025 bytes is longer than the 1024 allowed");
}
}
}
