// Runs the `kestrion` program as a user would, on the anatomy module and on the test-only
// plug-in.

#include "host/lib/image/ExplicitIntensityMask.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/NiftiFile.h"
#include "tests/host/app/AppRunner.h"
#include "tests/support/ZipBytes.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
using namespace Testing;
using KestrionApp = AppRunner;

// The tests start the program and judge a run by its exit code, its standard output and its
// standard error, along with the files it leaves. `run` uses the anatomy module, while `runTest`
// uses the test-only plug-in whose algorithms generate text, fail or throw on request. ASSERT
// guards a step that later lines depend on, mostly a run's exit code, and EXPECT checks the
// wording. Later runs in a test often read files that earlier ones saved, so their order matters.
TEST_F(KestrionApp, InfoAndListOnTheModuleNextToTheProgram)
{
	const Result help = run({"--help"});
	EXPECT_EQ(help.exitCode, 0);
	EXPECT_TRUE(has(help.out, "run <id|menu path>"));

	// For users: what the module is and offers; the descriptor's raw words only with --verbose.
	const Result info = run({"info"});
	// A failed run ends the test here, since the text checks below would only add noise. Standard
	// error is streamed in because it holds the program's own reason.
	ASSERT_EQ(info.exitCode, 0) << info.err;
	EXPECT_TRUE(has(info.out, "Kestrion.Anatomy: Plugin for working structured representations of anatomical structures.\n")) << info.out;
	// Both facts come from the descriptor checked further down: `pluginversion=` is empty there,
	// hence "not given", and `hostversion=4.4.6` gives the host version.
	EXPECT_TRUE(has(info.out, "Version: not given, for host version 4.4.6\n")) << info.out;
	// These counts are exact, so registering one more item of a kind in the module means changing
	// this line, and for display handlers and file blocks the list checks too.
	EXPECT_TRUE(has(info.out, "Offers: algorithms 19, data components 4, display handlers 2, file blocks 6, registration methods 8\n"))
		<< info.out;
	// The absence checks pair with the verbose run below, which must print the same words. Without
	// that pair, a renamed label would let them pass for nothing.
	EXPECT_FALSE(has(info.out, "MAGIC")) << info.out;
	EXPECT_FALSE(has(info.out, "words")) << info.out;
	const Result verbose = run({"info", "--verbose"});
	ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
	EXPECT_TRUE(has(verbose.out,
		"Descriptor: __KESTRION_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=MSC_VER:1929,IDL:0|pluginversion=\n"));
	EXPECT_TRUE(has(verbose.out, "  words: 42 25\n"));

	const Result list = run({"list"});
	ASSERT_EQ(list.exitCode, 0) << list.err;
	// The line break on each side makes this a match on a whole row, so a longer name that merely
	// starts with this one does not count.
	EXPECT_TRUE(has(list.out, "\n  ASCDisplayOptions\n"));
	EXPECT_TRUE(has(list.out, "\n  LabelDataComponent\n"));
	EXPECT_TRUE(has(list.out, "\n  ASCSetDisplayOptions\n"));
	EXPECT_TRUE(has(list.out, "\n  XRayProjection\n"));
	// Heading, count and both rows sit in one string, which pins their order and leaves no room
	// for a third handler.
	EXPECT_TRUE(has(list.out, "Display handlers (2):\n  Kestrion.AnatomyPlugin.ASCSetDisplayHandler\n"
							  "  Kestrion.AnatomyPlugin.GenericASCDisplayHandler\n"));
	EXPECT_TRUE(has(list.out, "  Anatomy.AnatomyPluginApplyASCDeformation  Anatomy;Apply Anatomies Deformation\n"));
	// The search text stops at the bracket, so each section has to be there but its count stays
	// free.
	for (const char* section : {"Algorithms (", "Display handlers (", "File blocks (", "Registration methods ("})
		EXPECT_TRUE(has(list.out, section)) << section;
	EXPECT_EQ(list.err, "");
}

TEST_F(KestrionApp, ListsWhatAPluginRegistered)
{
	const Result list = runTest({"list"});
	ASSERT_EQ(list.exitCode, 0) << list.err;
	// One string holds the count, the order and both names of every algorithm.
	// `Test.ThrowOnCreate` appears like the rest, so an algorithm that cannot be created must not
	// break the listing. Only the file algorithm carries the `[IO]` mark.
	EXPECT_TRUE(has(list.out, "Algorithms (6):\n"
							  "  Test.GenerateText  Test;Generate Text\n"
							  "  Test.AlwaysFail  Test;Always Fail\n"
							  "  Test.ErrorThenSuccess  Test;Error Then Success\n"
							  "  Test.ThrowOnCreate  Test;Throw On Create\n"
							  "  Test.NeedsText  Test;Needs Text\n"
							  "  Test.TextFile  IO;Test;Text File  [IO]\n"));
	EXPECT_TRUE(has(list.out, "Display handlers (1):\n  Test.TextDisplayHandler\n"));
	EXPECT_TRUE(has(list.out, "Test listing (2):\n  one\n  two\n"));
}

TEST_F(KestrionApp, RunsAlgorithmsByIdOrMenuPath)
{
	// The identifier and the menu path must lead to the same algorithm, so both passes share one
	// set of expected texts.
	for (const char* name : {"Test.GenerateText", "Test;Generate Text"})
	{
		const Result r = runTest({"run", name, "--param", "count=2", "--param", "text=hi"});
		ASSERT_EQ(r.exitCode, 0) << r.err;
		// Compared whole: `count=2` gives two numbered outputs, and the closing note tells the
		// user that nothing was kept. An extra line on standard output would fail here.
		EXPECT_EQ(r.out, "Output 1: Text: hi\nOutput 2: Text: hi\nNothing was saved: --output <file> saves what a run leaves.\n");
		// Progress belongs on standard error, which leaves standard output to the results alone.
		EXPECT_TRUE(has(r.err, "[progress] Generating text: started\n"));
		EXPECT_TRUE(has(r.err, "[progress] Generating text: done\n"));
	}
	// Written through the IO algorithm that accepts the output.
	const Result written = runTest({"run", "Test.GenerateText", "--param", "count=2", "--param", "text=hi", "--output", path("out.txt")});
	// The file has one line for each object, so `count=2` with `hi` gives `hi` twice, and the note
	// about unsaved results gives way to a "Wrote" line with the object count.
	ASSERT_EQ(written.exitCode, 0) << written.err;
	EXPECT_EQ(readFile(path("out.txt")), "hi\nhi\n");
	EXPECT_EQ(written.out, "Output 1: Text: hi\nOutput 2: Text: hi\nWrote " + path("out.txt") + ": 2 data objects\n");
	// Progress notes are logged by default, as the help text says.
	EXPECT_TRUE(has(written.err, "[progress] Generating text: done\n")) << written.err;
	EXPECT_TRUE(has(run({"--help"}).out, "by default progress notes, warnings\n                              and errors are logged"));

	// An IO algorithm without --output imports its input.
	const Result imported = runTest({"run", "IO;Test;Text File", file("in.txt", "a\nb\n")});
	// The input `a`, `b` with a closing line break gives exactly two texts; the final break must
	// not produce an empty third one.
	ASSERT_EQ(imported.exitCode, 0) << imported.err;
	EXPECT_EQ(imported.out, "Output 1: Text: a\nOutput 2: Text: b\nNothing was saved: --output <file> saves what a run leaves.\n");
}

