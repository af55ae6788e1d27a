// The forms a command line may take (values after "=", --version) and how a wrong one is
// answered: the reason, then one line saying where the usage is, never the whole usage.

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
using CommandLineForms = AppRunner;

// Shared input of these tests. The cases below count on what it holds: no set of frames, so render
// refuses --frame for it.
const std::string spine = std::string(BuildPaths::dataDir) + "/fixed.kvx";

TEST_F(CommandLineForms, ValuesMayFollowAnEqualsSign)
{
	// An option's name ends at the first "=" and --param splits the rest at the next one, so
	// "--param=text=a=b" sets text to "a=b" and keeps the later sign. With count=2 that text comes
	// out on two lines. The options stand before the algorithm's name here, so their place among
	// the words is tested too.
	const Result joined = runTest({"run", "--param=count=2", "--param=text=a=b", "Test.GenerateText", "--output=" + path("out.txt")});
	ASSERT_EQ(joined.exitCode, 0) << joined.err;
	EXPECT_EQ(readFile(path("out.txt")), "a=b\na=b\n");

	const Result rendered = run({"render", spine, "--view=axial", "--size=32x24", "--focus=1", "--output=" + path("a.png")});
	ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
	// A PNG file starts with one non-text byte followed by the letters "PNG", hence the three
	// characters from index 1. On an empty file substr would throw, which also fails the test.
	EXPECT_EQ(readFile(path("a.png")).substr(1, 3), "PNG");

	const Result version = run({"--version"});
	EXPECT_EQ(version.exitCode, 0);
	// KESTRION_VERSION has to be a string literal: the compiler joins it to its neighbours, so the
	// program and this test must be built with the same value.
	EXPECT_EQ(version.out, "kestrion " KESTRION_VERSION "\n");
	EXPECT_EQ(version.err, "");
	// The help line is matched with its column spacing, so realigning the option list means
	// changing this text as well.
	EXPECT_TRUE(has(run({"--help"}).out, "  --version                   print the program's version\n"));
}

