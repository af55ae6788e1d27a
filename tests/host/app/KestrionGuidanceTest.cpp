// What `kestrion` tells a user: each algorithm's parameters, refusals that say what would be
// taken, and checks that stop a run before any work.

#include "tests/host/app/AppRunner.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
using namespace Testing;
using KestrionGuidance = AppRunner;

const std::string registration = "Anatomy;Anatomies Registration";
const std::string fixedFile = std::string(BuildPaths::dataDir) + "/fixed.kvx";
const std::string movingFile = std::string(BuildPaths::dataDir) + "/moving.kvx";
const std::string modes = "0 MoveMoving, 1 CreateCopy, 2 RawResult, 3 DeformationOnly";

TEST_F(KestrionGuidance, ListsWhatAnAlgorithmTakesAndEveryParameter)
{
	const std::string generate = "Test.GenerateText  Test;Generate Text\n"
								 "Takes: nothing\n"
								 "Leaves: its output, which --output saves\n"
								 "Parameters (--param key=value; an enumeration by number or name):\n"
								 "  count: integer, default 1";
	const Result listed = runTest({"list", "Test.GenerateText"});
	ASSERT_EQ(listed.exitCode, 0) << listed.err;
	EXPECT_EQ(listed.out, generate + "\n  text: text, default text\n");
	// The same through run, after the settings given.
	const Result help = runTest({"run", "Test;Generate Text", "--help", "--param", "count=3"});
	ASSERT_EQ(help.exitCode, 0) << help.err;
	EXPECT_EQ(help.out, generate + ", set to 3\n  text: text, default text\n");
	EXPECT_TRUE(has(runTest({"list", "IO;Test;Text File"}).out, "Takes: text objects to write, or nothing to read a file\nFiles: any\n"));
	// Made only for its input, it has nothing to show its parameters from yet.
	const Result later = runTest({"list", "Test.NeedsText"});
	EXPECT_EQ(later.exitCode, 0) << later.err;
	EXPECT_EQ(later.out, "Test.NeedsText  Test;Needs Text\nParameters: shown once it has its input data\n");

	const Result module = run({"list", registration});
	ASSERT_EQ(module.exitCode, 0) << module.err;
	for (const std::string& line : std::vector<std::string>{
			 "Takes: two anatomical structure collections (fixed, then moving) and at most two image sets (fixed, then moving)\n",
			 "  registrationMode: enumeration, default 1 (CreateCopy)\n      " + modes + "\n",
			 "  createMissingObjects: boolean (true or false), default true\n      Create missing objects in moving structures",
			 "  identifiers: list of texts (\"a\", \"b\"), or no value, default no value (hidden in forms)\n",
			 "  methods/1: Per-Anatomy Automatic, no settings\n"})
		EXPECT_TRUE(has(module.out, line)) << line << "\n---\n" << module.out;
	EXPECT_EQ(run({"list", "IO;Anatomy;ASC File"}).out.find("Files: .zip, .kvx\n") != std::string::npos, true);
	// Which image the warp moves where, before a user runs it the natural way round.
	const Result warp = run({"list", "Anatomy;Apply Anatomies Deformation"});
	EXPECT_TRUE(has(warp.out, "Anatomy;Apply Anatomies Deformation\n"
							  "Does: Registers the second collection onto the first and warps the image set by the inverse of that\n"
							  "      registration: an image lying on the first collection is carried to where the second lies. To\n"
							  "      bring a moving image onto a fixed one, give the moving collection first and the fixed one second.\n"
							  "Takes: one image set and two anatomical structure collections (first the one the image lies on)\n"))
		<< warp.out;
}

