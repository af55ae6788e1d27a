// Every command of the README's and data/README.md's code blocks, run as printed from a fresh copy
// of the sample data, and what each finds checked against the answers data/README.md gives; the
// benchmarks of bench/README.md are listed, not run. Every output goes to out/, each to a file of
// its own.

#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/io/NiftiFile.h"
#include "tests/host/app/AppRunner.h"
#include "tests/readme/ReadmeCommands.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
using namespace Testing;

// Reasons shared by several entries of notRun(); the list test prints them when an entry matches
// no README command.
const std::string benchmark = "a benchmark: it times the machine, and the suite checks results, not speed";
const std::string realSurface = "prepares a benchmark's real surface from a Debian data package the suite does not install";

/// The commands the test does not run, with the reason: the same text as in the READMEs.
const std::map<std::string, std::string>& notRun()
{
	// The keys must equal the joined command text character for character. A README line broken by
	// a backslash therefore appears here in one piece, with the blanks the joining leaves. The map
	// is built at the first call, after the two shared reasons above have been initialised.
	static const std::map<std::string, std::string> list = {
		{"bash scripts/main-job.sh", "the set-up: installs packages and builds the program, which this suite's build has done; its "
									 "registration and show are README commands run here"},
		{"bash scripts/test.sh", "the set-up of this suite: installs packages, builds everything and runs the suite"},
		{"bash scripts/test.sh --sanitize", "builds and runs this suite again with sanitizers, in a build of its own"},
		{"bash scripts/fuzz.sh properties_json 60", "builds the fuzz targets with clang and fuzzes for a minute"},
		{"build/bin/bench_keys", benchmark},
		{"build/bin/bench_icp --icp_write_sample=out", benchmark},
		{"build/bin/bench_icp out/fixed.ply out/moving.ply --icp_truth=out/truth.txt", benchmark},
		{"tar xzf /usr/share/doc/libcgal-demo/data.tar.gz -C out data/images/skull_2.9.inr data/meshes/femur.off", realSurface},
		{"tail -c +257 out/data/images/skull_2.9.inr > out/skull.raw", realSurface},
		{"build/bin/bench_icp --icp_make_pair=out/skull --icp_from=out/skull.raw --icp_dims=64,64,64 "
		 "--icp_spacing=3.94305,3.94305,3.65079 --icp_level=2.9 --icp_points=100000 --icp_start=10,5",
			realSurface},
		{"build/bin/bench_icp --icp_make_pair=out/femur --icp_from=out/data/meshes/femur.off --icp_scale=450 "
		 "--icp_points=10000 --icp_start=20,10",
			realSurface},
		{"build/bin/bench_icp --icp_make_pair=out/skulln --icp_from=out/skull.raw --icp_dims=64,64,64 "
		 "--icp_spacing=3.94305,3.94305,3.65079 --icp_level=2.9 --icp_points=10000 --icp_start=30,15 --icp_noise=0.2",
			realSurface},
		{"build/bin/bench_icp --icp_truth=out/skull/truth.txt --icp_threads=1,8 --icp_compare --icp_repeats=3 "
		 "--icp_report_steps=10,20,30,50,100,200 --icp_target_error=0.05 out/skull/fixed.ply out/skull/moving.ply",
			benchmark},
		{"build/bin/bench_meshreg --image=data/fixed.nii", benchmark},
		{"build/bin/bench_refine --image=data/fixed.nii", benchmark},
		{"build/bin/bench_processing --labels=data/labels.nii", benchmark},
		{"build/bin/bench_shape --model=out/model.kvx", benchmark},
		{"build/bin/bench_ioexchange data/fixed.kvx", benchmark},
		{"build/bin/bench_gui data/fixed.kvx", benchmark},
	};
	return list;
}

/// The folder every output of the READMEs goes to, and the command that makes it.
const std::string outputFolder = "out/";
const std::string makeOutputFolder = "mkdir -p out";

