// Runs that cannot do what they were asked: `kestrion run` fails them with the reason, and never
// reports success for a run that did nothing or left out what it was asked to do.

#include "host/core/ByteBuffer.h"
#include "host/core/Properties.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "host/lib/io/PropertiesBinary.h"
#include "tests/host/app/AppRunner.h"
#include "tests/support/HostileDataFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
using namespace Testing;
using KestrionHonestFailures = AppRunner;

// A merge works on the collections alone: an image set given beside them would be left out of what
// it writes.
TEST_F(KestrionHonestFailures, AnInputTheAlgorithmLeavesAsideIsRefusedBeforeTheRun)
{
	const std::string data = BuildPaths::dataDir;
	const Result r = run({"run", "Anatomy;Merge Anatomical Structures", data + "/fixed.kvx", data + "/fixed.nii", "--output", path("merged.kvx")});
	EXPECT_EQ(r.exitCode, 5);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err.rfind("[E] App.RunCommand: Algorithm Anatomy;Merge Anatomical Structures would leave 1 of the inputs aside: it takes one or "
						  "more anatomical structure collections; the input files hold 2 data objects: ",
				  0),
		0u)
		<< r.err;
	EXPECT_FALSE(std::filesystem::exists(path("merged.kvx")));

	// Structures are made from the label map alone: an image set beside it is no target to fill.
	const std::string convert = "Anatomy;Convert Label Map to Generic Anatomical Structure Collection";
	const Result c = run({"run", convert, data + "/labels.nii", data + "/fixed.nii", "--output", path("structures.kvx")});
	EXPECT_EQ(c.exitCode, 5);
	EXPECT_EQ(c.out, "");
	EXPECT_EQ(c.err.rfind("[E] App.RunCommand: Algorithm " + convert + " would leave 1 of the inputs aside: it takes one 8-bit label map, "
						  "optionally a collection to fill; the input files hold 2 data objects: ",
				  0),
		0u)
		<< c.err;
	EXPECT_FALSE(std::filesystem::exists(path("structures.kvx")));
}

TEST_F(KestrionHonestFailures, InteractiveAlgorithmsSayWhyARunDoesNothingAndWhatShowsThem)
{
	const std::string data = BuildPaths::dataDir;
	const std::vector<std::vector<std::string>> cases = {
		{"Anatomy;Inspect Style Sheets", data + "/fixed.kvx"},
		{"Anatomy;Anatomical Structures", data + "/fixed.kvx"},
		{"Anatomy;Visually Compare Anatomical Structures", data + "/fixed.kvx", data + "/moving.kvx", "--param", "blending=0.25"},
		{"Anatomy;Project Anatomical Structures", data + "/fixed.kvx", data + "/xray.kvx", "--param", "visible=false"},
	};
	for (const std::vector<std::string>& c : cases)
	{
		SCOPED_TRACE(c.front());
		std::vector<std::string> arguments = {"run"};
		arguments.insert(arguments.end(), c.begin(), c.end());
		const Result r = run(arguments);
		EXPECT_EQ(r.exitCode, 2);
		EXPECT_EQ(r.out, "");
		const std::string said = "[E] App.RunCommand: Algorithm " + c.front() +
			" computes nothing when run: it is interactive, and does its work in its controller, which `kestrion snapshot \"";
		ASSERT_EQ(r.err.rfind(said, 0), 0u) << r.err;
		// The reason, then the line every bad command line ends with.
		const std::string pointer = "`kestrion run --help` shows how to use run.\n";
		ASSERT_GT(r.err.size(), pointer.size() + 8) << r.err;
		ASSERT_EQ(r.err.substr(r.err.size() - pointer.size()), pointer) << r.err;
		const std::string reason = r.err.substr(0, r.err.size() - pointer.size());
		ASSERT_EQ(reason.substr(reason.size() - 8), "` shows\n") << r.err;
		// The command it names works as it stands.
		const std::size_t from = reason.find("`kestrion ") + 10;
		const std::string suggested = reason.substr(from, reason.size() - 8 - from);
		EXPECT_NE(suggested.find(" --output panel.png"), std::string::npos) << suggested;
		const Result shown = runLine(quoted(BuildPaths::program) + " " + suggested);
		EXPECT_EQ(shown.exitCode, 0) << suggested << "\n" << shown.err;
		EXPECT_TRUE(std::filesystem::exists(path("panel.png")));
		std::filesystem::remove(path("panel.png"));
	}
}

