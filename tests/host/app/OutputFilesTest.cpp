// What `kestrion` checks of an output before it starts, and what replacing one keeps: no run
// writes over one of its inputs, a picture is only written as .png, a folder that takes no file
// is refused before the work, and a replaced output keeps who may read it.

#include "host/lib/data/DataList.h"
#include "host/lib/io/KestrionFile.h"
#include "tests/host/app/AppRunner.h"
#include "tests/support/Files.h"
#include "tests/support/SignalAfterCall.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Kestrion
{
namespace
{
using namespace Testing;
using KestrionOutputFiles = AppRunner;

mode_t modeOf(const std::string& path)
{
	struct stat status = {};
	return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

/// Replaces the process by the program run with `words`, printing nowhere, with temporary files
/// in `temporary` when that is given.
void execQuietly(const std::vector<std::string>& words, const std::string& temporary = "")
{
	std::vector<const char*> arguments = {BuildPaths::program};
	for (const std::string& word : words)
		arguments.push_back(word.c_str());
	arguments.push_back(nullptr);
	const int nowhere = ::open("/dev/null", O_WRONLY);
	::dup2(nowhere, 1);
	::dup2(nowhere, 2);
	if (!temporary.empty())
		::setenv("TMPDIR", temporary.c_str(), 1);
	// The leak check of a sanitized build attaches to the process at its end, which it cannot
	// while the test follows its calls.
	const char* const sanitizer = std::getenv("ASAN_OPTIONS");
	::setenv("ASAN_OPTIONS", (std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0").c_str(), 1);
	::execv(BuildPaths::program, const_cast<char* const*>(arguments.data()));
}

TEST_F(KestrionOutputFiles, AnOutputThatIsAnInputOrNoPngPictureIsRefusedBeforeAnyWork)
{
	const std::string collection = readFile(std::string(BuildPaths::dataDir) + "/fixed.kvx");
	// A data file is known by its first bytes: one named .png is read like any other.
	const std::string kvx = file("c.kvx", collection), png = file("c.png", collection);
	std::filesystem::create_symlink(kvx, path("link.kvx"));
	std::filesystem::create_hard_link(kvx, path("hard.kvx"));
	const std::string panel = "Anatomy;Anatomical Structures";
	const auto sameFile = [](const std::string& output, const std::string& input) {
		return "[E] App.DataFiles: Cannot write " + output + ": it is the input file " + input + ", which writing would destroy\n";
	};
	const auto notPng = [](const std::string& output, const std::string& command) {
		return "[E] App.DataFiles: Cannot write " + output + ": " + command + " writes PNG pictures, to .png files\n";
	};
	struct Case
	{
		std::vector<std::string> arguments;
		std::string reason;
	};
	const std::vector<Case> cases = {
		{{"run", "Anatomy;Merge Anatomical Structures", kvx, "--param", "mergeSpine=true", "--output", kvx}, sameFile(kvx, kvx)},
		{{"run", "Anatomy;Merge Anatomical Structures", kvx, "--param", "mergeSpine=true", "--output", "./c.kvx"}, sameFile("./c.kvx", kvx)},
		{{"run", "Anatomy;Merge Anatomical Structures", kvx, "--param", "mergeSpine=true", "--output", "link.kvx"}, sameFile("link.kvx", kvx)},
		{{"run", "Anatomy;Merge Anatomical Structures", "hard.kvx", "--param", "mergeSpine=true", "--output", kvx},
			sameFile(kvx, "hard.kvx")},
		{{"render", png, "--output", png}, sameFile(png, png)},
		{{"snapshot", panel, png, "--output", "./c.png"}, sameFile("./c.png", png)},
		{{"snapshot", panel, png, "--output", path("panel.png"), "--views", png}, sameFile(png, png)},
		// The views would overwrite the panel's picture.
		{{"snapshot", panel, kvx, "--output", path("panel.png"), "--views", "./panel.png"},
			"[E] App.DataFiles: Cannot write ./panel.png: it is the --output file " + path("panel.png") + ", which --views would overwrite\n"},
		{{"render", kvx, "--output", path("picture.jpg")}, notPng(path("picture.jpg"), "render")},
		{{"render", kvx, "--output", kvx}, notPng(kvx, "render")},
		{{"snapshot", panel, kvx, "--output", path("picture.jpg")}, notPng(path("picture.jpg"), "snapshot")},
		{{"snapshot", panel, kvx, "--output", path("panel.png"), "--views", path("views.kvx")}, notPng(path("views.kvx"), "snapshot")},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
		const Result r = run(c.arguments);
		EXPECT_EQ(r.exitCode, 6);
		EXPECT_EQ(r.err, c.reason);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(readFile(kvx), collection);
		EXPECT_EQ(readFile(png), collection);
		EXPECT_TRUE(std::filesystem::is_symlink(path("link.kvx")));
		for (const char* name : {"picture.jpg", "panel.png", "views.kvx"})
			EXPECT_FALSE(std::filesystem::exists(path(name))) << name;
	}
}


TEST_F(KestrionOutputFiles, AnExportWithoutDataDoesNotReadItsOutputBackOverItself)
{
	// With nothing to export, the file format's algorithm would import the --output file and
	// write it back as its settings read it: here without the meshes it holds.
	const std::string archive = path("spine.zip");
	ASSERT_EQ(run({"run", "IO;Anatomy;ASC File", std::string(BuildPaths::dataDir) + "/fixed.kvx", "--output", archive}).exitCode, 0);
	const std::string before = readFile(archive);
	const std::string empty = path("empty.kvx");
	ASSERT_TRUE(KestrionFile(empty).save(DataList()));
	const std::string exporting = "[E] App.RunCommand: Exporting with IO;Anatomy;ASC File needs ";
	const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
		{{}, 2, "the input files whose data it writes to " + archive + "; to import a file, give it as the input and leave --output out\n"},
		{{empty}, 5, "data to write to " + archive + ", and the input files hold none\n"},
	};
	for (const auto& [inputs, status, reason] : cases)
	{
		SCOPED_TRACE(status);
		std::vector<std::string> arguments = {"run", "IO;Anatomy;ASC File", "--param", "includeMeshes=false", "--output", archive};
		arguments.insert(arguments.end(), inputs.begin(), inputs.end());
		const Result r = run(arguments);
		EXPECT_EQ(r.exitCode, status);
		EXPECT_EQ(r.err.rfind(exporting + reason, 0), 0u) << r.err;
		EXPECT_EQ(r.out, "");
		EXPECT_TRUE(readFile(archive) == before) << "the archive keeps its meshes";
	}
}

TEST_F(KestrionOutputFiles, AnOutputAmongTheFilesASettingReadsIsRefusedBeforeAnyWork)
{
	// The generation reads every sample file of the folder its setting names: those are inputs too.
	std::filesystem::copy(std::string(BuildPaths::dataDir) + "/shape", path("shape"), std::filesystem::copy_options::recursive);
	const std::string sample = path("shape/samples/sample_03.kvx");
	const std::string before = readFile(sample);
	for (const std::string& output : {sample, path("shape/samples/../samples/./sample_03.kvx")})
	{
		SCOPED_TRACE(output);
		const Result r = run({"run", "Anatomy;Generate Linear Shape model", path("shape/mean.kvx"), "--param",
			"inputDirectory=" + path("shape/samples"), "--param", "numInputs=8", "--param", "numPCAValues=3", "--output", output});
		EXPECT_EQ(r.exitCode, 6);
		EXPECT_EQ(r.err, "[E] App.DataFiles: Cannot write " + output + ": it is the input file " + sample + ", which writing would destroy\n");
		EXPECT_EQ(r.out, "");
		EXPECT_TRUE(readFile(sample) == before) << "the sample is kept";
	}
}

TEST_F(KestrionOutputFiles, AFolderThatTakesNoFileIsRefusedBeforeAnyWork)
{
	// Root may write every folder the permissions show; /proc still takes no file.
	const std::string data = BuildPaths::dataDir;
	const std::vector<std::vector<std::string>> commands = {
		{"run", "Anatomy;Merge Anatomical Structures", data + "/fixed.kvx", "--param", "mergeSpine=true", "--output", "/proc/x.kvx"},
		{"render", data + "/fixed.kvx", "--output", "/proc/x.png"},
		{"snapshot", "Anatomy;Anatomical Structures", data + "/fixed.kvx", "--output", "/proc/x.png"},
	};
	for (const std::vector<std::string>& command : commands)
	{
		SCOPED_TRACE(command.front());
		const Result r = run(command);
		EXPECT_EQ(r.exitCode, 6);
		const std::string refused = "[E] App.DataFiles: Cannot write " + command.back() + ": ";
		EXPECT_EQ(r.err.rfind(refused, 0), 0u) << r.err;
		if (::geteuid() == 0)
		{
			EXPECT_EQ(r.err.rfind(refused + "no file can be made in the folder /proc (", 0), 0u) << r.err;
		}
		EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "refused before any work: " << r.err;
		EXPECT_EQ(r.out, "");
	}
}

TEST_F(KestrionOutputFiles, ANameLongerThanTheFolderTakesIsRefusedBeforeAnyWork)
{
	// Longer than the folder's file system takes (255 bytes on the common ones).
	const std::string data = BuildPaths::dataDir;
	const long longest = ::pathconf(m_folder.path().string().c_str(), _PC_NAME_MAX);
	ASSERT_GT(longest, 0);
	const std::string name = std::string(static_cast<std::size_t>(longest), 'a');
	const std::vector<std::vector<std::string>> commands = {
		{"run", "Anatomy;Merge Anatomical Structures", data + "/fixed.kvx", "--param", "mergeSpine=true", "--output", path(name + ".kvx")},
		{"render", data + "/fixed.kvx", "--output", path(name + ".png")},
		{"snapshot", "Anatomy;Anatomical Structures", data + "/fixed.kvx", "--output", path("panel.png"), "--views", path(name + ".png")},
	};
	for (const std::vector<std::string>& command : commands)
	{
		SCOPED_TRACE(command.front());
		const Result r = run(command);
		EXPECT_EQ(r.exitCode, 6);
		EXPECT_EQ(r.err, "[E] App.DataFiles: Cannot write " + command.back() + ": its name has " + std::to_string(longest + 4) +
							 " bytes, and the folder " + m_folder.path().string() + " takes names of at most " + std::to_string(longest) + "\n");
		EXPECT_EQ(r.out, "");
		EXPECT_FALSE(std::filesystem::exists(path("panel.png")));
	}
}

TEST_F(KestrionOutputFiles, AnOutputThatIsNoFileIsRefusedBeforeAnyWork)
{
	// A named pipe (as a device or a socket) is no file to replace: no writer takes it, and the
	// run should not do its work first to learn that.
	const std::string data = BuildPaths::dataDir;
	ASSERT_EQ(::mkfifo(path("pipe.kvx").c_str(), 0644), 0);
	ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0644), 0);
	const std::vector<std::vector<std::string>> commands = {
		{"run", "Anatomy;Merge Anatomical Structures", data + "/fixed.kvx", "--param", "mergeSpine=true", "--output", path("pipe.kvx")},
		{"render", data + "/fixed.kvx", "--output", path("pipe.png")},
		{"snapshot", "Anatomy;Anatomical Structures", data + "/fixed.kvx", "--output", path("pipe.png")},
		{"snapshot", "Anatomy;Anatomical Structures", data + "/fixed.kvx", "--output", path("panel.png"), "--views", path("pipe.png")},
	};
	for (const std::vector<std::string>& command : commands)
	{
		SCOPED_TRACE(command.front());
		const Result r = run(command);
		EXPECT_EQ(r.exitCode, 6);
		EXPECT_EQ(r.err, "[E] App.DataFiles: Cannot write " + command.back() + ": it is a named pipe, not a file\n");
		EXPECT_EQ(r.out, "");
		EXPECT_FALSE(std::filesystem::exists(path("panel.png")));
	}
}

TEST_F(KestrionOutputFiles, AReplacedOutputKeepsItsModeAndANewOneFollowsTheUmask)
{
	const std::string data = BuildPaths::dataDir;
	const mode_t umask = ::umask(022);
	::umask(umask);
	const std::vector<std::vector<std::string>> commands = {
		{"run", "Anatomy;Merge Anatomical Structures", data + "/fixed.kvx", "--param", "mergeSpine=true", "--output", path("out.kvx")},
		{"run", "Anatomy;Merge Anatomical Structures", data + "/fixed.kvx", "--param", "mergeSpine=true", "--output", path("out.zip")},
		{"render", data + "/fixed.kvx", "--size", "32x24", "--output", path("out.png")},
	};
	for (const std::vector<std::string>& command : commands)
	{
		const std::string& output = command.back();
		SCOPED_TRACE(output);
		ASSERT_EQ(run(command).exitCode, 0);
		EXPECT_EQ(modeOf(output), 0666 & ~umask);
		file(std::filesystem::path(output).filename().string(), "old");
		ASSERT_EQ(::chmod(output.c_str(), 0600), 0);
		const Result again = run(command);
		ASSERT_EQ(again.exitCode, 0) << again.err;
		EXPECT_EQ(modeOf(output), 0600u);
		EXPECT_NE(readFile(output), "old");
	}
}

TEST_F(KestrionOutputFiles, ASignalRightAfterAFileIsMadeBesideTheOutputLeavesNoneThere)
{
	if (!Testing::canSignalAfterCall)
		GTEST_SKIP() << "system calls are not told apart on this machine";
	const std::string data = BuildPaths::dataDir, folder = m_folder.path().string();
	const std::vector<std::vector<std::string>> commands = {
		{"run", "Anatomy;Merge Anatomical Structures", data + "/fixed.kvx", "--param", "mergeSpine=true", "--output", path("out.kvx")},
		{"run", "Anatomy;Merge Anatomical Structures", data + "/fixed.kvx", "--param", "mergeSpine=true", "--output", path("out.zip")},
		{"snapshot", "Anatomy;Anatomical Structures", data + "/fixed.kvx", "--output", path("panel.png"), "--views", path("views.png")},
	};
	// The check of the folder, the file written aside, a library's own: each file the run makes
	// there, the signal comes right after it is made. A broken pipe ends the program as a
	// termination does (`kestrion run ... | head -1`).
	const auto madeInFolder = [&](const Testing::SystemCall& call) {
		return call.number == SYS_openat && call.result >= 0 && (call.arguments[2] & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) &&
			call.text(call.arguments[1]).rfind(folder + "/", 0) == 0;
	};
	for (const int signal : {SIGTERM, SIGPIPE})
		for (const std::vector<std::string>& command : commands)
		{
			for (int made = 1;; ++made)
			{
				SCOPED_TRACE(testing::Message() << strsignal(signal) << " " << command.back() << " " << made);
				const int status = Testing::signalAfterCall([&] { execQuietly(command); }, madeInFolder, made, signal);
				if (!WIFSIGNALED(status))
				{
					// Past the last file made there: the run was not interrupted.
					EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
					EXPECT_GT(made, 2);
					break;
				}
				EXPECT_EQ(WTERMSIG(status), signal);
				EXPECT_EQ(Testing::listing(folder), std::vector<std::string>{});
				for (const std::string& left : Testing::listing(folder))
					std::filesystem::remove_all(path(left));
			}
			std::filesystem::remove(command.back());
			std::filesystem::remove(path("panel.png"));
		}
}

TEST_F(KestrionOutputFiles, ASignalWhileAnArchiveIsWorkedOnLeavesNoTemporaryFolder)
{
	if (!Testing::canSignalAfterCall)
		GTEST_SKIP() << "system calls are not told apart on this machine";
	// The structures of an archive are written to a temporary folder of their own before they are
	// packed; the signal comes right after that folder is made, and once a structure's folder holds
	// a file.
	const std::string data = BuildPaths::dataDir, temporary = path("tmp");
	std::filesystem::create_directory(temporary);
	const std::vector<std::string> command = {
		"run", "Anatomy;Merge Anatomical Structures", data + "/fixed.kvx", "--param", "mergeSpine=true", "--output", path("out.zip")};
	const auto inTemporary = [&](const Testing::SystemCall& call, int pathArgument) {
		return call.result >= 0 && call.text(call.arguments[pathArgument]).rfind(temporary + "/", 0) == 0;
	};
	const auto folderMade = [&](const Testing::SystemCall& call) {
		return (call.number == SYS_mkdir && inTemporary(call, 0)) || (call.number == SYS_mkdirat && inTemporary(call, 1));
	};
	const auto fileMade = [&](const Testing::SystemCall& call) {
		return call.number == SYS_openat && (call.arguments[2] & O_CREAT) != 0 && inTemporary(call, 1);
	};
	const std::vector<std::pair<std::function<bool(const Testing::SystemCall&)>, int>> moments = {{folderMade, 1}, {fileMade, 3}};
	for (const auto& [afterCall, count] : moments)
	{
		SCOPED_TRACE(count);
		const int status = Testing::signalAfterCall([&] { execQuietly(command, temporary); }, afterCall, count, SIGTERM);
		ASSERT_TRUE(WIFSIGNALED(status)) << status;
		EXPECT_EQ(WTERMSIG(status), SIGTERM);
		EXPECT_EQ(Testing::listing(m_folder.path().string()), std::vector<std::string>{"tmp"});
		std::filesystem::remove_all(temporary);
		std::filesystem::create_directory(temporary);
	}
}
}
}