TEST_F(CommandLineForms, AnExit2ErrorEndsWithWhereTheUsageIs)
{
	struct Case
	{
		// The words after the program's name. The runner puts each in single quotes, so an empty
		// string here reaches the program as an empty argument instead of vanishing in the shell.
		std::vector<std::string> arguments;
		std::string error;
		// The closing line, kept apart from the error because many cases share it. It names the
		// command's own help once a command is known, and the general help otherwise.
		std::string pointer;
	};
	// The underscore keeps this string from hiding the fixture's run(), which the loop below
	// calls.
	const std::string run_ = "`kestrion run --help` shows how to use run.\n";
	const std::string render = "`kestrion render --help` shows how to use render.\n";
	const std::string all = "`kestrion --help` lists the commands.\n";
	// A label map holds no collection of structures, which is what the --focus cases need to be
	// refused.
	const std::string labels = std::string(BuildPaths::dataDir) + "/labels.nii";
	// The table is built inside the test because path() depends on the folder of the running
	// fixture, and some expected messages quote those paths.
	const std::vector<Case> cases = {
		{{"run", "Anatomy;Smooth Meshes", "--output"}, "[E] App.Main: --output needs a value\n", run_},
		{{"run", "Anatomy;Smooth Meshes", "--output="}, "[E] App.Main: --output needs a value after '='\n", run_},
		// An empty word names no file, module or view either.
		{{"run", "Anatomy;Smooth Meshes", spine, "--output", ""}, "[E] App.Main: --output needs a value, got an empty argument\n", run_},
		{{"info", "--module", ""}, "[E] App.Main: --module needs a value, got an empty argument\n",
			"`kestrion info --help` shows how to use info.\n"},
		{{"render", spine, "--output", path("x.png"), "--view", ""}, "[E] App.Main: --view needs a value, got an empty argument\n", render},
		{{"run", "--param=count"}, "[E] App.Main: --param needs key=value, got 'count'\n", run_},
		{{"run", "--outptu", "x"}, "[E] App.Main: unknown option --outptu. Did you mean '--output'?\n", run_},
		// A second value would leave the first unread; --param and --click are given once per value.
		{{"render", spine, "--output", path("a.png"), "--output=" + path("b.png")},
			"[E] App.Main: --output is given twice, as '" + path("a.png") + "' and as '" + path("b.png") + "': give it once\n", render},
		{{"render", spine, "--output", path("a.png"), "--size", "10x10", "--size", "20x20"},
			"[E] App.Main: --size is given twice, as '10x10' and as '20x20': give it once\n", render},
		{{"run", "Anatomy;Anatomies Registration", "--param", "rigid=true", "--param=rigid=false", "--output", path("x.kvx")},
			"[E] App.Main: --param rigid is given twice, as 'true' and as 'false': give it once\n", run_},
		{{"list", "--verbose=yes"}, "[E] App.Main: --verbose takes no value, got '--verbose=yes'\n",
			"`kestrion list --help` shows how to use list.\n"},
		// An option the command would not read is refused, not ignored.
		{{"show", spine, "--output", path("x.kvx")}, "[E] App.Main: show does not take --output\n", "`kestrion show --help` shows how to use show.\n"},
		{{"run", "Anatomy;Smooth Meshes", spine, "--frame", "3"}, "[E] App.Main: run does not take --frame\n", run_},
		{{"render", spine, "--param", "a=b", "--output", path("x.png")}, "[E] App.Main: render does not take --param\n", render},
		{{"render", spine, "--frame", "3", "--output", path("x.png")},
			"[E] App.RenderCommand: --frame chooses a frame of a set, and '" + spine + "' holds no set of frames: leave --frame out\n", render},
		// A focus where no input holds structures would focus nothing.
		{{"render", labels, "--view", "axial", "--focus", "2", "--output", path("x.png")},
			"[E] App.RenderCommand: --focus chooses a structure of a collection, and '" + labels +
				"' holds no collection of structures: leave --focus out\n",
			render},
		{{"run", "Anatomy;Convert Label Map to Generic Anatomical Structure Collection", labels, "--focus", "0", "--output", path("x.kvx")},
			"[E] App.RunCommand: --focus chooses a structure of a collection, and the inputs hold no collection of structures: leave "
			"--focus out\n",
			run_},
		{{"snapshot", "Anatomy;Convert Label Map to Generic Anatomical Structure Collection", labels, "--focus", "0", "--output", path("x.png")},
			"[E] App.SnapshotCommand: --focus chooses a structure of a collection, and the inputs hold no collection of structures: leave "
			"--focus out\n",
			"`kestrion snapshot --help` shows how to use snapshot.\n"},
		// Only the views take a size: the panel's picture has the panel's own.
		{{"snapshot", "Anatomy;Smooth Meshes", spine, "--size", "64x64", "--output", path("x.png")},
			"[E] App.SnapshotCommand: --size sets the size of the views that --views saves, and no --views was given: give --views or "
			"leave --size out\n",
			"`kestrion snapshot --help` shows how to use snapshot.\n"},
		{{"list", "--param", "registrationMethod=2"},
			"[E] App.ListCommand: --param sets what an algorithm's listing shows, and no algorithm was named: name one or leave --param "
			"out\n",
			"`kestrion list --help` shows how to use list.\n"},
		// Nor can a listing that shows no parameters apply them.
		{{"list", "Test.NeedsText", "--param", "repeat=2", "--module", BuildPaths::testPlugin},
			"[E] App.AlgorithmLookup: --param sets what an algorithm's listing shows, and Test.NeedsText shows its parameters only "
			"once it has its input data: leave --param out\n",
			"`kestrion list --help` shows how to use list.\n"},
		{{"run", "Test.NeedsText", "--help", "--param", "repeat=2", "--module", BuildPaths::testPlugin},
			"[E] App.AlgorithmLookup: --param sets what an algorithm's listing shows, and Test.NeedsText shows its parameters only "
			"once it has its input data: leave --param out\n",
			run_},
		{{"run"}, "[E] App.RunCommand: run needs an algorithm identifier or menu path\n", run_},
		{{"--output", "x", "--verbose"}, "[E] App.Main: No command given\n", all},
		{{"--outptu"}, "[E] App.Main: unknown option --outptu. Did you mean '--output'?\n", all},
		{{"lst"}, "[E] App.Main: Unknown command: lst. Did you mean 'list'?\n", all},
	};
	for (const Case& c : cases)
	{
		// Plain run() is used, so a case that needs the test plug-in has to name it with --module
		// among its own arguments.
		const Result r = run(c.arguments);
		// Every case fails at the same lines below, so the trace adds the arguments to tell which
		// one it was.
		SCOPED_TRACE(::testing::PrintToString(c.arguments));
		EXPECT_EQ(r.exitCode, 2);
		// The whole error stream is compared, not searched: a further log line, or the usage
		// printed after the pointer, fails the case.
		EXPECT_EQ(r.err, c.error + c.pointer);
		EXPECT_EQ(r.out, "");
	}
	// Many refused cases name these two files as output. One check after the loop is enough, since
	// nothing removes files between the runs.
	EXPECT_FALSE(std::filesystem::exists(path("x.png")));
	EXPECT_FALSE(std::filesystem::exists(path("x.kvx")));
}