TEST_F(KestrionHonestFailures, ASuggestedCommandRunsAsPrintedInAnInteractiveShell)
{
	// Pasted where a person types, a '!' between double quotes expands the shell's history and
	// the command is another, or none ("event not found").
	const std::string spine = path("spine!-1.kvx");
	std::filesystem::copy_file(std::string(BuildPaths::dataDir) + "/fixed.kvx", spine);
	const Result r = run({"run", "Anatomy;Anatomical Structures", spine});
	ASSERT_EQ(r.exitCode, 2) << r.err;
	const std::size_t from = r.err.find("`kestrion ");
	const std::size_t to = r.err.find("` shows");
	ASSERT_NE(from, std::string::npos) << r.err;
	ASSERT_NE(to, std::string::npos) << r.err;
	const std::string suggested = r.err.substr(from + 10, to - from - 10);
	file("typed", "cd " + quoted(m_folder.path().string()) + "\n" + quoted(BuildPaths::program) + " " + suggested + "\n");
	const Result typed = runLine("HOME=" + quoted(m_folder.path().string()) + " bash --norc -i <" + quoted(path("typed")));
	EXPECT_FALSE(has(typed.err, "event not found")) << suggested << "\n" << typed.err;
	EXPECT_TRUE(std::filesystem::exists(path("panel.png"))) << suggested << "\n" << typed.err;
}

TEST_F(KestrionHonestFailures, RunsThatLeaveOutWhatTheyWereAskedFailWithTheFacts)
{
	const std::string data = BuildPaths::dataDir;
	// A model of abdominal organs: it shares no structure with the spine, and has one mode.
	ASSERT_EQ(writeShapeModel(path("model.kvx")), 0);
	struct Case
	{
		std::vector<std::string> arguments;
		std::vector<std::string> said;
		std::string notSaid;
	};
	const std::vector<Case> cases = {
		{{"Anatomy;ASC 2D-3D Registration", data + "/xray.kvx", data + "/fixed.kvx", path("model.kvx"), "--focus", "0"},
			{"[E] Failed to prepare the 2D-3D registration: the shape model shares no structure with the input collection (the model "
			 "has Kestrion.Liver, Kestrion.LeftKidney, Kestrion.Spleen; the input has L1, L2, L3, L4)\n"},
			"No structures to align"},
		{{"Anatomy;Evaluate Linear Shape model", path("model.kvx"), "--param", "coefficients=1 2 3"},
			{"[E] Not enough PCA coefficients\n", "[E] App.RunCommand: Algorithm Anatomy;Evaluate Linear Shape model failed (status 1): 3 "
												  "coefficients were given, but structure Kestrion.Liver of the model has 1 mode (pca_0)\n"},
			"(status 1)\n"},
		// Re-meshing would leave the model's modes with displacements its new vertices do not have.
		{{"Anatomy;Smooth Meshes", path("model.kvx")},
			{"[E] Failed to smooth meshes: structure Kestrion.Liver holds shape model modes of mesh "},
			"Smoothing meshes"},
		{{"Anatomy;Anatomies Registration", data + "/fixed.kvx", data + "/moving.kvx", "--param", "registrationMethod=Deformable Mesh",
			 "--param", "methods/1/spacingMultiplier=1e-300"},
			{"[E] Reg.VolumeBasedMeshRegistration: Failed to initialize mesh registration: the grid spacing ",
				" mm is too fine to be raised to one within the memory limit of 300 MB (raising it gave inf) over ",
				": spacingMultiplier = 1e-300 gives a grid spacing of ", " mm, too fine for the registration; raise spacingMultiplier\n",
				"[E] App.RunCommand: Algorithm Anatomy;Anatomies Registration failed (status 1)\n"},
			"Grid spacing raised"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.arguments.front());
		std::vector<std::string> arguments = {"run"};
		arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
		arguments.insert(arguments.end(), {"--output", path("out.kvx")});
		const Result r = run(arguments);
		EXPECT_EQ(r.exitCode, 1);
		for (const std::string& text : c.said)
			EXPECT_TRUE(has(r.err, text)) << text << "\n" << r.err;
		EXPECT_FALSE(has(r.err, c.notSaid)) << r.err;
		EXPECT_FALSE(std::filesystem::exists(path("out.kvx")));
	}
}

TEST_F(KestrionHonestFailures, ARunThatLoggedAnErrorFailsAndKeepsAnEarlierOutput)
{
	// The algorithm goes on after its error and says it succeeded: what it leaves is not what was asked.
	const std::string earlier = file("out.kvx", "earlier output");
	const Result r = runTest({"run", "Test.ErrorThenSuccess", "--output", earlier});
	EXPECT_EQ(r.exitCode, 1);
	EXPECT_TRUE(has(r.err, "[E] Test.ErrorThenSuccess: Error: skipped a part and went on\n")) << r.err;
	EXPECT_TRUE(has(r.err, "[E] App.RunCommand: Algorithm Test.ErrorThenSuccess logged an error, so its result is not kept: Error: skipped "
						   "a part and went on\n"))
		<< r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(readFile(earlier), "earlier output");
}

