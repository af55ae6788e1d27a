// kestrion snapshot as a person uses it: what it shows, what it presses and what it says it wrote.
#include "tests/host/app/AppRunner.h"
#include "tests/host/app/PicturePixels.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion
{
namespace
{
using Snapshot = AppRunner;
}

TEST_F(Snapshot, EachViewShowsTheDataWithItsNameAndTheWayThePatientLies)
{
	const std::string data = BuildPaths::dataDir;
	// The spine alone: a cut through the volume beside the 3D view. The middle of the spine's box
	// falls between two vertebrae; the cut goes where render makes it, through a body.
	const Result shot = run({"snapshot", "Anatomy;Anatomical Structures", data + "/fixed.kvx", "--size", "128x128", "--output",
		path("panel.png"), "--views", path("views.png")});
	ASSERT_EQ(shot.exitCode, 0) << shot.err;
	EXPECT_TRUE(has(shot.out, "Wrote " + path("panel.png"))) << shot.out;
	EXPECT_TRUE(has(shot.out, "Wrote " + path("views.png"))) << shot.out;
	// With a radiograph: its plane fills the 2D pane.
	const Result xray = run({"snapshot", "Anatomy;Project Anatomical Structures", data + "/fixed.kvx", data + "/xray.kvx", "--size",
		"128x128", "--output", path("xpanel.png"), "--views", path("xviews.png")});
	ASSERT_EQ(xray.exitCode, 0) << xray.err;
	for (const char* file : {"views.png", "xviews.png"})
	{
		SCOPED_TRACE(file);
		const QImage views(QString::fromStdString(path(file)));
		ASSERT_EQ(views.size(), QSize(256, 128));
		for (const QRect& pane : {QRect(0, 0, 128, 128), QRect(128, 0, 128, 128)})
		{
			EXPECT_GT(Testing::litPixels(views, pane), 60) << "every view shows the spine, x " << pane.left();
			EXPECT_GT(Testing::overlayPixels(views, QRect(pane.topLeft(), QSize(pane.width(), 12))), 10) << "and its name";
		}
	}
}

TEST_F(Snapshot, ClickPressesTheButtonAPersonSees)
{
	const std::string data = BuildPaths::dataDir;
	// The registration panel hides its base panel's "Compute" and shows its own, which enables
	// "Reset" again: a press of the hidden one would leave "Reset" disabled.
	const Result twice = run({"snapshot", "Anatomy;Anatomies Registration", data + "/fixed.kvx", data + "/moving.kvx", "--param",
		"registrationMethod=None", "--click", "Reset", "--click", "Compute", "--click", "Reset", "--output", path("panel.png")});
	EXPECT_EQ(twice.exitCode, 0) << twice.err;
}

TEST_F(Snapshot, AClickThatClosesThePanelEndsTheSnapshotWithTheReasonAndWritesNothing)
{
	// The test plug-in's panel of the text generator closes itself on "Close Panel".
	const std::pair<std::vector<std::string>, std::string> closing[] = {
		{{"--click", "Close Panel"}, "[E] App.SnapshotCommand: Pressing 'Close Panel' closed the panel: there is no panel left to picture\n"},
		{{"--click", "Close Panel", "--click", "Compute"},
			"[E] App.SnapshotCommand: Pressing 'Close Panel' closed the panel: no button is left to press for 'Compute'\n"},
	};
	for (const auto& [clicks, error] : closing)
	{
		std::vector<std::string> words = {"snapshot", "Test;Generate Text", "--output", path("panel.png")};
		words.insert(words.end(), clicks.begin(), clicks.end());
		const Result closed = runTest(words);
		EXPECT_EQ(closed.exitCode, 2) << error;
		EXPECT_TRUE(has(closed.err, error)) << closed.err;
		EXPECT_EQ(closed.out, "");
		EXPECT_FALSE(std::filesystem::exists(path("panel.png")));
	}
	// Left open, the panel is pictured.
	const Result open = runTest({"snapshot", "Test;Generate Text", "--output", path("panel.png"), "--click", "Compute"});
	EXPECT_EQ(open.exitCode, 0) << open.err;
	EXPECT_TRUE(std::filesystem::exists(path("panel.png")));
}

TEST_F(Snapshot, ThePanelIsDrawnOffscreenWhateverPlatformTheEnvironmentNames)
{
	// A desktop session's platform without its display: Qt aborts a program that opens it.
	const std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " + quoted(BuildPaths::program) + " snapshot " +
		quoted("Anatomy;Anatomical Structures") + " " + quoted(std::string(BuildPaths::dataDir) + "/fixed.kvx") + " --output " +
		quoted(path("panel.png"));
	const Result shot = runLine(line);
	EXPECT_EQ(shot.exitCode, 0) << shot.err;
	EXPECT_EQ(shot.out, "Wrote " + path("panel.png") + ": the controller of Anatomy;Anatomical Structures\n");
	EXPECT_TRUE(std::filesystem::exists(path("panel.png")));
}

TEST_F(Snapshot, AnErrorLoggedWhileShowingOrPressingFailsTheSnapshotAndWritesNothing)
{
	const std::string data = BuildPaths::dataDir;
	const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
		// A grid spacing no memory holds: the registration Compute starts fails for every vertebra.
		{{"Anatomy;Anatomies Registration", data + "/fixed.kvx", data + "/moving.kvx", "--param", "registrationMethod=Deformable Mesh",
			 "--param", "methods/1/spacingMultiplier=1e-300", "--click", "Compute"},
			"[E] App.SnapshotCommand: Pressing 'Compute' logged an error: Failed to initialize mesh registration: "},
		// The views draw a collection whose style they cannot read.
		{{"Anatomy;Anatomical Structures", unreadableStyleArchive("liver.zip")},
			"[E] App.SnapshotCommand: Showing the data and the panel logged an error: Could not parse as percentage abc%\n"},
	};
	for (const auto& [arguments, said] : cases)
	{
		SCOPED_TRACE(arguments.front());
		std::vector<std::string> words = {"snapshot"};
		words.insert(words.end(), arguments.begin(), arguments.end());
		words.insert(words.end(), {"--size", "32x32", "--output", path("panel.png"), "--views", path("views.png")});
		const Result failed = run(words);
		EXPECT_EQ(failed.exitCode, 1);
		EXPECT_TRUE(has(failed.err, said)) << failed.err;
		EXPECT_EQ(failed.out, "");
		EXPECT_FALSE(std::filesystem::exists(path("panel.png")));
		EXPECT_FALSE(std::filesystem::exists(path("views.png")));
	}
}

