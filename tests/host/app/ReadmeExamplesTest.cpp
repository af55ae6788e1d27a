// The examples of the README's "Using kestrion" section, run as written on the bundled data.

#include "tests/host/app/AppRunner.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
using namespace Testing;
using ReadmeExamples = AppRunner;

/// The command lines of the section's indented blocks that call the program, continuation lines
/// joined.
std::vector<std::string> examples()
{
	// Without the heading `start` is npos, the loop below does not run and the list comes back
	// empty, which the test's minimum count catches.
	const std::string readme = readFile(std::string(BuildPaths::sourceDir) + "/README.md");
	const std::size_t start = readme.find("## Using kestrion\n");
	const std::size_t end = readme.find("\n## ", start + 1);
	std::vector<std::string> commands;
	std::string pending;
	for (std::size_t at = start; at < end;)
	{
		const std::size_t newline = readme.find('\n', at);
		const std::string line = readme.substr(at, newline - at);
		at = newline + 1;
		// `rfind` at position 0 only tests the beginning of the line: four spaces mark a block,
		// and other lines are passed over.
		if (line.rfind("    ", 0) != 0)
			continue;
		std::string text = line.substr(line.find_first_not_of(' '));
		const bool continued = !text.empty() && text.back() == '\\';
		// Only the backslash goes. The space before it stays and the next line's indentation is
		// stripped, so "show \" followed by "    file" becomes "show file".
		if (continued)
			text.pop_back();
		pending += text;
		if (!continued)
		{
			// Other commands of a block, such as `mkdir -p out`, are dropped here, so the test has
			// to do their work itself.
			if (pending.rfind("build/bin/kestrion ", 0) == 0)
				commands.push_back(pending);
			pending.clear();
		}
	}
	return commands;
}

std::string replacedAll(std::string text, const std::string& what, const std::string& with)
{
	// The search goes on behind the inserted text. The program's path may itself contain
	// "build/bin/kestrion", and searching it again would replace without end.
	for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
		text.replace(at, what.size(), with);
	return text;
}

// The commands run in the README's order, because later ones read what earlier ones wrote, such as
// out/result.kvx and out/result.zip.
TEST_F(ReadmeExamples, RunAsWrittenOnTheBundledData)
{
	const std::vector<std::string> commands = examples();
	ASSERT_GE(commands.size(), 10u) << "the section lost its examples";
	// The section's `mkdir -p out` makes the folder its outputs go to.
	std::filesystem::create_directory(path("out"));
	std::vector<Result> results;
	for (const std::string& command : commands)
	{
		// From the repository root as the README says, with the outputs in this test's folder.
		const std::string line = replacedAll(replacedAll(command, "build/bin/kestrion", quoted(BuildPaths::program)), " data/",
			" " + quoted(std::string(BuildPaths::dataDir)) + "/");
		// One result is stored per command, even a failed one, so both lists share their indexes
		// for the lookup below.
		results.push_back(runLine(line));
		EXPECT_EQ(results.back().exitCode, 0) << command << "\n" << results.back().err;
	}
	// Finds an example by the beginning of its README text, before any paths were replaced, and
	// takes the first match. If none matches, the returned text contains none of the expected
	// strings, so the check fails.
	const auto outputOf = [&](const std::string& start) {
		for (std::size_t i = 0; i < commands.size(); ++i)
			if (commands[i].rfind(start, 0) == 0)
				return results[i].out;
		return std::string("(no such example)");
	};
	EXPECT_TRUE(has(outputOf("build/bin/kestrion list \"Anatomy;Anatomies Registration\""), "  registrationMode: enumeration"));
	EXPECT_TRUE(has(outputOf("build/bin/kestrion show out/result.kvx"), "  Structure 3 L4"));
	EXPECT_TRUE(has(outputOf("build/bin/kestrion run \"Anatomy;Anatomies Registration\" --param registrationMethod=\"Deformable Mesh\" --help"),
		"    methods/1/spacingMultiplier: number (greater than 0 and at most 100), default 1\n"));
	EXPECT_TRUE(has(outputOf("build/bin/kestrion run \"IO;Anatomy;ASC File\" out/result.kvx --output out/result.zip"),
		"Wrote out/result.zip: AnatomicalStructureCollection with 4 anatomical structures\n"));
	// The input's extension tells this example from the one above, which reads out/result.kvx and
	// writes this archive.
	EXPECT_TRUE(has(outputOf("build/bin/kestrion run \"IO;Anatomy;ASC File\" out/result.zip"),
		"Output 1: AnatomicalStructureCollection with 4 anatomical structures\n"));
	// The check stops before the number, so the cost itself may change.
	EXPECT_TRUE(has(outputOf("build/bin/kestrion run \"Anatomy;ASC 2D-3D Registration\""), "L4: cost "));
}
}
}
