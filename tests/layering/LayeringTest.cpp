/*
 * Runs the include checker on the real source tree, which must give no violations, and on a
 * fixture tree whose violations are compared word for word. Two further tests look at the table
 * itself: the order of the anatomy folders, and the refusal of a folder listed below its parent.
 * The first three tests read the same Layers.txt, so a change there can also alter what the
 * fixture tree is expected to report.
 */
#include "IncludeLayering.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace Kestrion::Testing
{
namespace
{
// A file that cannot be opened gives an empty string, not an error.
std::string layerTable()
{
	std::ifstream in(std::string(BuildPaths::sourceDir) + "/tests/layering/Layers.txt");
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

TEST(Layering, TheSourceTreeKeepsTheLayerOrderWithoutFolderCycles)
{
	const std::string table = layerTable();
	// Stops here, since with an empty table each folder met would be reported as unplaced and hide
	// the real cause.
	ASSERT_FALSE(table.empty());
	const std::vector<std::string> violations = layeringViolations(BuildPaths::sourceDir, table);
	EXPECT_TRUE(violations.empty()) << ::testing::PrintToString(violations);
}

TEST(Layering, WrongWayIncludesCyclesAndUnplacedFoldersAreNamedByFileAndLine)
{
	const std::string fixture = std::string(BuildPaths::sourceDir) + "/tests/fixtures/layering";
	// Both includes of the data and image cycle are expected, each with the cycle told from its
	// own folder. The list has to stay in the sorted order the checker returns.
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

TEST(Layering, ModuleFoldersStandInTheOrderOfTheirIncludes)
{
	const std::string table = layerTable();
	// Each pair: a folder, and one that includes from it and so lies higher.
	const std::pair<const char*, const char*> below[] = {
		{"anatomy/deformationvalues", "anatomy/keys"},
		{"anatomy/keys", "anatomy/structures"},
		{"anatomy/structures", "anatomy/objectpoints"},
		{"anatomy/structures", "anatomy/display"},
		{"anatomy/objectpoints", "anatomy/deformation"},
		{"anatomy/deformation", "anatomy/registration"},
		{"anatomy/display", "anatomy/io"},
		{"anatomy/io", "anatomy/plugin"},
		{"anatomy/registration", "anatomy/plugin"},
	};
	for (const auto& [lower, higher] : below)
	{
		const std::optional<int> low = layerInTable(lower, table), high = layerInTable(higher, table);
		// Both layers must exist before they are dereferenced below.
		ASSERT_TRUE(low && high) << lower << ", " << higher;
		EXPECT_LT(*low, *high) << lower << " should lie below " << higher;
	}
	// The subfolder takes its parent's layer. Two missing layers would compare equal too, but the
	// loop has already required one for anatomy/registration.
	EXPECT_EQ(layerInTable("anatomy/registration/icp", table), layerInTable("anatomy/registration", table));
}

TEST(Layering, AFolderListedBelowTheFolderThatHoldsItIsRefused)
{
	// The lines give layers 0, 1 and 2, so host/lib/math (1) ends up under host/lib (2).
	const std::string table = "host/core\nhost/lib/math\nhost/lib\n";
	// A root without sources: only the table is checked.
	const std::string fixture = std::string(BuildPaths::sourceDir) + "/tests/layering";
	EXPECT_EQ(layeringViolations(fixture, table),
		(std::vector<std::string>{"layer table: host/lib/math lies below host/lib, which holds it"}));
}
}
}