/// The programs this suite builds, which it runs as the READMEs print them, and the folder they
/// write to.
bool isRunProgram(const std::string& command)
{
	if (command == makeOutputFolder)
		return true;
	// The blank after each name keeps a longer program name with the same beginning from matching.
	for (const char* program : {"build/bin/kestrion ", "build/bin/make_sample_data ", "build/bin/make_shape_data "})
		if (command.rfind(program, 0) == 0)
			return true;
	return false;
}

std::vector<ReadmeCommand> readmeCommands()
{
	// The order matters twice: the commands are run in it, and ran() returns the first match. The
	// files are read again at each call.
	std::vector<ReadmeCommand> all = codeBlockCommands(std::string(BuildPaths::sourceDir) + "/README.md");
	for (const ReadmeCommand& command : codeBlockCommands(std::string(BuildPaths::sourceDir) + "/bench/README.md"))
		all.push_back(command);
	// The sample data's own commands come last: they write the data again into the copy.
	for (const ReadmeCommand& command : codeBlockCommands(std::string(BuildPaths::sourceDir) + "/data/README.md"))
		all.push_back(command);
	return all;
}

TEST(ReadmeCommandList, EveryCommandIsRunOrListedWithTheReasonItIsNot)
{
	const std::vector<ReadmeCommand> commands = readmeCommands();
	// A README that cannot be read gives no commands, and the loop below would then pass without
	// checking anything.
	ASSERT_GE(commands.size(), 30u) << "the READMEs lost their commands";
	for (const ReadmeCommand& command : commands)
		EXPECT_TRUE(isRunProgram(command.text) || notRun().count(command.text))
			<< command.place << ": neither run by this test nor listed as not run: " << command.text;
	// The opposite direction: an entry whose command was reworded or dropped from the READMEs
	// fails here, so the list cannot go stale.
	for (const auto& [text, reason] : notRun())
		EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [&](const ReadmeCommand& c) { return c.text == text; }))
			<< "listed as not run (" << reason << ") but no README prints it: " << text;
}

TEST(ReadmeCommandList, EveryOutputGoesToTheOutputFolderAndNoFileIsWrittenTwice)
{
	// Maps each output file to the place of the first command that writes it.
	std::map<std::string, std::string> writers;
	// Commands that are listed as not run are included, so the file behind a redirection such as
	// "> out/skull.raw" counts as well.
	for (const ReadmeCommand& command : readmeCommands())
		for (const std::string& output : namedFiles(shellWords(command.text)).outputs)
		{
			EXPECT_EQ(output.rfind(outputFolder, 0), 0u) << command.place << ": writes " << output << " outside " << outputFolder;
			// emplace leaves an existing entry alone, so on a duplicate the message can name the
			// earlier writer.
			const auto [first, added] = writers.emplace(output, command.place);
			EXPECT_TRUE(added) << command.place << ": writes " << output << ", which " << first->second << " writes as well";
		}
	EXPECT_GE(writers.size(), 20u) << "the READMEs lost their outputs";
	// The folder is made before the first command writes into it.
	const std::vector<ReadmeCommand> commands = readmeCommands();
	// If no command makes the folder, this is the end position, and the comparison below fails as
	// it should.
	const auto made = std::find_if(commands.begin(), commands.end(), [](const ReadmeCommand& c) { return c.text == makeOutputFolder; });
	const auto written = std::find_if(commands.begin(), commands.end(),
		[](const ReadmeCommand& c) { return isRunProgram(c.text) && !namedFiles(shellWords(c.text)).outputs.empty(); });
	EXPECT_LT(made - commands.begin(), written - commands.begin());
}

