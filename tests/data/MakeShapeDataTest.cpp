#include "host/core/TemporaryDirectory.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
