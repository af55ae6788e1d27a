#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Kestrion;

TEST(Log, GlobalLevelAndCategoryFilter)
{
	Log::ScopedCapture capture(3);
	Log::log(2, "A", "dropped by global level");
	Log::log(3, "A", "kept");
	Log::setCategoryLevel("B", 4);
	Log::log(3, "B", "dropped by category");
	Log::log(4, "B", "kept too");
	Log::clearCategoryLevels();
	EXPECT_EQ(capture.texts(), (std::vector<std::string>{"kept", "kept too"}));
	EXPECT_TRUE(Log::isAccepted(1, "unknown category"));
}

TEST(Log, SinksReceiveExactTextAndFormatOnlyWhenAdmitted)
{
	Log::ScopedCapture capture(1);
	Log::log(4, "Cat", "line1\nline2\x01", "file.cpp", 12);
	auto records = capture.records();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].text, "line1\nline2\x01");
	EXPECT_EQ(records[0].category, "Cat");
	EXPECT_EQ(records[0].file, "file.cpp");
	EXPECT_EQ(records[0].line, 12);

	capture.clear();
	Log::g_globalLevel = 4;
	Log::logf(3, "Cat", "{} below the global level", 1);
	EXPECT_TRUE(capture.records().empty());
	Log::logf(4, "Cat", "{} and {}", 1, "two");
	EXPECT_EQ(capture.texts(), (std::vector<std::string>{"1 and two"}));
}

TEST(Log, EscapeControlCharacters)
{
	EXPECT_EQ(Log::escapeControlCharacters("a\nb\rc\td\\e\x1b"), "a\\nb\\rc\\td\\\\e\\x1b");
	EXPECT_EQ(Log::escapeControlCharacters("plain text"), "plain text");
}