// The table fixes what each exit status means to a script: 1 when the algorithm itself fails, 2
// for a malformed command line, 4 for an unknown algorithm or a bad parameter, 5 for input that
// cannot be read or an algorithm that cannot be created, and 6 when there is no output to write.
// Status 3, for modules, has its own test.
TEST_F(KestrionApp, ClearErrorsAndExitStatuses)
{
	// This file exists but no reader takes it, which keeps "no reader for this kind of file" apart
	// from "no such file or folder" for the absent path.
	const std::string existing = file("data.bin", "not a data file");
	struct Case
	{
		std::vector<std::string> arguments;
		int exitCode;
		// Searched for as a part of standard error, so other log lines around it are allowed.
		std::string error;
	};
	// Near misses get a suggestion and distant names do not: `GenerateTxt` leads to `GenerateText`
	// and `cuont` to `count`, while `Nope` and `size` get none. A menu path with a space is quoted
	// in the suggested command so that it can be pasted into a shell. `Test.AlwaysFail` appears
	// twice because one entry checks one message, and its run must log two.
	const std::vector<Case> cases = {
		{{"run", "Test.Nope"}, 4, "[E] App.AlgorithmLookup: Unknown algorithm 'Test.Nope'. `kestrion list` shows every algorithm.\n"},
		{{"run", "Test.GenerateTxt"}, 4,
			"[E] App.AlgorithmLookup: Unknown algorithm 'Test.GenerateTxt'. Did you mean 'Test.GenerateText'? `kestrion list` shows every "
			"algorithm.\n"},
		{{"run", "generate text"}, 4, "Did you mean 'Test;Generate Text'?"},
		{{"list", "Test;Always Fial"}, 4, "Did you mean 'Test;Always Fail'?"},
		{{"run", "Test.GenerateText", "--param", "size=3"}, 4,
			"[E] App.AlgorithmSettings: Unknown parameter 'size' for algorithm Test.GenerateText. `kestrion list Test.GenerateText` lists "
			"its parameters.\n"},
		{{"run", "Test;Generate Text", "--param", "cuont=3"}, 4,
			"[E] App.AlgorithmSettings: Unknown parameter 'cuont' for algorithm Test;Generate Text. Did you mean 'count'? `kestrion list "
			"\"Test;Generate Text\"` lists its parameters.\n"},
		{{"run", "Test.GenerateText", "--param", "count=many"}, 4,
			"[E] App.AlgorithmSettings: Cannot set count of Test.GenerateText to 'many': it takes a value of type integer\n"},
		{{"run", "Test.GenerateText", existing}, 5, "[E] App.DataFiles: Cannot read input " + existing + ": no reader for this kind of file\n"},
		{{"run", "Test.GenerateText", path("absent")}, 5, "[E] App.DataFiles: Cannot read input " + path("absent") + ": no such file or folder\n"},
		{{"run", "Test.ThrowOnCreate"}, 5, "[E] Cannot create algorithm Test;Throw On Create: refused by the test\n"},
		{{"run", "Test.AlwaysFail"}, 1, "[E] Test.AlwaysFail: Error: this algorithm always fails\n"},
		{{"run", "Test.AlwaysFail"}, 1, "[E] App.RunCommand: Algorithm Test.AlwaysFail failed (status 1)\n"},
		{{"run", "Test.GenerateText", "--param", "count=-1"}, 1, "[E] Test.GenerateText: Error: count must not be negative\n"},
		{{"run", "Test.GenerateText", "--param", "count=0", "--output", path("x")}, 6,
			"[E] App.RunCommand: Algorithm Test.GenerateText gave no output to write to " + path("x") + "\n"},
		// An import reads its input itself, and a missing one is refused as any other input is.
		{{"run", "IO;Test;Text File", path("absent")}, 5, "[E] App.DataFiles: Cannot read input " + path("absent") + ": no such file or folder\n"},
		{{"run", "Test.GenerateText", "--param", "count"}, 2, "[E] App.Main: --param needs key=value, got 'count'\n"},
		{{"run"}, 2, "[E] App.RunCommand: run needs an algorithm identifier or menu path\n"},
		{{"frobnicate"}, 2, "[E] App.Main: Unknown command: frobnicate\n"},
		{{"lst"}, 2, "[E] App.Main: Unknown command: lst. Did you mean 'list'?\n"},
		{{"--verbose"}, 2, "[E] App.Main: No command given\n"},
		{{"info", "extra"}, 2, "[E] App.CommandLine: info takes no arguments, got 'extra'\n"},
		{{"list", "--verbose", "a", "b"}, 2, "[E] App.ListCommand: list takes at most one algorithm, got 'b' as well\n"},
	};
	for (const Case& c : cases)
	{
		const Result r = runTest(c.arguments);
		// The trace covers the checks that follow in this pass, so a failure names the arguments
		// of its case.
		SCOPED_TRACE(::testing::PrintToString(c.arguments));
		EXPECT_EQ(r.exitCode, c.exitCode);
		EXPECT_TRUE(has(r.err, c.error)) << r.err;
	}
}

// A module can be refused at several stages, all with exit code 3: the path is absent, it is a
// folder, the file is not a library, or the library's descriptor is wrong. The messages tell these
// apart.
TEST_F(KestrionApp, RefusesMissingAndBadModules)
{
	const Result missing = run({"info", "--module", path("libNothing.so")});
	EXPECT_EQ(missing.exitCode, 3);
	// Compared whole rather than searched, so a second error line for the same cause would fail.
	EXPECT_EQ(missing.err, "[E] App.ModuleLoading: Module not found: " + path("libNothing.so") + "\n");

	// Unlike the fake library below, this file gets as far as having its descriptor text read, and
	// is refused for how that text begins.
	const Result bad = run({"list", "--module", BuildPaths::testPluginBadPrefix});
	EXPECT_EQ(bad.exitCode, 3);
	EXPECT_EQ(bad.err, "[E] Lib.PluginLoader: Cannot load plug-in " + std::string(BuildPaths::testPluginBadPrefix) +
						   ": the descriptor text does not begin with \"__KESTRION_PLUGIN_V2_MAGIC_STRING__|\"\n");
	// The refusal has to come before any listing is printed, or a script could take half a list
	// for a result.
	EXPECT_EQ(bad.out, "");

	// The path exists, so the "not found" check lets it through and the refusal has to come from
	// looking at the content.
	const Result notAPlugin = run({"info", "--module", file("libFake.so", "not a library")});
	EXPECT_EQ(notAPlugin.exitCode, 3);
	EXPECT_EQ(notAPlugin.err, "[E] Lib.PluginLoader: Cannot load plug-in " + path("libFake.so") + ": the file is not an ELF shared object\n");

	// A folder exists too, yet it gets its own message instead of the one about a file that is not
	// a library.
	const Result folder = run({"info", "--module", m_folder.path().string()});
	EXPECT_EQ(folder.exitCode, 3);
	EXPECT_EQ(folder.err, "[E] App.ModuleLoading: Module path is a folder, not a library: " + m_folder.path().string() + "\n");
}

