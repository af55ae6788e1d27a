// What `kestrion` does with files that are hostile, unreadable or no files at all, and with outputs
// that cannot be written as asked: it refuses them with their reason, within a bounded cost, and
// never says it succeeded when it did not.

#include "host/core/Properties.h"
#include "host/lib/data/DataList.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "tests/host/app/AppRunner.h"
#include "tests/support/HostileDataFiles.h"
#include "tests/support/MemoryCap.h"
#include "tests/support/ZipBytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
using namespace Testing;
using KestrionHostileInput = AppRunner;

const std::string rootHead = "{\"version\": \"1.0\", \"serializationID\": \"kestrion.GenericASC\", \"name\": ";

TEST_F(KestrionHostileInput, HostileFilesAreRefusedWithTheirReasonWithinTenTimesTheirSizePlus300MB)
{
	struct Case
	{
		std::string name;
		std::string bytes;
		std::string reason;
	};
	const std::vector<Case> cases = {
		{"gigabyte.zip", zipBytes({bombEntry("metadata.json", rootHead + "\"", "A", std::uint64_t(1) << 30, "\"}")}),
			"[E] App.DataFiles: Cannot read input " + path("gigabyte.zip") + ": Refusing archive " + path("gigabyte.zip") +
				": entry \"metadata.json\" holds 1073741896 bytes uncompressed, more than the 268435456 allowed\n"},
		{"name.zip", zipBytes({bombEntry("metadata.json", rootHead + "\"", "A", std::uint64_t(128) << 20, "\"}")}),
			"[E] App.DataFiles: Cannot read input " + path("name.zip") + ": Could not read properties from " + path("name.zip") +
				":metadata.json: the text at offset 69 is longer than the 16777216 bytes allowed\n"},
		// 125 MiB of short strings: cheap as text, costly as elements waiting in a list.
		{"strings.zip", zipBytes({bombEntry("metadata.json", "{\"version\": \"1.0\", \"a\": [", "\"ab\",", std::uint64_t(25) << 20, "\"x\"]}")}),
			"[E] App.DataFiles: Cannot read input " + path("strings.zip") + ": Could not read properties from " + path("strings.zip") +
				":metadata.json: building it would take more than "},
		{"properties.kvx", propertiesBombFile(std::uint64_t(1) << 30),
			"[E] Lib.KestrionFile: Cannot read the data file " + path("properties.kvx") +
				": block 0 holds a properties tree of 1073741824 bytes, more than the 268435456 allowed\n"},
		// Sixteen million empty blocks: 260 KB on the disk, 3 GB as a tree.
		{"nodes.kvx", propertiesNodeBombFile((std::uint32_t(256) << 20) / 16 - 1),
			"[E] Lib.KestrionFile: Cannot read the data file " + path("nodes.kvx") + ": block 0 cannot be read: building it would take more than "},
		{"frame.kvx", imageFrameFile(PixelType::Float, 1024, 1024, 1024, 2147483647, ""),
			"[E] Lib.KestrionFile: Cannot read the data file " + path("frame.kvx") +
				": block 1 (Image set) cannot be read: an image frame: 2147483647 channels, more than the 1024 an image may have\n"},
	};
	for (const Case& c : cases)
	{
		file(c.name, c.bytes);
		std::uint64_t peak = 0;
		const Result shown = runMeasured({"show", path(c.name)}, peak);
		EXPECT_EQ(shown.exitCode, 5) << c.name;
		EXPECT_TRUE(has(shown.err, c.reason)) << c.name << "\n" << shown.err;
		EXPECT_EQ(shown.out, "") << c.name;
		if (memoryIsMeasurable)
		{
			EXPECT_LE(peak, 10 * c.bytes.size() + (std::uint64_t(300) << 20)) << c.name;
		}
	}

	// An import reads the archive's record itself, without a probe first: the same refusal.
	std::uint64_t peak = 0;
	const Result imported = runMeasured({"run", "IO;Anatomy;ASC File", path("strings.zip")}, peak);
	EXPECT_EQ(imported.exitCode, 1);
	EXPECT_TRUE(has(imported.err, "[E] Core.PropertiesIO: Could not read properties from " + path("strings.zip") +
									  ":metadata.json: building it would take more than "))
		<< imported.err;
	if (memoryIsMeasurable)
	{
		EXPECT_LE(peak, 10 * readFile(path("strings.zip")).size() + (std::uint64_t(300) << 20));
	}
}