TEST_F(Snapshot, AViewThatCannotDrawAPartFailsTheSnapshotAsItFailsRender)
{
	// The test plug-in's text fails to draw as an object does that finds no memory for a copy of
	// its data: the view names it, and nobody logs it.
	ASSERT_EQ(runTest({"run", "Test;Generate Text", "--param", "text=no memory to draw", "--output", path("text.kvx")}).exitCode, 0);
	const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
		{{"render", path("text.kvx"), "--size", "32x32", "--output", path("views.png")}, "App.RenderCommand"},
		{{"snapshot", "Test;Needs Text", path("text.kvx"), "--size", "32x32", "--output", path("panel.png"), "--views", path("views.png")},
			"App.SnapshotCommand"},
	};
	for (const auto& [words, category] : commands)
	{
		SCOPED_TRACE(words.front());
		const Result failed = runTest(words);
		EXPECT_EQ(failed.exitCode, 1);
		EXPECT_TRUE(has(failed.err, "[E] " + category + ": Failed to render: a text could not be drawn: there is no memory for a copy of its data\n"))
			<< failed.err;
		EXPECT_EQ(failed.out, "");
		EXPECT_FALSE(std::filesystem::exists(path("panel.png")));
		EXPECT_FALSE(std::filesystem::exists(path("views.png")));
	}
}

TEST_F(Snapshot, InputsTheAlgorithmWouldLeaveAsideAreRefusedAsRunRefusesThem)
{
	const std::string data = BuildPaths::dataDir;
	// A registration takes two collections: the panel of a third would show a registration that
	// never looks at it.
	const Result shot = run({"snapshot", "Anatomy;Anatomies Registration", data + "/fixed.kvx", data + "/moving.kvx",
		data + "/moving.kvx", "--output", path("panel.png")});
	EXPECT_EQ(shot.exitCode, 5);
	EXPECT_TRUE(has(shot.err, "[E] App.SnapshotCommand: Algorithm Anatomy;Anatomies Registration would leave 1 of the inputs aside: it takes "))
		<< shot.err;
	EXPECT_EQ(shot.out, "");
	EXPECT_FALSE(std::filesystem::exists(path("panel.png")));
}

TEST_F(Snapshot, ViewsThatShowNoneOfTheDataAreRefusedAsRenderRefusesThem)
{
	const std::string data = BuildPaths::dataDir;
	// A collection without structures: neither view draws anything of it.
	ASSERT_EQ(run({"run", "Anatomy;Clear Structures", data + "/fixed.kvx", "--output", path("empty.kvx")}).exitCode, 0);
	const std::vector<std::string> panel = {"snapshot", "Anatomy;Smooth Meshes", path("empty.kvx"), "--output", path("panel.png")};
	std::vector<std::string> withViews = panel;
	withViews.insert(withViews.end(), {"--views", path("views.png")});
	const Result shot = run(withViews);
	EXPECT_EQ(shot.exitCode, 5);
	EXPECT_EQ(shot.err, "[E] App.SnapshotCommand: Nothing to show in the views: no display handler draws the inputs in the 2D or the 3D "
						"view; leave --views out to save the panel alone\n");
	EXPECT_EQ(shot.out, "");
	EXPECT_FALSE(std::filesystem::exists(path("panel.png")));
	EXPECT_FALSE(std::filesystem::exists(path("views.png")));
	// The panel alone shows what there is to show.
	const Result alone = run(panel);
	EXPECT_EQ(alone.exitCode, 0) << alone.err;
	EXPECT_TRUE(std::filesystem::exists(path("panel.png")));
}

TEST_F(Snapshot, PicturesThatCannotAllBeWrittenReplaceNone)
{
	const std::string data = BuildPaths::dataDir;
	// A file size limit the small panel passes and the two large views do not; whether the shell
	// ignores the signal such a write raises or leaves it to end the program, the write fails.
	const std::vector<std::string> words = {"snapshot", "Anatomy;Smooth Meshes", data + "/fixed.kvx", "--size", "1024x1024", "--output",
		path("panel.png"), "--views", path("views.png")};
	std::string line = quoted(BuildPaths::program);
	for (const std::string& word : words)
		line += " " + quoted(word);
	for (const char* signal : {"trap '' XFSZ; ", ""})
	{
		SCOPED_TRACE(signal);
		const std::string earlier = file("panel.png", "earlier panel");
		const Result limited = runLine(std::string(signal) + "ulimit -f 20; " + line);
		EXPECT_EQ(limited.exitCode, 6);
		EXPECT_TRUE(has(limited.err, "[E] Lib.PngFile: Failed to write the picture to '" + path("views.png") + "': File too large\n")) << limited.err;
		EXPECT_TRUE(readFile(earlier) == "earlier panel") << "the earlier panel was replaced";
		EXPECT_FALSE(std::filesystem::exists(path("views.png")));
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.path().string()), std::filesystem::directory_iterator()), 3) << "the panel, and what the program printed";
	}
}
}
