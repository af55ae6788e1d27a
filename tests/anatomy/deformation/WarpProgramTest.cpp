// The image warp run by the `kestrion` program on data files, as a user would run it.
#include "host/core/TemporaryDirectory.h"
#include "tests/anatomy/deformation/WarpFixtures.h"
#include "tests/anatomy/io/IoFixture.h"
#include "tests/support/BuildPaths.h"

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
	/// A data file holding a small image set and `collections` copies of the spine, every copy
	/// after the first one moved a little.
	std::string dataFile(const std::string& name, int collections)
	{
		OwningDataList data;
		data.add(StructureFixtures::makeImageSet({6, 5, 4}, {2, 2, 2}));
		for (int i = 0; i < collections; ++i)
		{
			auto spine = WarpFixtures::makeSpine();
			if (i > 0)
				applyDeformation(*spine, ASCDeformation(WarpFixtures::similarityAbout({0, 0, 0}, 0.1 * i, {0, 1, 0}, {2, -1, 3}, 1.0)),
								 *spine, false, false);
			data.add(std::move(spine));
		}
		const std::string path = m_folder.path().string() + "/" + name;
		EXPECT_TRUE(KestrionFile(path).save(data.dataList()));
		return path;
	}

	/// Exit code and standard error of `kestrion run <id> <input>`.
	std::pair<int, std::string> run(const std::string& input)
	{
		const std::string err = m_folder.path().string() + "/err";
		const std::string command = std::string("'") + BuildPaths::program + "' run " + warpId + " '" + input + "' >/dev/null 2>'" + err + "'";
		const int status = std::system(command.c_str());
		return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(err)};
	}

	Filesystem::TemporaryDirectory m_folder;
};

TEST_F(WarpProgram, RegistersTheCollectionsAndWarpsTheImage)
{
	// One image set and two collections are accepted; the loaded module supplies the collection
	// registration that the warp runs.
	const auto [code, err] = run(dataFile("fitting.kvx", 2));
	EXPECT_EQ(code, 0) << err;
	EXPECT_EQ(err.find("[E]"), std::string::npos) << err;

	const auto [refused, why] = run(dataFile("one-collection.kvx", 1));
	EXPECT_EQ(refused, 5) << why;
	EXPECT_NE(why.find("[E] App.RunCommand: Algorithm " + std::string(warpId) +
						" does not accept the given input: it takes one image set and two anatomical structure collections (first the "
						"one the image lies on); the input files hold 2 data objects: image set; AnatomicalStructureCollection with 2 "
						"anatomical structures\n"),
		std::string::npos)
		<< why;
}
}
}