TEST_F(KestrionHostileInput, NamedPipesAreRefusedAtOnce)
{
	// Nothing writes to the pipes: a reader that opened one would wait for ever. `timeout` only
	// ends such a wait, so that it fails instead of hanging the suite.
	for (const char* name : {"pipe.kvx", "pipe.nii", "pipe.stl", "pipe.zip", "pipe"})
	{
		ASSERT_EQ(::mkfifo(path(name).c_str(), 0600), 0);
		const Result shown = runLine("timeout 60 " + quoted(BuildPaths::program) + " show " + quoted(path(name)));
		EXPECT_EQ(shown.exitCode, 5) << name;
		EXPECT_EQ(shown.err, "[E] App.DataFiles: Cannot read input " + path(name) + ": it is a named pipe, not a file\n") << name;
	}
}

TEST_F(KestrionHostileInput, AnImportRefusesAMissingFileOrAPipeAsEveryRunDoes)
{
	// An import hands its input to the algorithm, which reads it itself; the file is checked first
	// all the same. `timeout` ends a reader's wait on the pipe, so that it fails instead of hanging.
	ASSERT_EQ(::mkfifo(path("pipe.zip").c_str(), 0600), 0);
	const std::string module = " --module " + quoted(BuildPaths::testPlugin);
	for (const auto& [algorithm, moduleOption] : {std::pair{"IO;Test;Text File", module}, std::pair{"IO;Anatomy;ASC File", std::string()}})
		for (const auto& [input, reason] : {std::pair{path("pipe.zip"), "it is a named pipe, not a file"}, std::pair{path("absent.zip"), "no such file or folder"}})
		{
			const Result imported =
				runLine("timeout 60 " + quoted(BuildPaths::program) + moduleOption + " run " + quoted(algorithm) + " " + quoted(input));
			EXPECT_EQ(imported.exitCode, 5) << algorithm << " " << input;
			EXPECT_EQ(imported.err, "[E] App.DataFiles: Cannot read input " + input + ": " + reason + "\n") << algorithm;
			EXPECT_EQ(imported.out, "") << algorithm;
		}
}

TEST_F(KestrionHostileInput, ARefusedArchiveIsRefusedWithItsReason)
{
	ZipEntrySpec link = zipEntry("metadata.json", "/etc/passwd");
	link.mode = 0120777;
	const std::pair<std::vector<ZipEntrySpec>, std::string> cases[] = {
		{{link}, "entry \"metadata.json\" is a link"},
		{{zipEntry("metadata.json", "{}"), zipEntry("/tmp/victim.txt", "x")}, "entry \"/tmp/victim.txt\": absolute path"},
		{{zipEntry("metadata.json", "{\"version\": \"1.0\",")}, "Could not read properties from " + path("archive.zip") + ":metadata.json: "},
		{{zipEntry("metadata.json", "{\"version\": \"1.1\"}")}, "has the layout version \"1.1\"; only version 1.0 is read"},
		{{zipEntry("readme.txt", "no layout")}, "has no entry metadata.json"},
	};
	for (const auto& [entries, reason] : cases)
	{
		file("archive.zip", zipBytes(entries));
		const Result shown = run({"show", path("archive.zip")});
		EXPECT_EQ(shown.exitCode, 5) << reason;
		EXPECT_TRUE(has(shown.err, "[E] App.DataFiles: Cannot read input " + path("archive.zip") + ": ")) << shown.err;
		EXPECT_TRUE(has(shown.err.substr(shown.err.rfind("[E] App.DataFiles")), reason)) << shown.err;
		EXPECT_FALSE(has(shown.err, "no reader for this kind of file")) << shown.err;
	}
}