TEST_F(KestrionApp, WithoutItsOwnFolderKnownTheProgramLoadsNoModuleFromTheFolderItRunsIn)
{
	// Without /proc the program cannot tell its own folder; a library of the module's name in the
	// folder it runs in may be anyone's.
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "a sanitizer reads /proc itself, so its program fails without it";
#endif
	// A trial run with the same mount and a command that does nothing. Where the system forbids
	// it, the test is skipped, so a refusal by the system is not taken for one by the program. The
	// mount lives only in the namespace `unshare` creates and leaves the machine's own /proc in
	// place.
	if (std::system("unshare -m sh -c 'mount -t tmpfs none /proc' >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "no mount namespace to run the program without /proc";
	// The bait: a real plug-in under the module's name. If the program fell back to picking it up,
	// the "not found" message expected below would not appear.
	std::filesystem::copy_file(BuildPaths::testPlugin, path("libAnatomyPlugin.so"));
	// `&&` keeps the program from starting with /proc still there, and `exec` puts it in the
	// shell's place so that the exit code is its own. The path is quoted once for the inner shell,
	// and the whole command again for the outer one.
	const Result r = runLine("unshare -m sh -c " + quoted("mount -t tmpfs none /proc && exec " + quoted(BuildPaths::program) + " info"));
	EXPECT_EQ(r.exitCode, 3);
	EXPECT_EQ(r.err,
		"[E] App.ModuleLoading: Module not found: this program cannot tell its own folder (/proc/self/exe cannot be read); "
		"--module names the module library\n");
	EXPECT_EQ(r.out, "");
}

TEST_F(KestrionApp, RefusesATruncatedModuleBeforeLoadingIt)
{
	// The dynamic loader maps segments beyond the end of a cut file and dies of a bus error on
	// the first page it touches there.
	const std::string program = BuildPaths::program;
	// The module lies beside the program, so its folder is the program's path up to the last
	// slash: `/a/b/kestrion` gives `/a/b`.
	std::ifstream module(program.substr(0, program.rfind('/')) + "/libAnatomyPlugin.so", std::ios::binary);
	// The first 1 << 20 = 1048576 bytes keep the start of the library intact, so it still passes
	// as an ELF file and only its length is wrong. A module shorter than this makes the read fail,
	// and the assertion below reports it.
	std::string head(1 << 20, '\0');
	ASSERT_TRUE(module.read(head.data(), static_cast<std::streamsize>(head.size())));
	const std::string cut = file("libCut.so", head);
	const Result r = run({"info", "--module", cut});
	EXPECT_EQ(r.exitCode, 3);
	// The text ends before the segment's number, which depends on how the module was linked.
	EXPECT_TRUE(has(r.err, "[E] Lib.PluginLoader: Cannot load plug-in " + cut + ": the file is damaged or truncated: segment ")) << r.err;
	EXPECT_EQ(r.out, "");
}

TEST_F(KestrionApp, ShowsTheContentOfADataFile)
{
	// A stored file with collections and a set of them; the blocks of text below are tied to its
	// content.
	const std::string fixture = std::string(BuildPaths::fixturesDir) + "/io/collection.kvx";
	const Result shown = run({"show", fixture});
	ASSERT_EQ(shown.exitCode, 0) << shown.err;
	EXPECT_EQ(shown.err, "");
	// Each entry spans whole lines with their indentation, so it checks nesting and order as well
	// as the values. The entries are searched for separately, and what the program prints between
	// them is left open.
	for (const char* line : {
			 "AnatomicalStructureCollection with 2 anatomical structures\n"
			 "  Collection GenericASC (kestrion.GenericASC)\n"
			 "    Keypoints Kestrion.Position: (9, 9, 9)\n"
			 "  Structure 0 Kestrion.Liver (kestrion.GenericAnatomicalStructure)\n"
			 "    Keypoints Kestrion.Liver.Top: (1, 2, 3) {\"confidence\":0.75}\n"
			 "    Splines Kestrion.Spine: 2 control points\n"
			 "    Meshes Kestrion.Liver: 3 vertices, 1 faces\n"
			 "    Graphs Kestrion.Aorta: 2 nodes, 1 edges\n",
			 // A set shows its collections below it.
			 "Anatomical structure collection set with 2 items\n  AnatomicalStructureCollection with 2 anatomical structures\n",
			 "  AnatomicalStructureCollection with 0 anatomical structures\n"})
		EXPECT_TRUE(has(shown.out, line)) << line << "\n---\n" << shown.out;

	const Result blocks = run({"list"});
	EXPECT_TRUE(has(blocks.out, "File blocks (6):\n  10  Mesh (built-in, version 1)\n")) << blocks.out;
	EXPECT_TRUE(has(blocks.out, "  626004, 624004  GenericASC (version 0)\n  628004  ASCSet (version 0)\n")) << blocks.out;

	// A damaged copy is refused with the reason.
	std::ifstream in(fixture, std::ios::binary);
	// Stream buffer iterators take the bytes as they are, without skipping white space. The
	// brackets around the first argument keep the line from being read as a function declaration.
	std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// Flipping the lowest bit always changes the byte, whatever it was: 0x41 becomes 0x40 and 0x40
	// becomes 0x41. The length stays the same, so the file cannot be refused for being short.
	bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
	const std::string damaged = file("damaged.kvx", bytes);
	const Result refused = run({"show", damaged});
	EXPECT_EQ(refused.exitCode, 5);
	// The message is matched up to "block ", so the fixture can change without fixing which block
	// the middle byte falls in.
	EXPECT_TRUE(has(refused.err, "[E] Lib.KestrionFile: Cannot read the data file " + damaged + ": block ")) << refused.err;
	// Nothing may be shown from a damaged file, not even the part before the damage.
	EXPECT_EQ(refused.out, "");
}

TEST_F(KestrionApp, ShowsTheMasksOfImageFrames)
{
	SharedImageSet images;
	images.setName("ct");
	// Two frames of 4 x 4 x 2 = 32 voxels, of which only the second gets a mask.
	for (int i = 0; i < 2; ++i)
		images.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, 4, 4, 2)));
	auto maskImage = std::make_unique<SharedImage>(ImageDescriptor(PixelType::Float, 2, 2, 2));
	// The cast to a reference throws if the pixel type is not the one asked for, so a mismatch
	// fails the test at once instead of writing through the wrong type.
	auto& values = dynamic_cast<TypedImage<float>&>(*maskImage->mem());
	for (std::uint64_t i = 0; i < values.size(); ++i)
		values[i] = 1.0f;
	// The mask is built against the same frame it is attached to below. It takes over the mask
	// image, so `maskImage` is empty after this line.
	auto mask = std::make_shared<ExplicitIntensityMask>(*images.get(1), std::move(maskImage));
	// Every mask voxel is 1.0, exactly the upper bound, so the count expected below also needs the
	// range to include its end.
	mask->setIntensityRange(0.5f, 1.0f);
	images.setMask(mask, 1);
	ASSERT_TRUE(KestrionFile(path("masked.kvx")).save(DataList{&images}));
	const Result shown = run({"show", path("masked.kvx")});
	ASSERT_EQ(shown.exitCode, 0) << shown.err;
	// The mask image has 2 x 2 x 2 = 8 voxels, all within the range, against 4 x 4 x 2 = 32 in the
	// frame, hence "8 of 32".
	EXPECT_TRUE(has(shown.out, "image set \"ct\"\n  frame 1: explicit intensity mask [0.5, 1]: 2 x 2 x 2 image of 1 x 1 x 1 mm, 8 of 32 voxels pass\n"))
		<< shown.out;
	// A frame without a mask gets no line at all, rather than one that says it has none.
	EXPECT_FALSE(has(shown.out, "frame 0:")) << shown.out;
}

