/*
 * Forks a child for each scenario, lets it note unfinished files and raise signals against itself,
 * and judges the outcome from the parent. The fork is needed because an ending signal takes the
 * whole process down, test runner included. What the parent can see is the wait status and the
 * files left in a temporary folder, so each child leaves its evidence there.
 */
#include "host/core/TemporaryDirectory.h"
#include "host/core/UnfinishedFiles.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace Kestrion::Filesystem
{
namespace
{
std::set<std::string> namesIn(const std::string& folder)
{
	std::set<std::string> names;
	for (const auto& entry : std::filesystem::directory_iterator(folder))
		names.insert(entry.path().filename().string());
	return names;
}

/// Runs `body` in a child process and returns how it ended (as waitpid reports it).
template<typename Body>
int inChild(Body body)
{
	const pid_t child = ::fork();
	if (child == 0)
	{
		body();
		// Ends the child here without unwinding: it must not go on with the parent's tests or
		// destroy its copies of the caller's objects.
		std::_Exit(0);
	}
	int status = 0;
	::waitpid(child, &status, 0);
	return status;
}

TEST(UnfinishedFiles, ASignalThatEndsTheProgramRemovesThemAndStillEndsIt)
{
	TemporaryDirectory folder;
	const std::string base = folder.path().string() + "/";
	for (const char* name : {"out.png", ".out.png.1.tmp", ".out.png.1.tmp.Ab12", ".out.png.1.tmpx", "kept"})
		std::ofstream(base + name) << "x";
	for (const int signal : {SIGTERM, SIGINT, SIGPIPE})
	{
		const int status = inChild([&] {
			removeUnfinishedFilesOnSignals();
			const UnfinishedFile work(base + ".out.png.1.tmp", true);
			{
				// Leaves scope before the signal, so "kept" is no longer noted and must survive.
				const UnfinishedFile done(base + "kept");
			}
			std::raise(signal);
		});
		ASSERT_TRUE(WIFSIGNALED(status));
		EXPECT_EQ(WTERMSIG(status), signal);
	}
	// The noted file and what was written beside it under its name go; the rest stays.
	EXPECT_EQ(namesIn(folder.path().string()), (std::set<std::string>{"out.png", ".out.png.1.tmpx", "kept"}));
}

TEST(UnfinishedFiles, ASignalTheProgramWasToldToIgnoreStaysIgnored)
{
	TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/.out.tmp";
	std::ofstream(path) << "x";
	const int status = inChild([&] {
		// Set before the handlers are installed, because the installation has to find the signal
		// ignored.
		std::signal(SIGHUP, SIG_IGN);
		removeUnfinishedFilesOnSignals();
		const UnfinishedFile work(path);
		std::raise(SIGHUP);
	});
	ASSERT_TRUE(WIFEXITED(status));
	// The child returned from raise and destroyed `work` normally, which does not delete the file
	// either.
	EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(UnfinishedFiles, HeldSignalsWaitForTheHolderWhicheverThreadTheyReach)
{
	TemporaryDirectory folder;
	const std::string work = folder.path().string() + "/.out.tmp", during = folder.path().string() + "/during";
	std::ofstream(work) << "x";
	const int status = inChild([&] {
		removeUnfinishedFilesOnSignals();
		const UnfinishedFile noted(work);
		{
			const EndingSignalsHeld held;
			std::raise(SIGTERM);
			// Received by another thread: handed on to this one, which still holds it.
			std::thread([] { std::raise(SIGTERM); }).join();
			// The child's memory is lost to the parent, so what it sees while holding goes into a
			// file.
			std::ofstream(during) << (std::filesystem::exists(work) ? "kept" : "removed");
		}
		// Not reached: the pending SIGTERM acts when `held` goes out of scope. A normal exit would
		// fail the WIFSIGNALED check below.
		std::_Exit(0);
	});
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGTERM);
	std::string seen;
	std::ifstream(during) >> seen;
	EXPECT_EQ(seen, "kept");
	EXPECT_FALSE(std::filesystem::exists(work));
}
}
}