TEST_F(KestrionGuidance, EveryAlgorithmOfTheModuleSaysWhatItTakesAndLeaves)
{
	const Result all = run({"list"});
	ASSERT_EQ(all.exitCode, 0) << all.err;
	std::vector<std::string> ids;
	for (std::size_t at = all.out.find("\n  Anatomy."); at != std::string::npos; at = all.out.find("\n  Anatomy.", at + 1))
		ids.push_back(all.out.substr(at + 3, all.out.find(' ', at + 3) - at - 3));
	ASSERT_GE(ids.size(), 6u) << all.out;
	for (const std::string& id : ids)
	{
		const Result listed = run({"list", id});
		SCOPED_TRACE(id);
		EXPECT_EQ(listed.exitCode, 0);
		EXPECT_EQ(listed.err, "");
		EXPECT_TRUE(has(listed.out, "\nTakes: ")) << listed.out;
		EXPECT_TRUE(has(listed.out, "\nLeaves: ") || has(listed.out, "\nFiles: ")) << listed.out;
		EXPECT_FALSE(has(listed.out, "shown once it has its input data")) << listed.out;
	}
	// Masking an image set and evaluating into a given collection change that input.
	EXPECT_TRUE(has(run({"list", "Anatomy;Mask Anatomical Structure"}).out, "Leaves: its inputs changed in place, which --output saves\n"));
	EXPECT_TRUE(has(run({"list", "Anatomy;Generate Linear Shape model"}).out, "  numPCAValues: integer (at least 1), default 5\n"));
	EXPECT_TRUE(has(run({"list", "Anatomy;Evaluate Linear Shape model"}).out,
		"  scalingMode: enumeration, default 0 (Unscaled)\n      0 Unscaled, 1 MaxDisplacement\n"));

	// Each setting with its form's label and its unit, then what it means; a focus the run needs
	// even where there are no parameters.
	const std::vector<std::pair<std::string, std::string>> explained = {
		{"Anatomy;Mask Anatomical Structure", "  threshold: number in mm (any finite number), default 0\n      Keeps what lies at most this "
											  "signed distance from the structure's surface, in mm: negative\n"},
		{"IO;Anatomy;ASC File", "  includeMeshes (\"Meshes\"): boolean (true or false), default true\n      Write, or read, the structures' "
								"mesh files\n"},
		{"Anatomy;Smooth Meshes", "  resolution: number (from 0.1 to 100), default 1\n      Grid spacing of the re-meshing, in mm"},
		{"Anatomy;ASC 2D-3D Registration", "\nNeeds: --focus n, which focuses structure n of the first input collection (a data file keeps no "
										   "focus): the structure fitted first, before the others in turn\nLeaves: its output, which "
										   "--output saves\nParameters: none\n"},
		// Without --focus a model of several structures gives an instance of whichever has modes first.
		{"Anatomy;Evaluate Linear Shape model", "\nNeeds: --focus n, which focuses structure n of the first input collection (a data file "
												"keeps no focus): the model structure whose instance is made, else the first with modes\n"},
	};
	for (const auto& [algorithm, text] : explained)
		EXPECT_TRUE(has(run({"list", algorithm}).out, text)) << algorithm << "\n---\n" << run({"list", algorithm}).out;
}

