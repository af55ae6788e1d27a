// The image warp run by the `kestrion` program on data files, as a user would run it.
#include "host/core/TemporaryDirectory.h"
#include "tests/anatomy/deformation/WarpFixtures.h"
#include "tests/anatomy/io/IoFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace Kestrion
{
namespace
{
const char* const warpId = "Anatomy.AnatomyPluginApplyASCDeformation";

std::string readFile(const std::string& path)
{
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

class WarpProgram : public Testing::FileBlocks
{
protected:
	/// A data file holding a small image set and `collections` copies of the spine.
	std::string dataFile(const std::string& name, int collections)
	{
		OwningDataList data;
		data.add(StructureFixtures::makeImageSet({6, 5, 4}, {2, 2, 2}));
		for (int i = 0; i < collections; ++i)
			data.add(WarpFixtures::makeSpine());
		const std::string path = m_folder.path().string() + "/" + name;
		EXPECT_TRUE(KestrionFile(path).save(data.dataList()));
		return path;
	}

	/// Exit code and standard error of `kestrion run <id> <input>`.
	std::pair<int, std::string> run(const std::string& input)
	{
		const std::string err = m_folder.path().string() + "/err";
		const std::string command = std::string("'") + KESTRION_PROGRAM + "' run " + warpId + " '" + input + "' >/dev/null 2>'" + err + "'";
		const int status = std::system(command.c_str());
		return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(err)};
	}

	Filesystem::TemporaryDirectory m_folder;
};

TEST_F(WarpProgram, ReadsTheInputsAndReportsWhatIsMissing)
{
	// One image set and two collections are accepted; the program has no collection registration
	// to run, which the warp says plainly instead of claiming success.
	const auto [code, err] = run(dataFile("fitting.kvx", 2));
	EXPECT_EQ(code, 1) << err;
	EXPECT_NE(err.find("[E] AnatomyPlugin.ApplyASCDeformation: No collection registration available\n"), std::string::npos) << err;
	EXPECT_NE(err.find("[E] kestrion: Algorithm " + std::string(warpId) + " failed (status 1)\n"), std::string::npos) << err;

	const auto [refused, why] = run(dataFile("one-collection.kvx", 1));
	EXPECT_EQ(refused, 5) << why;
	EXPECT_NE(why.find("[E] kestrion: Algorithm " + std::string(warpId) + " does not accept the given input\n"), std::string::npos) << why;
}
}
}