TEST_F(KestrionHostileInput, AShowThatCouldNotReadWhatTheFileHoldsFails)
{
	// A collection whose one structure sits on a singular matrix: its keypoints cannot be placed,
	// and the structure is refused by name.
	Properties tree;
	tree.setParam("Version", 0);
	tree.setParam("NAnatomicalStructures", 1);
	Properties* structure = tree.addSubProperties("as_0");
	structure->setParam("serializationID", std::string("kestrion.GenericAnatomicalStructure"));
	Properties* keypoints = structure->addSubProperties("keypoints");
	keypoints->setParam("Names", std::vector<std::string>{"Kestrion.Position"});
	keypoints->setParam("Values", std::vector<Eigen::Vector3d>{Eigen::Vector3d(1, 2, 3)});
	structure->setParam("Matrix", Eigen::Matrix4d::Zero().eval());
	structure->setParam("Identifier", std::string("A"));
	std::vector<char> nested;
	KestrionFile collection(nested);
	collection.setProperties(std::make_unique<Properties>(tree));
	ASSERT_TRUE(collection.save(DataList()));
	file("singular.kvx", dataFileOfBlocks({{624004, 0, std::string(nested.begin(), nested.end())}}));

	const Result shown = run({"show", path("singular.kvx")});
	EXPECT_EQ(shown.exitCode, 5) << shown.out;
	EXPECT_TRUE(has(shown.err, "[E] App.DataFiles: Cannot read input " + path("singular.kvx") +
								   ": Failed loading anatomical structure A: its matrix is singular or not affine\n"))
		<< shown.err;
	EXPECT_EQ(shown.out, "");
}

/// The spine's data file with an object of a block type no loaded module knows (another
/// plug-in's, a newer module's) after its collection.
std::string spineWithUnknownObject()
{
	using namespace KestrionFileFormat;
	std::string bytes = readFile(std::string(BuildPaths::dataDir) + "/fixed.kvx");
	const std::string unknown = dataFileOfBlocks({{5000, 1, "another plug-in's object"}});
	// The spine's blocks without its end block, then the unknown object's with theirs.
	return bytes.substr(0, bytes.size() - blockHeaderSize) + unknown.substr(fileHeaderSize);
}

TEST_F(KestrionHostileInput, AFileWithDataNoLoadedModuleReadsIsRefused)
{
	// The reader skips the unknown object, so what show printed or a run worked on would not be
	// the whole file.
	const std::string other = file("other.kvx", spineWithUnknownObject());
	const std::string data = BuildPaths::dataDir;
	const std::vector<std::vector<std::string>> commands = {
		{"show", other},
		{"run", "Anatomy;Merge Anatomical Structures", data + "/fixed.kvx", other, "--output", path("merged.kvx")},
	};
	for (const std::vector<std::string>& command : commands)
	{
		SCOPED_TRACE(command.front());
		const Result r = run(command);
		EXPECT_EQ(r.exitCode, 5);
		EXPECT_TRUE(has(r.err, " of unknown type 5000\n[E] App.DataFiles: Cannot read input " + other +
								   ": it holds 1 data object that no loaded module reads\n"))
			<< r.err;
		EXPECT_EQ(r.out, "");
		EXPECT_FALSE(std::filesystem::exists(path("merged.kvx")));
	}
	// A collection's import reads the file through its format's algorithm: nor is that the file.
	const Result imported = run({"run", "IO;Anatomy;ASC File", other});
	EXPECT_EQ(imported.exitCode, 1);
	EXPECT_TRUE(has(imported.err,
		"[E] Lib.KestrionFileIoAlgorithm: Failed to read " + other + ": it holds 1 data object that no loaded module reads\n"))
		<< imported.err;
	EXPECT_EQ(imported.out, "");
}