TEST_F(KestrionGuidance, NestedSettingsAndEnumerationNames)
{
	// A method's own settings follow the registration method that makes the sequence.
	const Result mesh = run({"run", registration, "--help", "--param", "registrationMethod=Deformable Mesh", "--param",
		"methods/1/spacingMultiplier=2", "--param", "registrationMode=movemoving"});
	ASSERT_EQ(mesh.exitCode, 0) << mesh.err;
	for (const char* line : {"  registrationMethod: enumeration, default 0 (Automatic), set to 2 (Deformable Mesh)\n",
			 "  registrationMode: enumeration, default 1 (CreateCopy), set to 0 (MoveMoving)\n",
			 "Leaves: its inputs changed in place, which --output saves\n", "  methods/1: Per-Anatomy Deformable Mesh\n",
			 "    methods/1/spacingMultiplier: number (greater than 0 and at most 100), default 1, set to 2\n",
			 "    methods/1/initMode: enumeration, default 1 (Similarity)\n        0 None, 1 Similarity, 2 Rigid, 3 Affine\n"})
		EXPECT_TRUE(has(mesh.out, line)) << line << "\n---\n" << mesh.out;
	// The value the "values" attribute leaves unnamed has the enumeration's own name.
	EXPECT_TRUE(has(run({"list", registration, "--param", "registrationMode=DeformationOnly"}).out,
		"set to 3 (DeformationOnly)\n"));

	struct Case
	{
		std::vector<std::string> settings;
		std::string error;
	};
	const std::vector<Case> cases = {
		{{"registrationMode=7"}, "[E] App.AlgorithmSettings: Cannot set registrationMode of " + registration + " to '7': it takes one of " +
									 modes + " (by number or name)\n"},
		{{"registrationMode=Sideways"}, "to 'Sideways': it takes one of " + modes + " (by number or name)\n"},
		{{"rigid=maybe"}, "Cannot set rigid of " + registration + " to 'maybe': it takes a value of type boolean (true or false)\n"},
		{{"registrationMethod=2", "methods/1/spacingMultiplyer=2"},
			"[E] App.AlgorithmSettings: Unknown parameter 'methods/1/spacingMultiplyer' for algorithm " + registration +
				". Did you mean 'methods/1/spacingMultiplier'? `kestrion list \"" + registration + "\"` lists its parameters.\n"},
		// The default sequence's automatic method has no settings.
		{{"methods/1/spacingMultiplier=2"}, "Unknown parameter 'methods/1/spacingMultiplier'"},
		{{"registrationMethod=2", "methods/1/memoryLimitMB=-1"}, "to '-1': it takes a value of type whole number (0 or more), from 1 to 1048576\n"},
		// A sequence is checked whole: a value its method refuses, a method these inputs cannot make.
		{{"methodSequence=AlignStructuresByTranslation,PerAnatomyDeformableMesh:initMode=7"},
			"[E] AnatomyPlugin.ASCRegistration: Refused setting 'initMode=7' of registration method PerAnatomyDeformableMesh in "
			"methodSequence: initMode takes one of "},
		{{"methodSequence=PerAnatomyImageBasedRefine:similarityMeasure=1"},
			"[E] AnatomyPlugin.ASCRegistration: Registration method PerAnatomyImageBasedRefine needs a fixed and a moving image set, "
			"which this registration was not given\n"},
	};
	for (const Case& c : cases)
	{
		std::vector<std::string> arguments = {"run", registration, fixedFile, movingFile, "--output", path("never.kvx")};
		for (const std::string& setting : c.settings)
			arguments.insert(arguments.end(), {"--param", setting});
		const Result r = run(arguments);
		SCOPED_TRACE(::testing::PrintToString(c.settings));
		EXPECT_EQ(r.exitCode, 4);
		EXPECT_TRUE(has(r.err, c.error)) << r.err;
		// One reason: the module's own where it gave one, else what the setting takes.
		std::size_t errors = 0;
		for (std::size_t at = r.err.find("[E] "); at != std::string::npos; at = r.err.find("[E] ", at + 1))
			++errors;
		EXPECT_EQ(errors, 1u) << r.err;
		// Refused before anything runs, and not worded as if the run went on without it.
		EXPECT_FALSE(has(r.err, "Skipping")) << r.err;
		EXPECT_FALSE(has(r.err, "[progress]")) << r.err;
		EXPECT_FALSE(std::filesystem::exists(path("never.kvx")));
	}
}