TEST_F(KestrionApp, RegistersTheBundledSpineAndSavesTheResult)
{
	const std::string data = BuildPaths::dataDir;
	// No mode is given, so this is the default one, which leaves its inputs alone and returns a
	// new collection. The run further down asks for the other mode and must reach the same result.
	const Result r = run({"run", "Anatomy;Anatomies Registration", data + "/fixed.kvx", data + "/moving.kvx", "--output", path("result.kvx")});
	ASSERT_EQ(r.exitCode, 0) << r.err;
	EXPECT_TRUE(has(r.err, "[progress] Running registrations...: started\n")) << r.err;
	EXPECT_TRUE(has(r.err, "  [progress] Registering individual structures: done\n")) << r.err;
	// One summary per structure from the algorithm, then the output.
	std::istringstream lines(r.out);
	std::string line;
	// The order matters, as each pass reads the next line of the output.
	for (const char* vertebra : {"L1", "L2", "L3", "L4"})
	{
		ASSERT_TRUE(std::getline(lines, line)) << r.out;
		// `rfind` with position 0 can only match at the very start, so a result of 0 means the
		// line begins with this text.
		EXPECT_EQ(line.rfind(std::string(vertebra) + ": Per-Anatomy Automatic (Deformable Mesh); rotation 8 deg, translation (", 0), 0u)
			<< line;
		// The translation lies between the two checked parts and is left open. Rotation, scale and
		// residual are pinned as printed, so a small numeric drift below the printed digits does
		// not matter.
		EXPECT_TRUE(has(line, ") mm, scale 1.05; residual 0 mm RMS over 41 points")) << line;
	}
	// Each `getline` stops just past its line break, so after four of them the read position is
	// the length of the summaries. They are kept because the second mode has to print the same
	// ones.
	const std::string summaries = r.out.substr(0, static_cast<std::size_t>(lines.tellg()));
	EXPECT_EQ(r.out.substr(summaries.size()), "Output 1: AnatomicalStructureCollection with 4 anatomical structures\nWrote " + path("result.kvx") +
												  ": AnatomicalStructureCollection with 4 anatomical structures\n");

	const Result shown = run({"show", path("result.kvx")});
	ASSERT_EQ(shown.exitCode, 0) << shown.err;
	EXPECT_TRUE(has(shown.out, "AnatomicalStructureCollection with 4 anatomical structures\n")) << shown.out;
	// Structures count from 0, so the fourth vertebra is number 3.
	EXPECT_TRUE(has(shown.out, "  Structure 3 L4 (kestrion.GenericAnatomicalStructure)\n")) << shown.out;

	// The mode that moves the moving collection itself saves that collection: the same registered
	// spine as the copy.
	const Result moved = run({"run", "Anatomy;Anatomies Registration", "--param", "registrationMode=MoveMoving", data + "/fixed.kvx",
		data + "/moving.kvx", "--output", path("moved.kvx")});
	ASSERT_EQ(moved.exitCode, 0) << moved.err;
	// The same summaries, but "Changed input" takes the place of "Output 1", since this mode
	// creates no new object.
	EXPECT_EQ(moved.out, summaries + "Changed input: AnatomicalStructureCollection with 4 anatomical structures\nWrote " + path("moved.kvx") +
							 ": AnatomicalStructureCollection with 4 anatomical structures\n");
	EXPECT_EQ(run({"show", path("moved.kvx")}).out, shown.out);
	// The mode changes the collection in memory, and the bundled file must stay as it was. The
	// exit code is checked first because a failed `show` would also differ from the result and
	// make the next comparison pass for nothing.
	EXPECT_EQ(run({"show", data + "/moving.kvx"}).exitCode, 0);
	EXPECT_NE(run({"show", data + "/moving.kvx"}).out, shown.out);
}