TEST(ReadmeCommandList, ShellWordsAndNamedFiles)
{
	// Inside single quotes the backslash stays, outside quotes it joins "h i" into one word, and
	// inside double quotes it goes before a quote but stays before the letter l.
	EXPECT_EQ(shellWords(R"(a "b c" --param k="d e" 'f\g' h\ i "j\"k\l")"),
		(std::vector<std::string>{"a", "b c", "--param", "k=d e", "f\\g", "h i", "j\"k\\l"}));
	// A quote left open makes the whole command unreadable, so not even the first word is
	// returned.
	EXPECT_TRUE(shellWords("a \"b").empty());
	const NamedFiles files = namedFiles(shellWords("build/bin/kestrion run \"A;B\" data/a.kvx result.kvx --param dir=data/x --param "
												   "n=3 --focus 0 --output out.kvx --views v.png"));
	// result.kvx counts by its extension and data/x as a --param value. n=3 and the 0 after
	// --focus name no file, and the values of --output and --views are already taken as outputs.
	EXPECT_EQ(files.inputs, (std::vector<std::string>{"data/a.kvx", "result.kvx", "data/x"}));
	EXPECT_EQ(files.outputs, (std::vector<std::string>{"out.kvx", "v.png"}));
	// A value after "=" and a shell redirection name outputs too.
	EXPECT_EQ(namedFiles(shellWords("build/bin/kestrion render data/a.kvx --output=out/a.png")).outputs, std::vector<std::string>{"out/a.png"});
	EXPECT_EQ(namedFiles(shellWords("tail -c +257 out/in.inr > out/skull.raw")).outputs, std::vector<std::string>{"out/skull.raw"});
}

