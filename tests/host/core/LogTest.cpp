#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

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

	// The second set of controls too, which terminals obey as encoded characters (U+009B starts
	// a command like ESC [) or as lone bytes; other text, UTF-8 or not, stays as it is.
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"a\xc2\x9b" "2Jb", "a\\xc2\\x9b" "2Jb"},
		{"line\xc2\x85next", "line\\xc2\\x85next"},
		{"lone \x9b" "31m", "lone \\x9b" "31m"},
		{"Wirbelk\xc3\xb6rper \xe2\x9c\x93 \xc2\xa0", "Wirbelk\xc3\xb6rper \xe2\x9c\x93 \xc2\xa0"},
		{"cut \xe2\x9c", "cut \xe2\\x9c"},
		{"latin \xe9t\xe9 \xff", "latin \xe9t\xe9 \xff"},
	};
	for (const auto& [text, escaped] : cases)
		EXPECT_EQ(Log::escapeControlCharacters(text), escaped) << escaped;
}

namespace
{
/// Logs a line of its own for every message it is given, and may leave the sinks while writing.
class EchoSink : public Log::Sink
{
public:
	void write(const Log::Record& record) override
	{
		heard.push_back(record.text);
		Log::log(3, "Echo", "heard " + record.text);
		if (leaveOnWrite)
			Log::removeSink(this);
	}

	std::vector<std::string> heard;
	bool leaveOnWrite = false;
};

/// True when every sink heard what it should: a sink's own line reaches the others, not itself
/// again (which would never end), and a sink that left hears nothing more.
bool echoedAndLeft()
{
	Log::ScopedCapture capture(1);
	auto echo = std::make_shared<EchoSink>();
	Log::addSink(echo);
	Log::log(3, "Cat", "first");
	const bool echoed = capture.texts() == std::vector<std::string>{"first", "heard first"} && echo->heard == std::vector<std::string>{"first"};
	echo->leaveOnWrite = true;
	Log::log(3, "Cat", "second");
	Log::log(3, "Cat", "third");
	return echoed && capture.texts() == std::vector<std::string>{"first", "heard first", "second", "heard second", "third"} &&
		   echo->heard == std::vector<std::string>{"first", "second"};
}
}

TEST(LogDeathTest, ASinkMayLogAndLeaveWhileItWrites)
{
	// A sink that logs, or removes itself, while it writes must not wait on the logger's own lock.
	// The alarm only turns such a wait into a failure.
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	EXPECT_EXIT(
		{
			::alarm(20);
			std::_Exit(echoedAndLeft() ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}