TEST_F(KestrionApp, AnAtlasBecomesACollectionAndPaintsBackIntoTheSameLabels)
{
	// Two touching labels, one on the border, written with the label intent.
	SharedImageSet atlas;
	// Set here and checked again on the image that comes back, since a label map must not return
	// as an ordinary image.
	atlas.setModality(Data::LabelMapModality);
	ImageDescriptor d(PixelType::UnsignedByte, 12, 8, 6);
	// The spacing differs along each axis, as the size does, so a mix-up of axes on the way would
	// show in the painted voxels.
	d.setSpacing(Eigen::Vector3d(1.5, 1, 2), true);
	auto image = std::make_shared<SharedImage>(d);
	auto& labels = dynamic_cast<TypedImage<unsigned char>&>(*image->mem());
	// Voxels with y < 2 or z < 1 are background; the rest is label 1 for x < 5 and label 2 from
	// there on, so the two meet between x = 4 and x = 5. That makes 5 x 6 x 5 = 150 voxels of
	// label 1, 7 x 6 x 5 = 210 of label 2 and 216 of background, 576 in all.
	for (int z = 0; z < 6; ++z)
		for (int y = 0; y < 8; ++y)
			for (int x = 0; x < 12; ++x)
				labels.at(x, y, z) = static_cast<unsigned char>(y < 2 || z < 1 ? 0 : x < 5 ? 1 : 2);
	atlas.add(image);
	ASSERT_TRUE(NiftiFile::write(atlas, path("atlas.nii")));

	const Result toCollection = run({"run", "Anatomy;Convert Label Map to Generic Anatomical Structure Collection", path("atlas.nii"),
		"--output", path("atlas.kvx")});
	ASSERT_EQ(toCollection.exitCode, 0) << toCollection.err;
	// The image holds the three values 0, 1 and 2, and the collection has three structures.
	EXPECT_EQ(toCollection.out, "Output 1: AnatomicalStructureCollection with 3 anatomical structures\nWrote " + path("atlas.kvx") +
									": AnatomicalStructureCollection with 3 anatomical structures\n");
	const Result toMap = run({"run", "Anatomy;Convert Anatomical Structure to Label Map", path("atlas.nii"), path("atlas.kvx"), "--output",
		path("back.nii")});
	ASSERT_EQ(toMap.exitCode, 0) << toMap.err;
	const auto back = NiftiFile::read(path("back.nii"));
	ASSERT_TRUE(back);
	EXPECT_EQ(back->modality(), Data::LabelMapModality);
	// This cast also checks the pixel type: labels stored as another type would throw here and
	// fail the test.
	const auto& painted = dynamic_cast<const TypedImage<unsigned char>&>(*back->get(0)->mem());
	// Comparing vectors checks the size before the values, so all 576 voxels must match, including
	// those where the labels touch and those at the edge of the image.
	EXPECT_EQ(std::vector<unsigned char>(painted.pointer(), painted.pointer() + painted.size()),
		std::vector<unsigned char>(labels.pointer(), labels.pointer() + labels.size()));

	// Works on the collection saved above. Only the exit code is checked, so this shows that the
	// meshes can be smoothed, not what they look like.
	const Result smoothed = run({"run", "Anatomy;Smooth Meshes", "--param", "smoothing=2", path("atlas.kvx")});
	EXPECT_EQ(smoothed.exitCode, 0) << smoothed.err;
}

TEST_F(KestrionApp, GeneratesEvaluatesAndShowsAShapeModel)
{
	// Two of the bundled samples keep the registrations few; one mode needs more than one sample.
	const std::string shape = std::string(BuildPaths::dataDir) + "/shape";
	const Result generated = run({"run", "Anatomy;Generate Linear Shape model", shape + "/mean.kvx", "--param",
		"inputDirectory=" + shape + "/samples", "--param", "numInputs=2", "--param", "numPCAValues=1", "--output", path("model.kvx")});
	ASSERT_EQ(generated.exitCode, 0) << generated.err;
	// The 642 rows equal the vertex count of the meshes shown below, and the 2 columns equal
	// `numInputs`.
	EXPECT_TRUE(has(generated.err, "[I] Computing PCA of Kestrion.Spleen Kestrion.Spleen with 642 rows and 2 cols\n")) << generated.err;

	const Result shown = run({"show", path("model.kvx")});
	ASSERT_EQ(shown.exitCode, 0) << shown.err;
	EXPECT_TRUE(has(shown.out, "  Structure 0 Kestrion.Liver (kestrion.GenericAnatomicalStructure)\n    Meshes Kestrion.Liver: 642 vertices")) << shown.out;
	// One mode, as asked for with `numPCAValues=1`. The singular values themselves are left open.
	EXPECT_TRUE(has(shown.out, "    Shape model: 1 mode(s), singular values ")) << shown.out;

	// More coefficients than modes: not the instance asked for.
	const Result tooManyCoefficients = run({"run", "Anatomy;Evaluate Linear Shape model", path("model.kvx"), "--param",
		"coefficients=1.5 -0.5", "--output", path("instance.kvx")});
	// The model has one mode and `1.5 -0.5` gives two coefficients, so the run must fail instead
	// of dropping the second. The valid run below uses the same output path.
	EXPECT_EQ(tooManyCoefficients.exitCode, 1) << tooManyCoefficients.err;
	EXPECT_TRUE(has(tooManyCoefficients.err, "[E] Not enough PCA coefficients\n")) << tooManyCoefficients.err;
	const Result evaluated = run({"run", "Anatomy;Evaluate Linear Shape model", path("model.kvx"), "--param", "coefficients=1.5",
		"--output", path("instance.kvx")});
	ASSERT_EQ(evaluated.exitCode, 0) << evaluated.err;
	const Result instance = run({"show", path("instance.kvx")});
	ASSERT_EQ(instance.exitCode, 0) << instance.err;
	EXPECT_FALSE(has(instance.out, "Shape model:")) << instance.out;  // an instance, not a model
	// Given a collection to write the instance into, the run saves that collection.
	const Result into = run({"run", "Anatomy;Evaluate Linear Shape model", path("model.kvx"), shape + "/mean.kvx", "--param",
		"coefficients=1.5", "--output", path("into.kvx")});
	ASSERT_EQ(into.exitCode, 0) << into.err;
	// The label shows which object was saved: the collection given as second input, not a new one.
	// Its structure count is left open.
	EXPECT_TRUE(has(into.out, "Changed input: AnatomicalStructureCollection with ")) << into.out;
	EXPECT_TRUE(has(into.out, "Wrote " + path("into.kvx"))) << into.out;

	const Result tooMany = run({"run", "Anatomy;Generate Linear Shape model", shape + "/mean.kvx", "--param",
		"inputDirectory=" + shape + "/samples", "--param", "numInputs=2", "--param", "numPCAValues=2", "--output", path("never.kvx")});
	// The inputs must outnumber the values: the first run had 2 inputs for 1 value and passed,
	// this one has 2 for 2 and is refused.
	EXPECT_NE(tooMany.exitCode, 0);
	EXPECT_TRUE(has(tooMany.err, "[E] Number of files (2) must be greater than number of PCA values\n")) << tooMany.err;
}