TEST_F(KestrionHostileInput, WhatAFileNamesCannotForgeLinesOrDriveTheTerminal)
{
	// A name that would end show's line, print one of its own and send the terminal a command.
	SharedImageSet images;
	images.setName("ct\nimage set \"forged\"\x1b]0;title\x07");
	images.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, 2, 2, 1)));
	ASSERT_TRUE(KestrionFile(path("named.kvx")).save(DataList{&images}));
	const Result shown = run({"show", path("named.kvx")});
	ASSERT_EQ(shown.exitCode, 0) << shown.err;
	EXPECT_EQ(shown.out.rfind("image set \"ct\\nimage set \"forged\"\\x1b]0;title\\x07\"\n  Modality: ", 0), 0u) << shown.out;
	EXPECT_FALSE(has(shown.out, "\x1b")) << shown.out;
}

TEST_F(KestrionHostileInput, AnOutputNameCannotForgeLinesOfWhatWasWritten)
{
	// A name, as a script may take it from elsewhere, that would end the line saying what was
	// written and print one of its own.
	const std::string data = BuildPaths::dataDir;
	const std::string forged = "\nWrote forged.png: nothing\x1b]0;title\x07";
	const std::string escaped = "\\nWrote forged.png: nothing\\x1b]0;title\\x07";
	const Result exported = run({"run", "IO;Anatomy;ASC File", "--output", path("a" + forged + ".zip"), data + "/fixed.kvx"});
	ASSERT_EQ(exported.exitCode, 0) << exported.err;
	EXPECT_EQ(exported.out, "Wrote " + path("a" + escaped + ".zip") + ": AnatomicalStructureCollection with 4 anatomical structures\n");
	const Result saved = run({"run", "Anatomy;Anatomies Registration", data + "/fixed.kvx", data + "/moving.kvx", "--output",
		path("b" + forged + ".kvx")});
	ASSERT_EQ(saved.exitCode, 0) << saved.err;
	EXPECT_TRUE(has(saved.out, "\nWrote " + path("b" + escaped + ".kvx") + ": ")) << saved.out;
	EXPECT_FALSE(has(saved.out, "\nWrote forged.png")) << saved.out;
	const Result shot = run({"snapshot", "Anatomy;Inspect Style Sheets", data + "/fixed.kvx", "--output", path("c" + forged + ".png")});
	ASSERT_EQ(shot.exitCode, 0) << shot.err;
	EXPECT_EQ(shot.out, "Wrote " + path("c" + escaped + ".png") + ": the controller of Anatomy;Inspect Style Sheets\n");
	for (const Result& result : {exported, saved, shot})
		EXPECT_FALSE(has(result.out, "\x1b")) << result.out;
}

TEST_F(KestrionHostileInput, AModulePathCannotForgeLinesOfInfo)
{
	const std::string module = path("lib\nFile: forged.so\x1b]0;title\x07");
	std::filesystem::copy_file(BuildPaths::testPlugin, module);
	const Result info = run({"info", "--module", module});
	ASSERT_EQ(info.exitCode, 0) << info.err;
	EXPECT_TRUE(has(info.out, "\nFile: " + path("lib\\nFile: forged.so\\x1b]0;title\\x07") + "\n")) << info.out;
	EXPECT_FALSE(has(info.out, "\nFile: forged.so")) << info.out;
	EXPECT_FALSE(has(info.out, "\x1b")) << info.out;
}