TEST_F(KestrionHonestFailures, AnErrorLoggedWhileTheOutputIsSavedKeepsAnEarlierOutput)
{
	// Saving the structure's meshes reads their style, whose line width no one can read.
	const std::string earlier = file("out.kvx", "earlier output");
	const Result r = run({"run", "Anatomy;Merge Anatomical Structures", unreadableStyleArchive("liver.zip"), "--output", earlier});
	EXPECT_EQ(r.exitCode, 6) << r.err;
	EXPECT_TRUE(has(r.err, "Cannot write the data file " + earlier + ": Could not parse as percentage abc%\n")) << r.err;
	EXPECT_EQ(readFile(earlier), "earlier output");
}

TEST_F(KestrionHonestFailures, WhatCannotBeWrittenToStandardOutputFailsTheCommand)
{
	if (!std::filesystem::exists("/dev/full"))
		GTEST_SKIP() << "no /dev/full, which refuses every write";
	const std::string fixed = std::string(BuildPaths::dataDir) + "/fixed.kvx";
	for (const std::string& command : {std::string("info"), std::string("list"), "show " + quoted(fixed), std::string("--help")})
	{
		SCOPED_TRACE(command);
		// The shell hands the program a standard output that takes nothing.
		const Result r = runLine("sh -c " + quoted(quoted(BuildPaths::program) + " " + command + " >/dev/full"));
		EXPECT_EQ(r.exitCode, 6);
		EXPECT_TRUE(has(r.err, "[E] App.Main: Cannot write to standard output: No space left on device\n")) << r.err;
	}
}

TEST_F(KestrionHonestFailures, ARunWhoseReportCannotBeWrittenKeepsAnEarlierOutput)
{
	if (!std::filesystem::exists("/dev/full"))
		GTEST_SKIP() << "no /dev/full, which refuses every write";
	// The run fails for its lost report (as it does where a closed pipe's signal is ignored): the
	// file it was to replace stays.
	const std::string earlier = file("out.kvx", "earlier output");
	const Result r = runLine("sh -c " + quoted(quoted(BuildPaths::program) + " run 'Anatomy;Merge Anatomical Structures' " +
										  quoted(std::string(BuildPaths::dataDir) + "/fixed.kvx") + " --param mergeSpine=true --output " +
										  quoted(earlier) + " >/dev/full"));
	EXPECT_EQ(r.exitCode, 6);
	EXPECT_TRUE(has(r.err, "[E] App.Main: Cannot write to standard output: No space left on device\n")) << r.err;
	EXPECT_TRUE(has(r.err, "[E] App.RunCommand: Nothing was written to " + earlier + ": the run's report could not be written to standard output\n"))
		<< r.err;
	EXPECT_EQ(readFile(earlier), "earlier output");
}

/// A native file of one collection set that holds no collection (its nested file lists none).
std::string emptySetFile()
{
	using namespace KestrionFileFormat;
	Properties tree;
	tree.setParam("Version", 0);
	tree.setParam("NAnatomicalStructureCollections", 0);
	ByteBuffer properties;
	std::string error;
	PropertiesBinary::write(tree, properties, error);
	const std::string nested = dataFileOfBlocks({{PropertiesBlock, 1, properties.toString()}});
	// The outer file: a data record, then the set's block, whose payload is the nested file.
	std::string outer = dataFileOfBlocks({});
	outer.resize(outer.size() - blockHeaderSize);
	ByteBuffer record;
	PropertiesBinary::write(Properties(), record, error);
	const auto append = [&outer](std::uint32_t type, std::uint32_t flags, const std::string& payload) {
		BlockHeader header;
		header.type = type;
		header.flags = flags;
		header.storedLength = header.rawLength = payload.size();
		header.payloadChecksum = flags & NestedFile ? 0 : checksum(payload.data(), payload.size());
		unsigned char bytes[blockHeaderSize];
		encodeBlockHeader(header, bytes);
		outer.append(reinterpret_cast<const char*>(bytes), blockHeaderSize);
		outer += payload;
	};
	append(DataInfoBlock, 0, record.toString());
	append(628004, NestedFile, nested);
	append(EndBlock, 0, {});
	return outer;
}

TEST_F(KestrionHonestFailures, ARunThatHandsOutNothingSavesNoInputInItsPlace)
{
	// Splitting a set without collections hands out nothing: the set itself is no split.
	const std::string set = file("empty-set.kvx", emptySetFile());
	const Result r = run({"run", "Anatomy;Split Set", set, "--output", path("split.kvx")});
	EXPECT_EQ(r.exitCode, 6);
	EXPECT_TRUE(has(r.err, "[E] App.RunCommand: Algorithm Anatomy;Split Set gave no output to write to " + path("split.kvx") + "\n")) << r.err;
	EXPECT_FALSE(std::filesystem::exists(path("split.kvx")));
}
}
}