TEST_F(KestrionApp, TheFocusChoosesTheModelStructureWhateverTheOutputHolds)
{
	// The model holds the liver, the left kidney and the spleen (2); the collection the instance is
	// written into holds the spleen alone, so index 2 is no structure of its own. Its mesh has the
	// model's vertex count (642), in triangles of their own.
	ASSERT_EQ(writeShapeModel(path("model.kvx")), 0);
	std::string stl = "solid s\n";
	// 214 triangles with three corners each give the 642 vertices needed. Every triangle has its
	// own x, so no two share a corner and the count holds even if equal vertices are merged.
	for (int t = 0; t < 214; ++t)
		stl += "facet normal 0 0 1\n outer loop\n vertex " + std::to_string(t) + " 0 0\n vertex " + std::to_string(t) + " 1 0\n vertex " +
			   std::to_string(t) + " 0 1\n endloop\nendfacet\n";
	stl += "endsolid\n";
	// The matrix is the identity, so the structure sits in the world exactly where its mesh says.
	const std::string structure = "{\"serializationID\": \"kestrion.GenericAnatomicalStructure\", \"matrixToWorld\": [1,0,0,0, 0,1,0,0, 0,0,1,0, "
								  "0,0,0,1], \"Configuration\": {\"parameters\": {\"identifier\": \"Kestrion.Spleen\"}}}";
	const std::string spleen = path("spleen.zip");
	// An archive holds one `metadata.json` for the collection and a folder for each structure,
	// with that structure's own metadata beside its meshes.
	Testing::writeBytes(spleen, Testing::zipBytes({Testing::zipEntry("metadata.json", "{\"version\": \"1.0\", \"serializationID\": \"kestrion.GenericASC\"}"),
									Testing::zipEntry("Kestrion.Spleen/metadata.json", structure), Testing::zipEntry("Kestrion.Spleen/Kestrion.Spleen.stl", stl)}));
	// Index 2 is valid for the model, with structures 0 to 2, but not for the collection, which
	// has only index 0. The run can succeed only if the range is checked against the model.
	const Result evaluated = run({"run", "Anatomy;Evaluate Linear Shape model", path("model.kvx"), spleen, "--focus", "2", "--param",
		"coefficients=1", "--output", path("spleen.kvx")});
	ASSERT_EQ(evaluated.exitCode, 0) << evaluated.err;
	const Result shown = run({"show", path("spleen.kvx")});
	ASSERT_EQ(shown.exitCode, 0) << shown.err;
	EXPECT_TRUE(has(shown.out, "AnatomicalStructureCollection with 1 anatomical structures\n")) << shown.out;
	// The instance went into the one structure that was there, and no liver or kidney was added
	// next to it.
	EXPECT_TRUE(has(shown.out, "  Structure 0 Kestrion.Spleen (kestrion.GenericAnatomicalStructure)\n    Meshes Kestrion.Spleen: 642 vertices")) << shown.out;
	// The model itself must hold the structure.
	const Result beyond = run({"run", "Anatomy;Evaluate Linear Shape model", path("model.kvx"), spleen, "--focus", "3", "--param",
		"coefficients=1", "--output", path("never.kvx")});
	// Index 3 is one past the model's last structure. It counts as a command-line mistake, so the
	// run stops before any output file is made, as the last check confirms.
	EXPECT_EQ(beyond.exitCode, 2);
	EXPECT_TRUE(has(beyond.err, "[E] App.RunCommand: --focus 3 is out of range: '")) << beyond.err;
	EXPECT_FALSE(std::filesystem::exists(path("never.kvx")));
}

TEST_F(KestrionApp, TheXRayFitStartsFromTheFocusGivenAndRefusesWithoutOne)
{
	const std::string data = BuildPaths::dataDir;
	const std::string name = "Anatomy;ASC 2D-3D Registration";
	const Result fitted = run({"run", name, data + "/xray.kvx", data + "/fixed.kvx", "--focus", "2", "--output", path("fitted.kvx")});
	ASSERT_EQ(fitted.exitCode, 0) << fitted.err;
	// The focus names a single structure, yet a cost must be printed for all four.
	for (const char* vertebra : {"L1", "L2", "L3", "L4"})
		EXPECT_TRUE(has(fitted.out, std::string(vertebra) + ": cost ")) << fitted.out;
	EXPECT_TRUE(has(fitted.out, "Wrote " + path("fitted.kvx") + ": AnatomicalStructureCollection with 4 anatomical structures")) << fitted.out;
	// The same mode count for every vertebra is said once for the whole fit.
	const std::string count = "[I] Number of shape models: 0\n";
	// The first and last match are the same when the text occurs once, but also when it is
	// missing, as both then give `npos`. The next line rules that out.
	EXPECT_EQ(fitted.err.find(count), fitted.err.rfind(count)) << fitted.err;
	EXPECT_NE(fitted.err.find(count), std::string::npos) << fitted.err;
	// Its panel, with the nested comparison unfolded.
	const Result shot = run({"snapshot", name, data + "/xray.kvx", data + "/fixed.kvx", "--focus", "1", "--click", "2D/3D Registration",
		"--output", path("panel.png")});
	ASSERT_EQ(shot.exitCode, 0) << shot.err;
	// A PNG file begins with a byte that is not a letter, followed by "PNG", hence the offset of
	// 1.
	EXPECT_EQ(readFile(path("panel.png")).substr(1, 3), "PNG");

	// Each entry pairs the arguments with the exit code and a part of the error. A missing focus
	// reaches the algorithm as index -1 and the algorithm refuses it, with code 5. An index past
	// the last of 4 structures, or a word, is caught as a command-line mistake, with code 2.
	const std::pair<std::vector<std::string>, std::pair<int, std::string>> refused[] = {
		{{"run", name, data + "/xray.kvx", data + "/fixed.kvx"},
			{5, "[E] Cannot create algorithm Anatomy;ASC 2D-3D Registration: No focused structure in the input "
				"collection 'Lumbar spine': index -1 is out of range (4 structures)\n[E] App.RunCommand: Algorithm Anatomy;ASC 2D-3D "
				"Registration refused the given input: the input files hold 2 data objects: image set \"xray\"; AnatomicalStructureCollection "
				"with 4 anatomical structures\n"}},
		{{"run", name, data + "/xray.kvx", data + "/fixed.kvx", "--focus", "4"},
			{2, "[E] App.RunCommand: --focus 4 is out of range: 'Lumbar spine' has 4 structures\n"}},
		{{"run", name, data + "/xray.kvx", data + "/fixed.kvx", "--focus", "first"},
			{2, "[E] App.RunCommand: --focus needs a structure index (or -1 for none), got 'first'\n"}},
		{{"snapshot", name, data + "/xray.kvx", data + "/fixed.kvx", "--output", path("p.png")},
			{5, "No focused structure in the input collection 'Lumbar spine'"}}};
	for (const auto& [arguments, expected] : refused)
	{
		const Result result = run(arguments);
		EXPECT_EQ(result.exitCode, expected.first) << expected.second;
		EXPECT_TRUE(has(result.err, expected.second)) << result.err;
	}
}