// The line ends are dropped, and a final line break adds no empty line.
std::vector<std::string> linesOf(const std::string& text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

bool startsWith(const std::string& text, const std::string& start)
{
	return text.rfind(start, 0) == 0;
}

/// The number after `before` in `text`, if any.
std::optional<double> numberAfter(const std::string& text, const std::string& before)
{
	const std::size_t at = text.find(before);
	if (at == std::string::npos)
		return std::nullopt;
	// Reading stops where the number does, so "; residual 0.31 mm" gives 0.31 when asked for ";
	// residual ".
	std::istringstream in(text.substr(at + before.size()));
	double value = 0.0;
	return in >> value ? std::optional<double>(value) : std::nullopt;
}

/// The structure's keypoints in `kestrion show` output: identifier → key → position.
std::map<std::string, std::map<std::string, Eigen::Vector3d>> keypointsShown(const std::string& shown)
{
	std::map<std::string, std::map<std::string, Eigen::Vector3d>> out;
	// The structure named by the latest "Structure" line; the keypoint lines that follow belong to
	// it.
	std::string current;
	for (const std::string& line : linesOf(shown))
		if (startsWith(line, "  Structure "))
		{
			// In "  Structure 3 L4 (...)" the third word is the identifier.
			std::istringstream words(line);
			std::string word, index;
			words >> word >> index >> current;
		}
		else if (startsWith(line, "    Keypoints "))
		{
			const std::size_t colon = line.find(": (");
			Eigen::Vector3d p;
			char comma = 0;
			// Without ": (" the sum wraps round to 2, which still lies within the line, so substr
			// does not throw; the check below then drops the line.
			std::istringstream numbers(line.substr(colon + 3));
			// The prefix is 14 characters long, so in "    Keypoints K: (1, 2, 3)" the colon is at
			// 15 and the key is the one character from 14. The commas are read into a character
			// and not compared.
			if (colon != std::string::npos && numbers >> p.x() >> comma >> p.y() >> comma >> p.z())
				out[current][line.substr(14, colon - 14)] = p;
		}
	return out;
}

// The search resumes one character after each match, so overlapping matches count separately: "aa"
// is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part)
{
	std::size_t n = 0;
	for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		++n;
	return n;
}

/// The voxels of a single-frame label map.
std::vector<unsigned char> labelVoxels(const std::string& path)
{
	const std::unique_ptr<SharedImageSet> images = NiftiFile::read(path);
	// The pixel type has to be settled before the unchecked cast below. Any other file gives an
	// empty vector, so a caller should check the size before comparing two results, or two
	// failures would look equal.
	if (!images || images->size() != 1 || images->get(0)->descriptor().pixelType() != PixelType::UnsignedByte)
		return {};
	const auto& voxels = static_cast<const TypedImage<unsigned char>&>(*images->get(0)->mem());
	return std::vector<unsigned char>(voxels.pointer(), voxels.pointer() + voxels.size());
}

/// Runs in a folder that looks like the repository root: a fresh copy of data/ and build/bin.
class ReadmeCommands : public AppRunner
{
protected:
	void SetUp() override
	{
		const std::filesystem::path root = m_folder.path().string();
		// The READMEs' own commands write the sample data again, and they must do so in this copy
		// and not in the source tree.
		std::filesystem::copy(std::string(BuildPaths::sourceDir) + "/data", root / "data", std::filesystem::copy_options::recursive);
		std::filesystem::create_directory(root / "build");
		// The link makes "build/bin/..." resolve as the READMEs print it, for the generators
		// beside the program too. Its parent folder has to exist first.
		std::filesystem::create_directory_symlink(std::filesystem::path(BuildPaths::program).parent_path(), root / "build/bin");
	}

	/// Runs one command as printed; checks it succeeds without an error and that the files it
	/// names are there.
	Result runChecked(const ReadmeCommand& command)
	{
		SCOPED_TRACE(command.place + ": " + command.text);
		const std::vector<std::string> words = shellWords(command.text);
		// An ASSERT cannot be used in a function that returns a value, so the checks here record a
		// failure and carry on.
		EXPECT_FALSE(words.empty()) << "the shell could not read it";
		const NamedFiles files = namedFiles(words);
		// Looked up before the run, because afterwards a file the command itself wrote could pass
		// for an input.
		for (const std::string& input : files.inputs)
			EXPECT_TRUE(std::filesystem::exists(path(input))) << "it names " << input << ", which is not there";
		Result result = runLine(command.text);
		EXPECT_EQ(result.exitCode, 0) << result.err;
		// Checked apart from the exit code, so an error message fails the test even when the
		// program reports success.
		EXPECT_FALSE(has(result.err, "[E] ")) << result.err;
		for (const std::string& output : files.outputs)
			EXPECT_TRUE(std::filesystem::exists(path(output))) << "it did not write " << output;
		return result;
	}

	// Runs the program anew and so sees the file as it is now, whereas ran() returns what was
	// recorded while the README commands ran.
	std::string shown(const std::string& file)
	{
		const Result result = runLine("build/bin/kestrion show " + quoted(file));
		EXPECT_EQ(result.exitCode, 0) << file << ": " << result.err;
		return result.out;
	}

	/// What the first command that contains `part` printed.
	const Result& ran(const std::string& part) const
	{
		for (std::size_t i = 0; i < m_commands.size(); ++i)
			if (has(m_commands[i].text, part))
				return m_results[i];
		// The failure is recorded and an empty result returned, so the caller gets a valid
		// reference. The object is static because it has to outlive the call.
		ADD_FAILURE() << "no README command contains " << part;
		static const Result none;
		return none;
	}

	// Parallel to m_results: the result at an index belongs to the command at that index. Both are
	// filled in one loop and not changed while references from ran() are in use.
	std::vector<ReadmeCommand> m_commands;
	std::vector<Result> m_results;
};

TEST_F(ReadmeCommands, RunAsPrintedAndFindTheKnownAnswers)
{
	// Every runnable command is run first, in README order, since later ones may read what earlier
	// ones wrote. The blocks below then look at the recorded output and at the files left behind.
	for (const ReadmeCommand& command : readmeCommands())
		if (isRunProgram(command.text))
		{
			m_commands.push_back(command);
			m_results.push_back(runChecked(command));
		}
	ASSERT_GE(m_commands.size(), 25u);

	{
		SCOPED_TRACE("the registration of the moving spine finds the known similarity");
		const std::string& out = ran("--param registrationMode=CreateCopy").out;
		// Collects the name before the first colon of each line that shows the known answer.
		// Comparing the whole list catches a missing, an additional and a misplaced vertebra
		// alike.
		std::vector<std::string> found;
		for (const std::string& line : linesOf(out))
			if (has(line, ": Per-Anatomy Automatic (") && has(line, "; rotation 8 deg, translation (") &&
				has(line, ") mm, scale 1.05; residual 0 mm RMS over 41 points"))
				found.push_back(line.substr(0, line.find(':')));
		EXPECT_EQ(found, (std::vector<std::string>{"L1", "L2", "L3", "L4"})) << out;
		EXPECT_TRUE(has(shown("out/result.kvx"), "  Structure 3 L4 (kestrion.GenericAnatomicalStructure)\n"));
	}
	{
		SCOPED_TRACE("the refinement on the CT pair keeps every vertebra on the fixed one");
		const std::string& out = ran("PerAnatomyImageBasedRefine").out;
		// Counted because the loop would also pass if no line matched.
		int structures = 0;
		for (const std::string& line : linesOf(out))
			if (startsWith(line, "L") && has(line, " mm RMS over 41 points"))
			{
				++structures;
				// A line without a residual takes the value 1e9 and so fails the bound.
				EXPECT_LT(numberAfter(line, "; residual ").value_or(1e9), 0.5) << line;
			}
		EXPECT_EQ(structures, 4) << out;
		// Independently of the summary: the refined keypoints against the fixed ones.
		const std::string refined = shown("out/refined.kvx");
		const auto found = keypointsShown(refined);
		const auto truth = keypointsShown(shown("data/fixed.kvx"));
		// The number of structures is settled first. A structure or key that is still missing
		// makes at() below throw, which the test framework reports as a failure.
		ASSERT_EQ(found.size(), 4u) << refined;
		ASSERT_EQ(truth.size(), 4u);
		for (const auto& [identifier, keypoints] : truth)
		{
			double squares = 0.0;
			for (const auto& [key, position] : keypoints)
				squares += (found.at(identifier).at(key) - position).squaredNorm();
			// The root mean square distance over the structure's keypoints. The divisor is not
			// zero, as keypointsShown() creates a structure's entry only together with its first
			// keypoint.
			EXPECT_LT(std::sqrt(squares / static_cast<double>(keypoints.size())), 1.0) << identifier;
		}
		// The caches the README says make the file grow.
		EXPECT_EQ(count(refined, "    Images Kestrion.Crop: "), 4u) << refined;
		// Compares with the input collection, so the test fails if the refined file does not hold
		// far more than the moving one did.
		EXPECT_GT(std::filesystem::file_size(path("out/refined.kvx")), 10 * std::filesystem::file_size(path("data/moving.kvx")));
	}
	{
		SCOPED_TRACE("the warp carries the moving image onto the fixed one, given the moving collection first");
		// Takes the translation column of the image's matrix as its position. The explicit return
		// type copies it before the image is released. For a file that cannot be read the position
		// is far away, so a missing out/warped.nii fails the 0.5 bound.
		const auto centre = [&](const std::string& file) -> Eigen::Vector3d {
			const std::unique_ptr<SharedImageSet> image = NiftiFile::read(path(file));
			return image ? Eigen::Vector3d(image->get(0)->matrixToWorld().block<3, 1>(0, 3)) : Eigen::Vector3d::Constant(1e9);
		};
		// Shows that the two images start well apart; without that, the closeness checked next
		// would prove nothing.
		EXPECT_GT((centre("data/moving.nii") - centre("data/fixed.nii")).norm(), 10.0);
		EXPECT_LT((centre("out/warped.nii") - centre("data/fixed.nii")).norm(), 0.5);
	}
	{
		SCOPED_TRACE("show of an image set and of a label map");
		EXPECT_TRUE(has(ran("show data/fixed.nii").out,
			"image set \"fixed\"\n  Modality: not given\n  Frame 0: 64 x 64 x 92 voxels of 2 x 2 x 2 mm, 1 channel, signed 16-bit integers\n"))
			<< ran("show data/fixed.nii").out;
		EXPECT_TRUE(has(ran("show data/labels.nii").out,
			"  Modality: label map\n  Frame 0: 64 x 64 x 92 voxels of 2 x 2 x 2 mm, 1 channel, unsigned 8-bit integers\n  Labels (5):\n"
			"    0 Background\n    1 Label1\n    2 Label2\n    3 Label3\n    4 Label4\n"))
			<< ran("show data/labels.nii").out;
		// The two words must stand side by side in the command, which passes over a command that
		// has an algorithm between run and --help.
		EXPECT_TRUE(has(ran("run --help").out, "`kestrion list` names the algorithms")) << ran("run --help").out;
	}
	{
		SCOPED_TRACE("the label map becomes four structures and an empty Background, and paints back into the same voxels");
		const std::string collection = ran("show out/labels.kvx").out;
		// Labels count from 1 and structures from 0, so label 1 is structure 0 and label 4 is
		// structure 3. Background comes after them as structure 4.
		for (int label = 1; label <= 4; ++label)
			EXPECT_TRUE(has(collection, "  Structure " + std::to_string(label - 1) + " Label" + std::to_string(label) +
				" (kestrion.GenericAnatomicalStructure)\n    Meshes Kestrion.Segmentation: ")) << collection;
		EXPECT_TRUE(has(collection, "with 5 anatomical structures\n"));
		const std::string background = "  Structure 4 Background (kestrion.GenericAnatomicalStructure)\n";
		// The output has to end with the Background line, which shows that no mesh is listed under
		// it. Taking the smaller length keeps the subtraction from wrapping when the output is
		// shorter than that line.
		EXPECT_EQ(collection.substr(collection.size() - std::min(collection.size(), background.size())), background) << collection;

		const std::vector<unsigned char> labels = labelVoxels(path("data/labels.nii"));
		// Also makes sure the file was read: labelVoxels() returns an empty vector on failure, and
		// two empty vectors would compare equal below.
		ASSERT_EQ(labels.size(), 64u * 64u * 92u);
		EXPECT_EQ(labelVoxels(path("out/labels-again.nii")), labels);
		// The prisms of the fixed spine are inscribed in the labelled bodies: a little less, never more.
		const Result painted = runLine("build/bin/kestrion run \"Anatomy;Convert Anatomical Structure to Label Map\" data/fixed.nii "
									   "data/fixed.kvx --output spine-labels.nii");
		ASSERT_EQ(painted.exitCode, 0) << painted.err;
		const std::vector<unsigned char> spine = labelVoxels(path("spine-labels.nii"));
		ASSERT_EQ(spine.size(), labels.size());
		std::size_t labelled = 0, missed = 0, wrong = 0;
		for (std::size_t i = 0; i < labels.size(); ++i)
		{
			// Each comparison adds 0 or 1. A voxel is missed when it has a label but the spine
			// leaves it empty, and wrong when the spine paints it with a value other than its
			// label, which includes painting where there is none.
			labelled += labels[i] != 0;
			missed += labels[i] != 0 && spine[i] == 0;
			wrong += spine[i] != 0 && spine[i] != labels[i];
		}
		EXPECT_EQ(labelled, 11800u);
		EXPECT_EQ(wrong, 0u);
		// With 11800 labelled voxels the bounds are 118 and 590: some voxels at the border have to
		// be lost, but fewer than one in twenty.
		EXPECT_GT(missed, labelled / 100);
		EXPECT_LT(missed, labelled / 20);
	}
	{
		SCOPED_TRACE("merging fuses the four vertebrae; sets pack and split; clearing empties");
		const std::string merged = ran("show out/merged.kvx").out;
		EXPECT_TRUE(has(merged, "AnatomicalStructureCollection with 1 anatomical structures\n")) << merged;
		EXPECT_TRUE(has(merged, "  Structure 0 Kestrion.Spine (kestrion.GenericAnatomicalStructure)\n")) << merged;
		// The totals are four times 34 vertices and 64 faces, so a body lost in the merge would
		// change them.
		EXPECT_TRUE(has(merged, "    Meshes Kestrion.Spine.Vertebra.Body: 136 vertices, 256 faces")) << merged;
		EXPECT_TRUE(has(ran("Anatomy;Combine into Set").out, "Wrote out/set.kvx: Anatomical structure collection set with 2 items\n"));
		EXPECT_TRUE(has(ran("Anatomy;Split Set").out, "Wrote out/split.kvx: 2 data objects\n"));
		EXPECT_TRUE(has(ran("Anatomy;Clear Structures").out, "Wrote out/cleared.kvx: AnatomicalStructureCollection with 0 anatomical structures\n"));
	}
	{
		SCOPED_TRACE("the shape model: all eight samples without a warning, three modes, two after a second generation");
		const Result& generated = ran("--param numPCAValues=3");
		// A warning does not change the exit code checked in runChecked(), so a skipped sample has
		// to be looked for in the error output.
		EXPECT_FALSE(has(generated.err, "[W] ")) << generated.err;
		const std::string model = ran("show out/model.kvx").out;
		// The 3 in the text is the number of modes, while the expected 3 is how many such lines
		// are printed. After the second generation the modes drop to 2 and the number of lines
		// stays the same.
		EXPECT_EQ(count(model, "    Shape model: 3 mode(s), singular values "), 3u) << model;
		EXPECT_TRUE(has(model, "{\"singular_value\":")) << model;
		const std::string again = shown("out/model2.kvx");
		EXPECT_EQ(count(again, "    Shape model: 2 mode(s), singular values "), 3u) << again;
		// With two modes, no entry called pca_2 may be left from the first generation.
		EXPECT_FALSE(has(again, "pca_2")) << again;
		EXPECT_TRUE(has(ran("Anatomy;Evaluate Linear Shape model").out, "Wrote out/instance.kvx: "));
	}
	{
		SCOPED_TRACE("export and import, the X-ray fit, pictures");
		EXPECT_TRUE(has(ran("out/result.kvx --output out/result.zip").out,
			"Wrote out/result.zip: AnatomicalStructureCollection with 4 anatomical structures\n"));
		// Reads back the archive checked just above, so the four structures have to survive both
		// the export and the import.
		EXPECT_TRUE(has(ran("\"IO;Anatomy;ASC File\" out/result.zip").out, "Output 1: AnatomicalStructureCollection with 4 anatomical structures\n"));
		for (const char* vertebra : {"L1", "L2", "L3", "L4"})
			EXPECT_TRUE(has(ran("run \"Anatomy;ASC 2D-3D Registration\"").out, std::string(vertebra) + ": cost "));
		// A PNG file begins with a byte that is not text, followed by the letters PNG, hence the
		// three characters from position 1.
		for (const char* picture : {"out/picture.png", "out/fit-panel.png", "out/browser.png", "out/projection-panel.png", "out/projection-views.png"})
			EXPECT_EQ(readFile(path(picture)).substr(1, 3), "PNG") << picture;
		EXPECT_TRUE(has(ran("--param registrationMethod=\"Deformable Mesh\" --help").out, "    methods/1/spacingMultiplier: number (greater than 0 and at most 100), default 1\n"));
	}
	{
		SCOPED_TRACE("the generators write the bundled data again");
		const std::string bundled = std::string(BuildPaths::sourceDir) + "/data/";
		// The copy's images are compared with the source tree's byte for byte.
		for (const char* image : {"fixed.nii", "moving.nii", "labels.nii"})
			EXPECT_EQ(readFile(path(std::string("data/") + image)), readFile(bundled + image)) << image << ": run build/bin/make_sample_data data";
		std::vector<std::string> files = {"fixed.kvx", "moving.kvx", "xray.kvx", "shape/mean.kvx"};
		// The zero is part of the literal, so the names run from sample_00 to sample_07.
		for (int s = 0; s < 8; ++s)
			files.push_back("shape/samples/sample_0" + std::to_string(s) + ".kvx");
		// These files are compared by what show prints of them, so a difference that show leaves
		// out would not be noticed here.
		for (const std::string& file : files)
			EXPECT_EQ(shown("data/" + file), shown(bundled + file)) << file << ": run the generator of data/README.md";
	}
}
}
}
