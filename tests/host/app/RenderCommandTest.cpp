// `kestrion render` as a user runs it: where a slice cuts, and failures that say why.
#include "tests/host/app/AppRunner.h"
#include "tests/host/app/PicturePixels.h"

#include <cstdint>
#include <cstring>

namespace Kestrion
{
namespace
{
using Testing::has;
using Testing::readFile;
using Testing::Result;

class RenderCommand : public Testing::AppRunner
{
protected:
	const std::string spine = std::string(BuildPaths::dataDir) + "/fixed.kvx";

	std::size_t litPixels(const std::string& file) { return static_cast<std::size_t>(Testing::litPixels(path(file))); }

	/// A NIfTI-1 volume of `width` × 1 × 2 floats of 1 mm.
	static std::string wideVolume(std::int16_t width)
	{
		return Testing::niftiBytes({width, 1, 2}, 16, 32, {1, 1, 1}, std::string(static_cast<std::size_t>(width) * 2 * 4, '\0'));
	}
};

TEST_F(RenderCommand, SlicesCutThroughTheFocusedStructureOrWhereTheDataLies)
{
	// The spine's middle falls between two vertebrae; by default a slice cuts through one.
	for (const char* view : {"axial", "coronal", "sagittal"})
	{
		const Result shown = run({"render", spine, "--output", path("default.png"), "--view", view, "--size", "128x128"});
		ASSERT_EQ(shown.exitCode, 0) << shown.err;
		EXPECT_GT(litPixels("default.png"), 60u) << view;
	}
	// The first vertebra's body lies from about 92 to 116 mm up, the second's below 82 mm; the
	// focused vertebra is cut through its body.
	const std::vector<std::string> cuts[] = {{"--focus", "0"}, {"--focus", "3"}, {"--slice", "105"}, {"--slice", "87"}};
	std::vector<std::size_t> lit;
	std::vector<std::string> pictures, warnings;
	for (const std::vector<std::string>& options : cuts)
	{
		std::vector<std::string> arguments = {"render", spine, "--output", path("cut.png"), "--view", "axial", "--size", "128x128"};
		arguments.insert(arguments.end(), options.begin(), options.end());
		const Result result = run(arguments);
		ASSERT_EQ(result.exitCode, 0) << result.err;
		lit.push_back(litPixels("cut.png"));
		pictures.push_back(readFile(path("cut.png")));
		warnings.push_back(result.err);
	}
	for (std::size_t body : {0, 1, 2})
	{
		EXPECT_GT(lit[body], 60u) << body;
		EXPECT_EQ(warnings[body], "") << body;
	}
	EXPECT_NE(pictures[0], pictures[1]) << "another vertebra, another cut";
	EXPECT_LT(lit[3], lit[2] / 4) << "between two bodies little is cut";
	// A cut within the data's range that meets none of it says so, and still draws.
	EXPECT_EQ(warnings[3], "[W] App.RenderCommand: --slice 87 mm lies between the parts of the data, from -15.0 to 119.0 mm along the "
						   "axial view's axis, and meets none of them: the picture shows nothing of it\n");
	EXPECT_TRUE(has(run({"--help"}).out, "--slice mm")) << "the help names the option";
}

TEST_F(RenderCommand, ALabelMapIsCutThroughALabelNotTheGapBetweenTwo)
{
	// The four vertebral bodies of the sample label map lie apart: the middle of all of them is
	// background.
	const std::string labels = std::string(BuildPaths::dataDir) + "/labels.nii";
	const Result shown = run({"render", labels, "--output", path("labels.png"), "--view", "axial", "--size", "128x128"});
	ASSERT_EQ(shown.exitCode, 0) << shown.err;
	EXPECT_GT(litPixels("labels.png"), 60u);
	const Result between = run({"render", labels, "--output", path("between.png"), "--view", "axial", "--slice", "52"});
	EXPECT_EQ(between.exitCode, 0) << between.err;
	EXPECT_TRUE(has(between.err, "--slice 52 mm lies between the parts of the data")) << between.err;
}

TEST_F(RenderCommand, FrameChoosesTheFrameOfAnImageSet)
{
	// Three 8 x 8 x 8 frames of bytes, each a ramp along another direction.
	std::string voxels;
	for (int frame = 0; frame < 3; ++frame)
		for (int z = 0; z < 8; ++z)
			for (int y = 0; y < 8; ++y)
				for (int x = 0; x < 8; ++x)
					voxels += static_cast<char>(30 * (frame == 0 ? x : frame == 1 ? y : (x + y) % 8));
	std::string bytes = Testing::niftiBytes({8, 8, 8}, 2, 8, {1, 1, 1}, voxels);
	const std::int16_t dims = 4, frames = 3;
	std::memcpy(&bytes[40], &dims, sizeof dims);
	std::memcpy(&bytes[48], &frames, sizeof frames);
	const std::string volumes = file("frames.nii", bytes);
	std::vector<std::string> pictures;
	for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--frame", "0"}, {"--frame", "1"}, {"--frame", "2"}})
	{
		std::vector<std::string> arguments = {"render", volumes, "--output", path("frame.png"), "--view", "axial", "--size", "32x32"};
		arguments.insert(arguments.end(), options.begin(), options.end());
		const Result shown = run(arguments);
		ASSERT_EQ(shown.exitCode, 0) << shown.err;
		pictures.push_back(readFile(path("frame.png")));
	}
	EXPECT_EQ(pictures[0], pictures[1]) << "the first frame by default";
	EXPECT_NE(pictures[1], pictures[2]);
	EXPECT_NE(pictures[2], pictures[3]);
	const Result beyond = run({"render", volumes, "--output", path("beyond.png"), "--view", "axial", "--frame", "3"});
	EXPECT_EQ(beyond.exitCode, 2);
	EXPECT_TRUE(has(beyond.err, "[E] App.RenderCommand: --frame 3 is out of range: 'frames' has 3 frames\n")) << beyond.err;
	// An image of one frame has none to choose.
	const std::string ct = std::string(BuildPaths::dataDir) + "/fixed.nii";
	const Result single = run({"render", ct, "--output", path("single.png"), "--view", "axial", "--frame", "0"});
	EXPECT_EQ(single.exitCode, 2);
	EXPECT_TRUE(has(single.err, "holds no set of frames")) << single.err;
}

TEST_F(RenderCommand, RefusesSlicesItCannotCut)
{
	const std::pair<std::vector<std::string>, std::string> refused[] = {
		{{"--slice", "3"}, "--slice needs --view axial, coronal or sagittal"},
		{{"--view", "axial", "--slice", "x"}, "--slice needs a position in mm, got 'x'"},
		{{"--view", "axial", "--slice", "nan"}, "--slice needs a position in mm, got 'nan'"},
		{{"--view", "axial", "--slice", "500"}, "--slice 500 mm misses the data, which lies from "},
	};
	for (const auto& [options, message] : refused)
	{
		std::vector<std::string> arguments = {"render", spine, "--output", path("refused.png")};
		arguments.insert(arguments.end(), options.begin(), options.end());
		const Result result = run(arguments);
		EXPECT_EQ(result.exitCode, 2) << message;
		EXPECT_TRUE(has(result.err, message)) << result.err;
		EXPECT_FALSE(std::ifstream(path("refused.png")).good());
	}
}

TEST_F(RenderCommand, FailsWithTheReasonWhenNothingOrNotAllCanBeDrawn)
{
	// A radiograph is a 2D image: no handler draws it in a 3D view or a cut through a volume.
	const std::string xray = std::string(BuildPaths::dataDir) + "/xray.kvx";
	for (const char* view : {"3d", "axial"})
	{
		const Result result = run({"render", xray, "--output", path("xray.png"), "--view", view});
		EXPECT_EQ(result.exitCode, 5) << view;
		EXPECT_TRUE(has(result.err, "[E] App.RenderCommand: Nothing to render: no display handler draws the data of '" + xray + "' in the " +
			view + " view\n"))
			<< result.err;
		EXPECT_FALSE(std::ifstream(path("xray.png")).good());
	}
	// A volume wider than any texture can be is shown but cannot be drawn.
	const std::string wide = file("wide.nii", wideVolume(32767));
	const Result result = run({"render", wide, "--output", path("wide.png"), "--view", "axial", "--size", "16x16"});
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_TRUE(has(result.err, "[E] App.RenderCommand: Failed to render: the image 'wide' of 32767 x 1 x 2 voxels could not be allocated as a texture\n"))
		<< result.err;
	EXPECT_FALSE(std::ifstream(path("wide.png")).good());
}

TEST_F(RenderCommand, ADrawingThatLoggedAnErrorFailsWithItAndWritesNothing)
{
	const std::string zip = unreadableStyleArchive("liver.zip");
	const Result result = run({"render", zip, "--output", path("liver.png"), "--size", "32x32"});
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_TRUE(has(result.err, "[E] App.RenderCommand: Failed to render: Could not parse as percentage abc%\n")) << result.err;
	EXPECT_FALSE(std::ifstream(path("liver.png")).good());
}
}
}