TEST_F(KestrionGuidance, ChecksWhatItCanBeforeAnyWork)
{
	const std::string takes = "two anatomical structure collections (fixed, then moving) and at most two image sets (fixed, then moving)";
	const std::string spine = "AnatomicalStructureCollection with 4 anatomical structures";
	struct Case
	{
		std::vector<std::string> arguments;
		int exitCode;
		std::string error;
	};
	const std::vector<Case> cases = {
		{{"run", registration, fixedFile, movingFile, "--output", path("no/such/result.kvx")}, 6,
			"[E] App.DataFiles: Cannot write " + path("no/such/result.kvx") + ": the folder " + path("no/such") + " does not exist\n"},
		{{"run", registration, fixedFile, movingFile, "--output", m_folder.path().string()}, 6,
			"Cannot write " + m_folder.path().string() + ": it is a folder; --output names the file to write\n"},
		{{"run", registration, fixedFile, movingFile, "--output", path("result.txt")}, 6,
			"[E] App.DataFiles: Cannot write " + path("result.txt") + ": no file format writes this data to .txt files; the formats write .kvx, .zip\n"},
		{{"run", registration, fixedFile, movingFile, "--param", "registrationMode=MoveMoving", "--output", path("moved.stl")}, 6,
			"Cannot write " + path("moved.stl") + ": no file format writes this data to .stl files; the formats write .kvx, .zip\n"},
		{{"run", registration, fixedFile, movingFile, "--param", "registrationMode=3", "--output", path("result.kvx")}, 6,
			"[E] App.RunCommand: Nothing could be written to " + path("result.kvx") + ": as set, " + registration +
				" hands out no data and changes none of its inputs; `kestrion list \"" + registration + "\"` lists its settings\n"},
		{{"run", "IO;Anatomy;ASC File", fixedFile, "--output", path("spine.stl")}, 6,
			"[E] App.RunCommand: Cannot write " + path("spine.stl") + ": IO;Anatomy;ASC File writes .zip, .kvx files\n"},
		{{"run", registration, fixedFile, movingFile, movingFile}, 5,
			"[E] App.RunCommand: Algorithm " + registration + " would leave 1 of the inputs aside: it takes " + takes +
				"; the input files hold 3 data objects: " + spine + "; " + spine + "; " + spine + "\n"},
		{{"run", registration, fixedFile}, 5,
			"[E] App.RunCommand: Algorithm " + registration + " does not accept the given input: it takes " + takes +
				"; the input files hold 1 data object: " + spine + "\n"},
	};
	for (const Case& c : cases)
	{
		const Result r = run(c.arguments);
		SCOPED_TRACE(::testing::PrintToString(c.arguments));
		EXPECT_EQ(r.exitCode, c.exitCode);
		EXPECT_TRUE(has(r.err, c.error)) << r.err;
		EXPECT_FALSE(has(r.err, "[progress]")) << r.err;
		EXPECT_EQ(r.out, "");
	}
	// Nothing is left but what the runner keeps of the prints.
	for (const auto& entry : std::filesystem::directory_iterator(m_folder.path().string()))
		EXPECT_EQ(entry.path().filename().string()[0], '.') << entry.path();

	if (::geteuid() != 0)
	{
		std::filesystem::create_directory(path("locked"));
		std::filesystem::permissions(path("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
		const Result locked = run({"run", registration, fixedFile, movingFile, "--output", path("locked/result.kvx")});
		EXPECT_EQ(locked.exitCode, 6);
		EXPECT_TRUE(has(locked.err, "the folder " + path("locked") + " is not writable\n")) << locked.err;
	}
}

/// A NIfTI-1 volume of 8³ bytes with 10 mm voxels.
std::string niftiVolume()
{
	std::string voxels(512, '\0');
	for (std::size_t i = 0; i < voxels.size(); ++i)
		voxels[i] = static_cast<char>(i);
	return Testing::niftiBytes({8, 8, 8}, 2, 8, {10, 10, 10}, voxels);
}

TEST_F(KestrionGuidance, AnAlgorithmWithoutOutputSavesTheInputItChanged)
{
	const std::string image = file("image.nii", niftiVolume());
	const Result warped = run({"run", "Anatomy;Apply Anatomies Deformation", image, fixedFile, movingFile, "--output", path("warped.nii")});
	ASSERT_EQ(warped.exitCode, 0) << warped.err;
	EXPECT_EQ(warped.out, "Changed input: image set \"image\"\nWrote " + path("warped.nii") + ": image set \"image\"\n");
	EXPECT_EQ(run({"show", path("warped.nii")}).exitCode, 0);

	const Result unsaved = run({"run", "Anatomy;Apply Anatomies Deformation", image, fixedFile, movingFile});
	ASSERT_EQ(unsaved.exitCode, 0) << unsaved.err;
	EXPECT_EQ(unsaved.out, "Changed input: image set \"image\"\nNothing was saved: --output <file> saves what a run leaves.\n");

	// Masking attaches a mask to each frame of the image set, which a data file keeps.
	const Result masked = run({"run", "Anatomy;Mask Anatomical Structure", image, fixedFile, "--output", path("masked.kvx")});
	ASSERT_EQ(masked.exitCode, 0) << masked.err;
	EXPECT_EQ(masked.out, "Changed input: image set \"image\"\nWrote " + path("masked.kvx") + ": image set \"image\"\n");
	EXPECT_TRUE(has(run({"show", path("masked.kvx")}).out, "  frame 0: explicit intensity mask [0.5, 1]")) << run({"show", path("masked.kvx")}).out;
}
}
}
