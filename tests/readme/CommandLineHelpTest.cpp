// What the README promises of the command line: each command's own --help, `run --help` without
// an algorithm pointing to `kestrion list`, and `show` of image sets and folders.

#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/NiftiFile.h"
#include "tests/host/app/AppRunner.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
using namespace Testing;
using CommandLineHelp = AppRunner;

TEST_F(CommandLineHelp, EachCommandExplainsItself)
{
	const std::string common = "\nOptions:\n  --module <path> ";
	struct Case
	{
		std::vector<std::string> arguments;
		std::string usage;
		std::string mentions;
	};
	const std::vector<Case> cases = {
		{{"info", "--help"}, "Usage: kestrion info\n\n  what the module is", "--verbose: its raw descriptor too"},
		{{"list", "-h"}, "Usage: kestrion list [<id|menu path>]\n", "with an algorithm, what it takes"},
		{{"--help", "show"}, "Usage: kestrion show <file>\n", "A folder is refused: show prints one file.\n"},
		{{"render", "--help"}, "Usage: kestrion render <file> --output out.png", "display handlers"},
		{{"snapshot", "--help"}, "Usage: kestrion snapshot <id|menu path> <input>...", "controller"},
		// Without an algorithm, run's own usage and where the algorithms are listed.
		{{"run", "--help"}, "Usage: kestrion run <id|menu path>", "`kestrion list` names the algorithms by id and menu path"},
		{{"run", "--help", "--param", "a=b"}, "Usage: kestrion run <id|menu path>", "`kestrion run <id|menu path> --help`"},
	};
	for (const Case& c : cases)
	{
		const Result help = run(c.arguments);
		SCOPED_TRACE(::testing::PrintToString(c.arguments));
		EXPECT_EQ(help.exitCode, 0);
		EXPECT_EQ(help.err, "");
		EXPECT_EQ(help.out.rfind(c.usage, 0), 0u) << help.out;
		EXPECT_TRUE(has(help.out, c.mentions)) << help.out;
		EXPECT_TRUE(has(help.out, common)) << help.out;
		// One command's usage, not the list of all.
		EXPECT_FALSE(has(help.out, "Commands:")) << help.out;
	}
	// With an algorithm, run --help lists that algorithm's parameters, as before.
	const Result algorithm = run({"run", "Anatomy;Smooth Meshes", "--help"});
	EXPECT_EQ(algorithm.exitCode, 0) << algorithm.err;
	EXPECT_TRUE(has(algorithm.out, "Parameters (--param key=value")) << algorithm.out;
	EXPECT_TRUE(has(run({"--help"}).out, "Commands:\n"));
	// The listings say where to go next.
	EXPECT_TRUE(has(run({"info"}).out, "`kestrion <command> --help` explains a command.\n"));
	EXPECT_TRUE(has(run({"list"}).out, "\n`kestrion list <id|menu path>` shows what an algorithm takes, what it leaves and its parameters;\n"
										"`kestrion run <id|menu path> <input>... --output <file>` runs it.\n"));
}

TEST_F(CommandLineHelp, ShowPrintsWhatAnImageSetHoldsAndRefusesAFolder)
{
	// A label map of two frames whose labels are named, a float image of three frames in two
	// layouts with an intensity mapping, and a set without frames.
	SharedImageSet labels;
	labels.setModality(Data::LabelMapModality);
	for (int frame = 0; frame < 2; ++frame)
	{
		ImageDescriptor d(PixelType::UnsignedByte, 4, 3, 2);
		d.setSpacing(Eigen::Vector3d(0.5, 0.5, 1.25), true);
		auto image = std::make_shared<SharedImage>(d);
		static_cast<TypedImage<unsigned char>&>(*image->mem()).at(1, 1, frame) = 7;
		labels.add(image);
	}
	auto* names = labels.components().add(std::make_unique<LabelDataComponent>());
	names->setLabelConfig(0, {"Background", Eigen::Vector4d::Zero()});
	names->setLabelConfig(7, {"L1", Eigen::Vector4d::Ones()});
	SharedImageSet scan;
	scan.setModality(Data::MRIModality);
	for (const Eigen::Vector3i& size : {Eigen::Vector3i(8, 8, 1), Eigen::Vector3i(8, 8, 1), Eigen::Vector3i(4, 4, 4)})
	{
		ImageDescriptor d(PixelType::Float, size, 2);
		d.setSpacing(Eigen::Vector3d(1, 2, 3), false);
		d.setShiftScale(100, 0.5);
		scan.add(std::make_shared<SharedImage>(d));
	}
	SharedImageSet empty;
	ASSERT_TRUE(KestrionFile(path("images.kvx")).save(DataList{&labels, &scan, &empty}));

	const Result shown = run({"show", path("images.kvx")});
	ASSERT_EQ(shown.exitCode, 0) << shown.err;
	EXPECT_TRUE(has(shown.out, "  Modality: label map\n  Frames 0 to 1: 4 x 3 x 2 voxels of 0.5 x 0.5 x 1.25 mm, 1 channel, unsigned 8-bit "
							   "integers\n  Labels (2):\n    0 Background\n    7 L1\n  Data components: LabelDataComponent\n"))
		<< shown.out;
	EXPECT_TRUE(has(shown.out, "  Modality: MRI\n  Frames 0 to 1: 8 x 8 pixels of 1 x 2 (units not known to be mm), 2 channels, 32-bit floats, "
							   "stored as (value + 100) x 0.5\n  Frame 2: 4 x 4 x 4 voxels of 1 x 2 x 3 (units not known to be mm), 2 channels, "
							   "32-bit floats, stored as (value + 100) x 0.5\n"))
		<< shown.out;
	EXPECT_TRUE(has(shown.out, "  Modality: not given\n  No frames\n")) << shown.out;

	// A NIfTI file keeps no modality; its label intent makes a label map.
	ASSERT_TRUE(NiftiFile::write(labels, path("labels.nii")));
	EXPECT_TRUE(has(run({"show", path("labels.nii")}).out, "  Labels (2):\n    0 Background\n    7 Label7\n"));

	const Result folder = run({"show", m_folder.path().string()});
	EXPECT_EQ(folder.exitCode, 5);
	EXPECT_EQ(folder.err, "[E] App.ShowCommand: Cannot show " + m_folder.path().string() +
							  ": it is a folder, and show prints one file (a native data file, or a .nii, .stl or .zip file)\n");
	EXPECT_EQ(folder.out, "");
}
}
}