TEST_F(KestrionApp, ExportsAndImportsCollections)
{
	// The smallest mesh there is, one triangle, so the text checked below reads 3 vertices and 1
	// face.
	const std::string stl = "solid liver\nfacet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n vertex 0 1 0\n endloop\nendfacet\nendsolid\n";
	const std::string structure = "{\"serializationID\": \"kestrion.GenericAnatomicalStructure\", \"matrixToWorld\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1], "
								  "\"Configuration\": {\"parameters\": {\"identifier\": \"Kestrion.Liver\"}}}";
	const std::string zip = path("hand.zip");
	// The archive is put together by hand, so the import is tested against the format itself and
	// not just against what the export writes.
	Testing::writeBytes(zip, Testing::zipBytes({Testing::zipEntry("metadata.json", "{\"version\": \"1.0\", \"serializationID\": \"kestrion.GenericASC\"}"),
								 Testing::zipEntry("Kestrion.Liver/metadata.json", structure), Testing::zipEntry("Kestrion.Liver/Kestrion.Liver.stl", stl)}));

	const Result imported = run({"run", "Anatomy.AnatomyPluginASCIoAlgorithm", zip});
	ASSERT_EQ(imported.exitCode, 0) << imported.err;
	EXPECT_EQ(imported.out, "Output 1: AnatomicalStructureCollection with 1 anatomical structures\n"
							"Nothing was saved: --output <file> saves what a run leaves.\n");
	EXPECT_TRUE(has(imported.err, "[progress] Importing ASC...")) << imported.err;

	// Read from the archive, written as a native file, and back to an archive.
	const Result toKvx = run({"run", "IO;Anatomy;ASC File", "--output", path("one.kvx"), zip});
	// The option stood before the input file in this run, so the order of the two must not matter.
	ASSERT_EQ(toKvx.exitCode, 0) << toKvx.err;
	// The same algorithm now goes the other way, from a native file to an archive, and reads what
	// the previous run wrote.
	const Result toZip = run({"run", "IO;Anatomy;ASC File", "--output", path("again.zip"), path("one.kvx")});
	ASSERT_EQ(toZip.exitCode, 0) << toZip.err;
	// The export says what it wrote, as every saving run does.
	EXPECT_EQ(toZip.out, "Wrote " + path("again.zip") + ": AnatomicalStructureCollection with 1 anatomical structures\n");
	const Result fromKvx = run({"show", path("one.kvx")});
	const Result fromZip = run({"show", path("again.zip")});
	ASSERT_EQ(fromKvx.exitCode, 0) << fromKvx.err;
	EXPECT_TRUE(has(fromKvx.out, "Structure 0 Kestrion.Liver (kestrion.GenericAnatomicalStructure)\n    Meshes Kestrion.Liver: 3 vertices, 1 faces\n")) << fromKvx.out;
	// Both files must read the same. As the first text was checked just above, equality also rules
	// out that both are empty.
	EXPECT_EQ(fromZip.out, fromKvx.out);

	// Host formats by extension: an STL file is an input, and run results are saved as native files.
	const Result mesh = run({"show", file("liver.stl", stl)});
	EXPECT_EQ(mesh.exitCode, 0) << mesh.err;
	const Result saved = runTest({"run", "Test.GenerateText", "--param", "count=2", "--param", "text=kept", "--output", path("text.kvx")});
	ASSERT_EQ(saved.exitCode, 0) << saved.err;
	// Read back with the test plug-in, which is also what created the texts. One line per object
	// shows that both were kept.
	EXPECT_EQ(runTest({"show", path("text.kvx")}).out, "Text: kept\nText: kept\n");

	const std::string evil = path("evil.zip");
	// The second entry would land one level above the target folder if its name were followed.
	Testing::writeBytes(evil, Testing::zipBytes({Testing::zipEntry("metadata.json", "{}"), Testing::zipEntry("../evil.txt", "x")}));
	const Result refused = run({"run", "Anatomy.AnatomyPluginASCIoAlgorithm", evil});
	EXPECT_EQ(refused.exitCode, 1);
	EXPECT_TRUE(has(refused.err, "[E] Core.Zip: Refusing archive " + evil + ": entry \"../evil.txt\": parent folder step\n")) << refused.err;
	// The error message alone does not prove that nothing was unpacked, so the place the entry
	// points to is checked as well.
	EXPECT_FALSE(std::ifstream(m_folder.path().string() + "/../evil.txt").good());
}
}
}

namespace Kestrion
{
// Draws the same view twice in separate runs and compares the files byte by byte, so nothing that
// changes between runs, such as a time stamp or the order of drawing, may reach the picture.
TEST_F(KestrionApp, RenderDrawsCollectionsIntoTheSamePngEveryTime)
{
	const std::string fixture = std::string(BuildPaths::fixturesDir) + "/io/collection.kvx";
	// One view in space and one along a plane, so both kinds are checked for repeatable output.
	for (const char* view : {"3d", "axial"})
	{
		const Result first = run({"render", fixture, "--output", path("a.png"), "--view", view, "--size", "96x64", "--focus", "0"});
		ASSERT_EQ(first.exitCode, 0) << first.err;
		const Result second = run({"render", fixture, "--output", path("b.png"), "--view", view, "--size", "96x64", "--focus", "0"});
		ASSERT_EQ(second.exitCode, 0) << second.err;
		const std::string png = readFile(path("a.png"));
		// Byte 23 is the last one read below, so a shorter file has to stop the test before the
		// indexing.
		ASSERT_GT(png.size(), 24u);
		EXPECT_EQ(png.substr(1, 3), "PNG");
		// Width and height in the header, big-endian.
		EXPECT_EQ(static_cast<unsigned char>(png[19]), 96);
		// The header keeps the width in bytes 16 to 19 and the height in bytes 20 to 23. Both
		// sides are below 256, so the last byte of each holds the whole number.
		EXPECT_EQ(static_cast<unsigned char>(png[23]), 64);
		EXPECT_EQ(png, readFile(path("b.png"))) << view;
	}
	const std::pair<std::vector<std::string>, std::string> refused[] = {
		{{"--view", "oblique"}, "--view needs 3d, axial, coronal or sagittal, got 'oblique'"},
		{{"--size", "12"}, "--size needs WxH with each side from 1 to 8192, got '12'"},
		{{"--focus", "x"}, "--focus needs a structure index (or -1 for none), got 'x'"},
		{{"--focus", "99"}, "--focus 99 is out of range"}};
	for (const auto& [options, message] : refused)
	{
		// The command is valid up to here and has an output file, so the option added next is the
		// only thing that can be refused.
		std::vector<std::string> arguments = {"render", fixture, "--output", path("c.png")};
		arguments.insert(arguments.end(), options.begin(), options.end());
		const Result result = run(arguments);
		EXPECT_EQ(result.exitCode, 2) << message;
		EXPECT_TRUE(has(result.err, message)) << result.err;
	}
	// Without `--output` there is nowhere to put the picture, which is a command-line mistake like
	// the others.
	EXPECT_EQ(run({"render", fixture}).exitCode, 2);
}
}

