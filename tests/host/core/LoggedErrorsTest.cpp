/*
 * Checks that stop() returns the text of the first error logged since the watch was built, and
 * that the logging thread and nesting decide which watch hears an error.
 */
#include "host/core/Log.h"
#include "host/core/LoggedErrors.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Kestrion;

TEST(LoggedErrors, ReportsTheFirstErrorWhileWatching)
{
	LoggedErrors watch;
	Log::log(Log::Warning, "Test", "only a warning");
	Log::log(Log::Error, "Test", "first");
	Log::log(Log::Error, "Test", "second");
	EXPECT_EQ(watch.stop(), "first");
	LoggedErrors quiet;
	Log::log(Log::Warning, "Test", "only a warning");
	EXPECT_EQ(quiet.stop(), "");
	Log::log(Log::Error, "Test", "after the watch");
	EXPECT_EQ(quiet.stop(), "");
}

TEST(LoggedErrors, AnErrorWithoutTextStillCounts)
{
	// With the empty category, find() returns 0 for whatever text came back, so the check that
	// carries weight there is that seen is not empty.
	for (const char* category : {"Test.Empty", ""})
	{
		LoggedErrors watch;
		Log::log(Log::Error, category, "");
		Log::log(Log::Error, category, "later");
		const std::string seen = watch.stop();
		EXPECT_FALSE(seen.empty()) << "a run would report success after an error";
		EXPECT_NE(seen, "later");
		EXPECT_NE(seen.find(category), std::string::npos) << seen;
	}
}

TEST(LoggedErrors, CountsItsWorkersButNotAnotherThreadsWatchedRun)
{
	LoggedErrors watch;
	std::thread([] {
		LoggedErrors other;
		Log::log(Log::Error, "Test", "another run's");
		EXPECT_EQ(other.stop(), "another run's");
	}).join();
	EXPECT_EQ(watch.stop(), "");

	LoggedErrors outer;
	// This thread opens no watch of its own, so its error counts for outer.
	std::thread([] { Log::log(Log::Error, "Test", "a worker's"); }).join();
	{
		LoggedErrors inner;
		Log::log(Log::Error, "Test", "nested");
		EXPECT_EQ(inner.stop(), "nested");
	}
	EXPECT_EQ(outer.stop(), "a worker's");
}
