// scripts/build.sh builds where its caller says and nowhere else. It runs from a copy of the
// script whose package installer and cmake only note what they were asked.

#include "tests/host/app/AppRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
using namespace Testing;

class BuildScript : public AppRunner
{
protected:
	void SetUp() override
	{
		std::filesystem::create_directories(path("clone/scripts"));
		std::filesystem::create_directories(path("tools"));
		std::filesystem::copy_file(std::string(BuildPaths::sourceDir) + "/scripts/build.sh", path("clone/scripts/build.sh"));
		file("clone/scripts/install-deps.sh", "exit 0\n");
		file("tools/cmake", "#!/bin/sh\necho \"$*\" >>\"$(dirname \"$0\")/calls\"\n");
		std::filesystem::permissions(path("tools/cmake"), std::filesystem::perms::owner_all);
	}

	/// The script run with `arguments` (shell words), cmake being the stand-in.
	Result build(const std::string& arguments)
	{
		return runLine("PATH=" + quoted(path("tools")) + ":\"$PATH\" bash " + quoted(path("clone/scripts/build.sh")) + " " + arguments);
	}
};

TEST_F(BuildScript, BuildsInTheOneFolderNamed)
{
	const Result named = build("'my build' --target kestrion");
	ASSERT_EQ(named.exitCode, 0) << named.err;
	EXPECT_TRUE(has(readFile(path("tools/calls")), " -B my build -G Ninja ")) << readFile(path("tools/calls"));
	EXPECT_TRUE(has(readFile(path("tools/calls")), "--build my build -j")) << readFile(path("tools/calls"));
	std::filesystem::remove(path("tools/calls"));

	// An empty name (a variable that was not set) would build in the clone's own build folder, and
	// of two folders only the last would be built.
	const std::vector<std::pair<std::string, std::string>> refused = {
		{"''", "scripts/build.sh: the build folder is empty: name a folder, or leave it out for the default one\n"},
		{"--sanitize ''", "scripts/build.sh: the build folder is empty: name a folder, or leave it out for the default one\n"},
		{"one two", "scripts/build.sh: give one build folder, not 'one' and 'two'\n"},
	};
	for (const auto& [arguments, said] : refused)
	{
		const Result r = build(arguments);
		EXPECT_EQ(r.exitCode, 2) << arguments;
		EXPECT_EQ(r.err, said) << arguments;
		EXPECT_FALSE(std::filesystem::exists(path("tools/calls"))) << arguments << ": " << readFile(path("tools/calls"));
		std::filesystem::remove(path("tools/calls"));
	}
}
}
}