namespace Kestrion
{
TEST_F(KestrionApp, SnapshotSavesTheControllerAndItsViews)
{
	const std::string data = BuildPaths::dataDir;
	const Result shot = run({"snapshot", "Anatomy;Project Anatomical Structures", data + "/fixed.kvx", data + "/xray.kvx", "--size",
		"64x48", "--output", path("panel.png"), "--views", path("views.png")});
	ASSERT_EQ(shot.exitCode, 0) << shot.err;
	EXPECT_EQ(readFile(path("panel.png")).substr(1, 3), "PNG");
	// The radiograph's plane, fitted into a pane of the size asked, beside the 3D view.
	const std::string views = readFile(path("views.png"));
	ASSERT_GT(views.size(), 24u);
	EXPECT_EQ(views.substr(1, 3), "PNG");
	// Joins two bytes, high one first: 0 and 128 give 0 * 256 + 128 = 128. The casts are needed
	// because a plain `char` may be signed, and 128 would then turn into -128 and spoil the
	// result.
	const auto bigEndian = [&](std::size_t at) {
		return (static_cast<unsigned char>(views[at]) << 8) | static_cast<unsigned char>(views[at + 1]);
	};
	// Two panes of 64 x 48 side by side give 128 x 48. Offsets 18 and 22 are the lower halves of
	// the four-byte width and height, which is enough for sizes below 65536.
	EXPECT_EQ(bigEndian(18), 64 + 64);
	EXPECT_EQ(bigEndian(22), 48);
	// The structure browser, on the main window's data model.
	const Result browser = run({"snapshot", "Anatomy;Anatomical Structures", data + "/fixed.kvx", "--output", path("browser.png")});
	ASSERT_EQ(browser.exitCode, 0) << browser.err;
	EXPECT_EQ(readFile(path("browser.png")).substr(1, 3), "PNG");

	// The arguments come first, then the exit code and a part of the error. An unknown algorithm
	// keeps its code 4 under `snapshot` too, while a button that does not exist counts as a
	// command-line mistake.
	const std::pair<std::vector<std::string>, std::pair<int, std::string>> refused[] = {
		{{"snapshot", "Anatomy;No Such Thing", data + "/fixed.kvx", "--output", path("p.png")}, {4, "[E] App.AlgorithmLookup: Unknown algorithm 'Anatomy;No Such Thing'."}},
		{{"snapshot", "Anatomy;Inspect Style Sheets", data + "/fixed.kvx", "--output", path("p.png"), "--click", "Nowhere"},
			{2, "No button reads 'Nowhere' in the controller"}},
		{{"snapshot", "Anatomy;Inspect Style Sheets", data + "/fixed.kvx"}, {2, "snapshot needs an algorithm identifier or menu path and --output"}}};
	for (const auto& [arguments, expected] : refused)
	{
		const Result result = run(arguments);
		EXPECT_EQ(result.exitCode, expected.first) << expected.second;
		EXPECT_TRUE(has(result.err, expected.second)) << result.err;
	}
}

TEST_F(KestrionApp, MergesASpineAndPacksAndSplitsSets)
{
	// A triangle in the plane at the given x, so that the two vertebrae lie apart and have no
	// vertex in common.
	const auto stl = [](int x) {
		const std::string at = std::to_string(x);
		return "solid body\nfacet normal 0 0 1\n outer loop\n vertex " + at + " 0 0\n vertex " + at + " 1 0\n vertex " + at +
			   " 0 1\n endloop\nendfacet\nendsolid\n";
	};
	const auto structure = [](const std::string& id) {
		return "{\"serializationID\": \"kestrion.GenericAnatomicalStructure\", \"matrixToWorld\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1], "
			   "\"Configuration\": {\"parameters\": {\"identifier\": \"" + id + "\"}}}";
	};
	const std::string zip = path("spine.zip");
	// Both structures name their mesh `Kestrion.Spine.Vertebra.Body`, and the merge below brings
	// together what shares that name.
	Testing::writeBytes(zip, Testing::zipBytes({Testing::zipEntry("metadata.json", "{\"version\": \"1.0\", \"serializationID\": \"kestrion.GenericASC\"}"),
								 Testing::zipEntry("L1/metadata.json", structure("L1")), Testing::zipEntry("L1/Kestrion.Spine.Vertebra.Body.stl", stl(0)),
								 Testing::zipEntry("T12/metadata.json", structure("T12")),
								 Testing::zipEntry("T12/Kestrion.Spine.Vertebra.Body.stl", stl(5))}));
	// Every later step reads `spine.kvx` or something made from it, so the test cannot go on
	// without it.
	ASSERT_EQ(run({"run", "IO;Anatomy;ASC File", "--output", path("spine.kvx"), zip}).exitCode, 0);

	const Result merged = run({"run", "Anatomy;Merge Anatomical Structures", path("spine.kvx"), "--param", "mergeSpine=true", "--output",
		path("merged.kvx")});
	ASSERT_EQ(merged.exitCode, 0) << merged.err;
	EXPECT_EQ(merged.out, "Output 1: AnatomicalStructureCollection with 1 anatomical structures\nWrote " + path("merged.kvx") +
							  ": AnatomicalStructureCollection with 1 anatomical structures\n");
	const Result shown = run({"show", path("merged.kvx")});
	// The two bodies end up in one mesh: 3 + 3 = 6 vertices and 1 + 1 = 2 faces, under the name
	// they shared.
	EXPECT_TRUE(has(shown.out, "Structure 0 Kestrion.Spine (kestrion.GenericAnatomicalStructure)\n    Meshes Kestrion.Spine.Vertebra.Body: 6 vertices, 2 faces\n"))
		<< shown.out;

	const Result set = run({"run", "Anatomy;Combine into Set", path("spine.kvx"), path("merged.kvx"), "--output", path("set.kvx")});
	ASSERT_EQ(set.exitCode, 0) << set.err;
	// The set keeps its collections as two items and does not join their structures into one
	// collection.
	EXPECT_EQ(set.out, "Output 1: Anatomical structure collection set with 2 items\nWrote " + path("set.kvx") +
						   ": Anatomical structure collection set with 2 items\n");
	const Result split = run({"run", "Anatomy;Split Set", path("set.kvx"), "--output", path("split.kvx")});
	ASSERT_EQ(split.exitCode, 0) << split.err;
	// The collections come back in the order they were combined: the spine with its 2 structures,
	// then the merged one with 1.
	EXPECT_EQ(split.out, "Output 1: AnatomicalStructureCollection with 2 anatomical structures\n"
						 "Output 2: AnatomicalStructureCollection with 1 anatomical structures\nWrote " +
							 path("split.kvx") + ": 2 data objects\n");

	// Clearing changes its input and has no output of its own.
	const Result cleared = run({"run", "Anatomy;Clear Structures", path("spine.kvx")});
	// No `--output` is given, so the change is not written anywhere, and having no output must not
	// count as a failure here.
	EXPECT_EQ(cleared.exitCode, 0) << cleared.err;
}
}
