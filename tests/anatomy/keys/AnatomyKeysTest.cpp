/*
 * Checks the anatomy key constants against the entries of KeyList.inc and against the rules their
 * texts follow. The list is expanded twice with different bodies for KESTRION_KEY, which has to be
 * defined before each include and undefined after it. The first expansion gives the texts in
 * definition order, the reference for the checks on shape and on the list gathered at run time.
 * The second compares each constant with its own identifier. The static assertions fail the build,
 * not the test run.
 */
#include "anatomy/keys/AnatomyKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace Kestrion
{
namespace
{
const std::vector<std::string> kDefinitionOrder = {
#define KESTRION_KEY(identifier, text) text,
#include "anatomy/keys/KeyList.inc"
#undef KESTRION_KEY
};

const std::string kPrefix = "Kestrion.";

// Counts the dots. The prefix brings one of its own, which makes the count equal to the number of
// parts after it: "Kestrion.Spine.Vertebra" has two dots and two parts.
std::size_t partsAfterPrefix(const std::string& key)
{
	return static_cast<std::size_t>(std::count(key.begin(), key.end(), '.'));
}

// Built at compile time, or this does not compile.
constexpr Key<3> kCompileTimeKey("abc");

// The template argument is the length without a terminating zero: "Kestrion." has 9 characters and
// "Crop" 4, which makes 13.
static_assert(std::is_same_v<decltype(Keys::Crop), const Key<13>>);
static_assert(std::is_same_v<decltype(Keys::Aorta), const Key<14>>);
static_assert(std::is_same_v<decltype(Keys::Spine_Vertebra_RightInferiorArticularProcess), const Key<53>>);

TEST(AnatomyKeys, StrReturnsTheWholeTextAsAFreshString)
{
	EXPECT_EQ(kCompileTimeKey.str(), "abc");
	EXPECT_EQ(Keys::Aorta.str(), "Kestrion.Aorta");
	EXPECT_EQ(Keys::Aorta.str().size(), 14u);
	// Through the base class the length is no longer part of the type, yet the whole text must
	// come out.
	const KeyBase& base = Keys::Spine_Vertebra_RightSuperiorArticularProcess;
	EXPECT_EQ(base.str(), "Kestrion.Spine.Vertebra.RightSuperiorArticularProcess");
	EXPECT_EQ(base.str().size(), 53u);

	std::string first = Keys::Heart.str();
	const std::string second = Keys::Heart.str();
	first[0] = 'X';
	EXPECT_EQ(second, "Kestrion.Heart");
	EXPECT_EQ(Keys::Heart.str(), "Kestrion.Heart");
}

// A typo on either side of a list line would give a constant whose name promises another text.
TEST(AnatomyKeys, IdentifierSpellsTheText)
{
	// Counts the expansions, since a list that expanded to nothing would otherwise pass without a
	// single check.
	int checked = 0;
#define KESTRION_KEY(identifier, text)                                      \
	{                                                                       \
		std::string expected = #identifier;                                 \
		std::replace(expected.begin(), expected.end(), '_', '.');           \
		EXPECT_EQ(Keys::identifier.str(), kPrefix + expected) << #identifier; \
		++checked;                                                          \
	}
#include "anatomy/keys/KeyList.inc"
#undef KESTRION_KEY
	EXPECT_EQ(checked, 155);
}

TEST(AnatomyKeys, VocabularyHasTheDocumentedShape)
{
	// Fatal on a mismatch, because fixed positions up to 154 are read further down.
	ASSERT_EQ(kDefinitionOrder.size(), 155u);
	EXPECT_EQ(std::set<std::string>(kDefinitionOrder.begin(), kDefinitionOrder.end()).size(), 155u);

	std::set<std::size_t> lengths;
	std::map<std::size_t, int> byDepth;
	int centers = 0;
	for (std::size_t i = 0; i < kDefinitionOrder.size(); ++i)
	{
		const std::string& key = kDefinitionOrder[i];
		SCOPED_TRACE(key);
		lengths.insert(key.size());
		ASSERT_EQ(key.compare(0, kPrefix.size(), kPrefix), 0);
		const std::size_t depth = partsAfterPrefix(key);
		++byDepth[depth];

		// Every part: an upper-case letter, then letters and digits only.
		std::size_t start = kPrefix.size();
		// Running up to and including the size catches a trailing dot: start then equals the size,
		// the part is empty and the assertion below fails. After a proper last part start is one
		// past the size, and the loop ends.
		while (start <= key.size())
		{
			std::size_t end = key.find('.', start);
			if (end == std::string::npos)
				end = key.size();
			ASSERT_LT(start, end) << "empty part";
			EXPECT_TRUE(key[start] >= 'A' && key[start] <= 'Z');
			for (std::size_t c = start; c < end; ++c)
				EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(key[c])));
			if (end == key.size() && key.compare(start, end - start, "Center") == 0)
				++centers;
			start = end + 1;
		}

		// Closed under dropping the last part, parents first.
		if (depth >= 2)
		{
			// Keys with a single part are exempt, since theirs would be the bare prefix, which is
			// no key.
			const std::string parent = key.substr(0, key.rfind('.'));
			const auto at = std::find(kDefinitionOrder.begin(), kDefinitionOrder.end(), parent);
			ASSERT_NE(at, kDefinitionOrder.end()) << "parent missing";
			EXPECT_LT(static_cast<std::size_t>(at - kDefinitionOrder.begin()), i);
		}
	}

	std::set<std::size_t> expectedLengths;
	// 41 lengths from 13 to 53, less the four that do not occur, leaves the 37 checked below.
	for (std::size_t n = 13; n <= 53; ++n)
		if (n != 18 && n != 41 && n != 44 && n != 47)
			expectedLengths.insert(n);
	EXPECT_EQ(lengths, expectedLengths);
	EXPECT_EQ(lengths.size(), 37u);
	// The four depths add up to all the keys: 33 + 61 + 50 + 11 = 155.
	EXPECT_EQ(byDepth, (std::map<std::size_t, int>{{1, 33}, {2, 61}, {3, 50}, {4, 11}}));
	EXPECT_EQ(centers, 12);

	// Landmarks of the order, and the one cervical key with its historic spelling.
	EXPECT_EQ(kDefinitionOrder[0], "Kestrion.Position");
	EXPECT_EQ(kDefinitionOrder[8], "Kestrion.BoundingBox");
	EXPECT_EQ(kDefinitionOrder[21], "Kestrion.Spine");
	EXPECT_EQ(kDefinitionOrder[66], "Kestrion.Spine.CervicalVertrebrae");
	EXPECT_EQ(kDefinitionOrder[69], "Kestrion.CostalCartilage");
	EXPECT_EQ(kDefinitionOrder[98], "Kestrion.Pelvis");
	EXPECT_EQ(kDefinitionOrder[118], "Kestrion.Heart");
	EXPECT_EQ(kDefinitionOrder[139], "Kestrion.Aorta");
	EXPECT_EQ(kDefinitionOrder[154], "Kestrion.Lungs.RightLung.MiddleLobe");
	EXPECT_EQ(std::count_if(kDefinitionOrder.begin(), kDefinitionOrder.end(),
	                        [](const std::string& key) { return key.find("Cervical") != std::string::npos; }),
	          1);
}

// This binary has two source files that include the key declarations, the library may have more:
// the list is the definition order repeated once per including file.
TEST(AnatomyKeys, ListHoldsEveryKeyOncePerIncludingFile)
{
	const std::vector<std::string>& list = Keys::allKeys();
	ASSERT_EQ(list.size() % 155, 0u);
	const std::size_t files = list.size() / 155;
	EXPECT_GE(files, 2u);
	// The remainder starts over after each full round, so entry 155 must be the first key again.
	for (std::size_t i = 0; i < list.size(); ++i)
		ASSERT_EQ(list[i], kDefinitionOrder[i % 155]) << "entry " << i;
	for (const std::string& key : kDefinitionOrder)
		EXPECT_EQ(static_cast<std::size_t>(std::count(list.begin(), list.end(), key)), files) << key;
	// Every call must return the same vector, not a copy, or references to it would not stay in
	// step.
	EXPECT_EQ(&Keys::allKeys(), &list);
}
}
}