TEST_F(KestrionHostileInput, ADescriptorTextCannotForgeLinesOfInfoOrDriveTheTerminal)
{
	// The test plug-in with its descriptor's build flags changed in place, as any library may hold.
	std::ifstream in(BuildPaths::testPlugin, std::ios::binary);
	std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	const std::string flags = "NOT_A_BUILD";
	const std::string hostile = "\x1b]2;t\x07\nF: x";
	ASSERT_EQ(hostile.size(), flags.size());
	const std::size_t at = bytes.find(flags);
	ASSERT_NE(at, std::string::npos);
	ASSERT_EQ(bytes.find(flags, at + 1), std::string::npos);
	bytes.replace(at, flags.size(), hostile);
	const std::string module = file("libHostileDescriptor.so", bytes);

	const Result info = run({"info", "--verbose", "--module", module});
	ASSERT_EQ(info.exitCode, 0) << info.err;
	EXPECT_TRUE(has(info.out, "|buildflags=TEST:1,\\x1b]2;t\\x07\\nF: x|pluginversion=7\n")) << info.out;
	EXPECT_TRUE(has(info.out, "\n  buildflags: TEST:1,\\x1b]2;t\\x07\\nF: x\n")) << info.out;
	EXPECT_FALSE(has(info.out, "\nF: x")) << info.out;
	EXPECT_FALSE(has(info.out, "\x1b")) << info.out;
}

TEST_F(KestrionHostileInput, APluginsNamesAndTitlesCannotForgeLinesOfListingsOrHelp)
{
	// The test plug-in then also offers an algorithm and a listing under hostile texts.
	::setenv("KESTRION_TEST_PLUGIN_HOSTILE_TEXT", "1", 1);
	const Result listed = runTest({"list"});
	const Result help = runTest({"list", "Test;Hostile\nF: forged name"});
	const Result info = runTest({"info"});
	::unsetenv("KESTRION_TEST_PLUGIN_HOSTILE_TEXT");
	ASSERT_EQ(listed.exitCode, 0) << listed.err;
	EXPECT_TRUE(has(listed.out, "  Test.Hostile\\x1b]2;t\\x07  Test;Hostile\\nF: forged name\n")) << listed.out;
	EXPECT_TRUE(has(listed.out, "\nHostile\\x1b[2J\\nF: forged title (1):\n  entry\\x1b[2J\\nF: forged entry\n")) << listed.out;
	// Ordinary texts print as they are.
	EXPECT_TRUE(has(listed.out, "\nTest listing (2):\n  one\n  two\n")) << listed.out;
	ASSERT_EQ(help.exitCode, 0) << help.err;
	// A description's own line breaks go on indented, under "Does:".
	EXPECT_TRUE(has(help.out, "Test.Hostile\\x1b]2;t\\x07  Test;Hostile\\nF: forged name\n"
							  "Does: Makes text\\x1b[2J\n      F: forged description\n"))
		<< help.out;
	EXPECT_TRUE(has(help.out, "\n  text: text, default text\n      Its text\\x1b[2J\\nF: forged setting\n")) << help.out;
	ASSERT_EQ(info.exitCode, 0) << info.err;
	EXPECT_TRUE(has(info.out, ", hostile\\x1b[2j\\nf: forged title 1")) << info.out;
	for (const Result* result : {&listed, &help, &info})
	{
		EXPECT_FALSE(has(result->out, "\nF: forged")) << result->out;
		EXPECT_FALSE(has(result->out, "\nf: forged")) << result->out;
		EXPECT_FALSE(has(result->out, "\x1b")) << result->out;
		EXPECT_FALSE(has(result->out, "\x07")) << result->out;
	}
}

TEST_F(KestrionHostileInput, PicturesReplaceALinkAtTheOutputInsteadOfWritingThroughIt)
{
	const std::string data = BuildPaths::dataDir;
	const std::vector<std::vector<std::string>> commands = {
		{"render", data + "/fixed.kvx", "--size", "32x24", "--output"},
		{"snapshot", "Anatomy;Inspect Style Sheets", data + "/fixed.kvx", "--output"},
	};
	for (const std::vector<std::string>& command : commands)
	{
		const std::string victim = file("victim.txt", "kept");
		std::filesystem::remove(path("picture.png"));
		std::filesystem::create_symlink(victim, path("picture.png"));
		std::vector<std::string> arguments = command;
		arguments.push_back(path("picture.png"));
		const Result drawn = run(arguments);
		ASSERT_EQ(drawn.exitCode, 0) << command.front() << ": " << drawn.err;
		EXPECT_EQ(readFile(victim), "kept") << command.front();
		EXPECT_FALSE(std::filesystem::is_symlink(path("picture.png"))) << command.front();
		EXPECT_EQ(readFile(path("picture.png")).substr(1, 3), "PNG") << command.front();
	}
}

