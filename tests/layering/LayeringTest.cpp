#include "IncludeLayering.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace Kestrion::Testing
{
namespace
{
std::string layerTable()
{
	std::ifstream in(std::string(KESTRION_SOURCE_DIR) + "/tests/layering/Layers.txt");
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

TEST(Layering, TheSourceTreeKeepsTheLayerOrderWithoutFolderCycles)
{
	const std::string table = layerTable();
	ASSERT_FALSE(table.empty());
	const std::vector<std::string> violations = layeringViolations(KESTRION_SOURCE_DIR, table);
	EXPECT_TRUE(violations.empty()) << ::testing::PrintToString(violations);
}

TEST(Layering, WrongWayIncludesCyclesAndUnplacedFoldersAreNamedByFileAndLine)
{
	const std::string fixture = std::string(KESTRION_SOURCE_DIR) + "/tests/fixtures/layering";
	EXPECT_EQ(layeringViolations(fixture, layerTable()),
		(std::vector<std::string>{
			"anatomy/structures/Structure.cpp:3: anatomy/structures includes anatomy/display/Style.h, but anatomy/display lies in "
			"a higher layer",
			"host/core/Low.h:4: host/core includes host/lib/data/Data.h, but host/lib/data lies in a higher layer",
			"host/lib/data/Data.h:2: host/lib/data includes ../image/Image.h, closing the folder cycle host/lib/data -> "
			"host/lib/image -> host/lib/data",
			"host/lib/image/Image.h:3: host/lib/image includes host/lib/data/Data.h, closing the folder cycle host/lib/image -> "
			"host/lib/data -> host/lib/image",
			"host/nowhere/Lost.h:1: folder host/nowhere has no layer in the layer table",
		}));
}
}
}