TEST_F(CommandLineForms, AMisreadAlgorithmNameSaysWhy)
{
	// An unquoted menu path reaches the program cut at its first ';'.
	const Result cut = run({"run", "Anatomy"});
	// A name that finds no algorithm exits with 4, not 2, and its message points to `kestrion
	// list` instead of the usage.
	EXPECT_EQ(cut.exitCode, 4);
	EXPECT_EQ(cut.err, "[E] App.AlgorithmLookup: Unknown algorithm 'Anatomy': it is the start of a menu path, such as "
					   "\"Anatomy;Convert Anatomical Structure to Label Map\". Quote a menu path: unquoted, the shell ends the command at "
					   "';'. `kestrion list` shows every algorithm.\n");
	// The same answer comes from list and for a path cut at a deeper level: "IO;Anatomy" is
	// completed to "IO;Anatomy;ASC File".
	EXPECT_TRUE(has(run({"list", "IO;Anatomy"}).err, "Unknown algorithm 'IO;Anatomy': it is the start of a menu path, such as "
														 "\"IO;Anatomy;ASC File\"."));

	// snapshot finds algorithms and settings as run does, and its error comes first.
	const Result shot = run({"snapshot", "Anatomy;Inspect Style Sheet", spine, "--output", path("p.png")});
	// "Anatomy;Inspect Style Sheet" is also the beginning of a longer name, but it stops inside a
	// level instead of at a ';', so it is answered as a misspelling with the nearest name.
	EXPECT_EQ(shot.exitCode, 4);
	EXPECT_EQ(shot.err, "[E] App.AlgorithmLookup: Unknown algorithm 'Anatomy;Inspect Style Sheet'. Did you mean 'Anatomy;Inspect Style "
						"Sheets'? `kestrion list` shows every algorithm.\n");
	const Result setting = run({"snapshot", "Anatomy;Smooth Meshes", spine, "--param", "smoothnig=3", "--output", path("p.png")});
	// Here the algorithm is found and the setting is not; the exit status is the same as for an
	// unknown algorithm.
	EXPECT_EQ(setting.exitCode, 4);
	// Searching backwards from position 0 can match only at the very start, so this tests how the
	// message begins and leaves the rest of it free to change.
	EXPECT_EQ(setting.err.rfind("[E] App.AlgorithmSettings: Unknown parameter 'smoothnig' for algorithm Anatomy;Smooth Meshes. Did you mean "
								"'smoothing'?",
				  0),
		0u)
		<< setting.err;
	// Both snapshot runs name this file, so one check shows that neither wrote a picture before
	// failing.
	EXPECT_FALSE(std::filesystem::exists(path("p.png")));
}
}
}