TEST_F(KestrionHostileInput, AnOutputOfATypeItsFormatCannotHoldIsRefusedBeforeAnyWork)
{
	const std::string data = BuildPaths::dataDir;
	const std::string collectionFormats = ": no file format writes this data to .stl files; the formats write .kvx, .zip\n";
	// What the refusals of a set, and of a model, need: written by runs that go ahead.
	ASSERT_EQ(run({"run", "Anatomy;Combine into Set", data + "/fixed.kvx", data + "/moving.kvx", "--output", path("set.kvx")}).exitCode, 0);
	ASSERT_EQ(writeShapeModel(path("model.kvx")), 0);
	struct Case
	{
		std::vector<std::string> arguments;
		std::string reason;
	};
	const std::string refused = "[E] App.DataFiles: Cannot write " + path("refused.stl");
	const std::vector<Case> cases = {
		{{"Anatomy;Anatomies Registration", data + "/fixed.kvx", data + "/moving.kvx"}, refused + collectionFormats},
		{{"Anatomy;Merge Anatomical Structures", data + "/fixed.kvx", "--param", "mergeSpine=true"}, refused + collectionFormats},
		{{"Anatomy;Combine into Set", data + "/fixed.kvx", data + "/moving.kvx"},
			refused + ": no file format writes this data to .stl files; the formats write .kvx\n"},
		{{"Anatomy;Split Set", path("set.kvx")}, refused + ": no file format writes this data to .stl files; the formats write .kvx\n"},
		{{"Anatomy;Convert Label Map to Generic Anatomical Structure Collection", data + "/labels.nii"}, refused + collectionFormats},
		{{"Anatomy;Convert Anatomical Structure to Label Map", data + "/fixed.nii", data + "/fixed.kvx"},
			refused + ": no file format writes this data to .stl files; the formats write .kvx, .nii\n"},
		{{"Anatomy;Generate Linear Shape model", data + "/shape/mean.kvx", "--param", "inputDirectory=" + data + "/shape/samples"},
			refused + collectionFormats},
		{{"Anatomy;Evaluate Linear Shape model", path("model.kvx"), "--param", "coefficients=1"}, refused + collectionFormats},
		{{"Anatomy;ASC 2D-3D Registration", data + "/xray.kvx", data + "/fixed.kvx", "--focus", "0"}, refused + collectionFormats},
		{{"Anatomy;Inspect Style Sheets", data + "/fixed.kvx"},
			"[E] App.RunCommand: Nothing could be written to " + path("refused.stl") +
				": as set, Anatomy;Inspect Style Sheets hands out no data and changes none of its inputs"},
	};
	for (const Case& c : cases)
	{
		std::vector<std::string> arguments = {"run"};
		arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
		arguments.insert(arguments.end(), {"--output", path("refused.stl")});
		const Result r = run(arguments);
		SCOPED_TRACE(c.arguments.front());
		EXPECT_EQ(r.exitCode, 6);
		EXPECT_TRUE(has(r.err, c.reason)) << r.err;
		EXPECT_FALSE(has(r.err, "[progress]")) << "refused before any work: " << r.err;
		EXPECT_EQ(r.out, "");
		EXPECT_FALSE(std::filesystem::exists(path("refused.stl")));
	}
	// The same run into a format that takes a collection goes ahead.
	const Result written =
		run({"run", "Anatomy;Anatomies Registration", data + "/fixed.kvx", data + "/moving.kvx", "--output", path("registered.zip")});
	EXPECT_EQ(written.exitCode, 0) << written.err;
}
}
}
