#include "host/core/TemporaryDirectory.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

using namespace Kestrion;

namespace
{
std::set<std::string> namesIn(const std::filesystem::path& folder)
{
	std::set<std::string> names;
	for (const auto& entry : std::filesystem::directory_iterator(folder))
		names.insert(entry.path().filename().string());
	return names;
}
}

TEST(MakeShapeData, FewerSamplesLeaveNoneOfAnEarlierRun)
{
	// The samples folder is read whole: samples of an earlier, larger run would join the new ones.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	const std::string run = "'" + std::string(BuildPaths::shapeDataProgram) + "' '" + dir + "' ";
	ASSERT_EQ(std::system((run + "4 1 >/dev/null").c_str()), 0);
	std::ofstream(dir + "/samples/notes.txt") << "mine";
	ASSERT_EQ(std::system((run + "2 7 >/dev/null").c_str()), 0);
	EXPECT_EQ(namesIn(dir + "/samples"), (std::set<std::string>{"sample_00.kvx", "sample_01.kvx", "notes.txt"}));
}

TEST(MakeSampleData, AFailedRunLeavesTheFolderAsItWas)
{
	// labels.nii, the last file written, cannot replace a folder of that name: the run fails, and
	// the files written before it must not have replaced their earlier versions.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	const std::string run = "'" + std::string(BuildPaths::sampleDataProgram) + "' '" + dir + "' >/dev/null 2>&1";
	std::ofstream(dir + "/fixed.kvx") << "earlier";
	std::filesystem::create_directory(dir + "/labels.nii");
	EXPECT_NE(std::system(run.c_str()), 0);
	EXPECT_EQ(namesIn(dir), (std::set<std::string>{"fixed.kvx", "labels.nii"}));
	std::ifstream earlier(dir + "/fixed.kvx");
	EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(earlier), {}) == "earlier") << "fixed.kvx was replaced";

	std::filesystem::remove(dir + "/labels.nii");
	ASSERT_EQ(std::system(run.c_str()), 0);
	EXPECT_EQ(namesIn(dir), (std::set<std::string>{"fixed.kvx", "moving.kvx", "xray.kvx", "fixed.nii", "moving.nii", "labels.nii"}));
	EXPECT_GT(std::filesystem::file_size(dir + "/fixed.kvx"), 1000u);
}
