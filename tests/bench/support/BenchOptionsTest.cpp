/*
 * Starts the benchmark programs as separate processes and checks how they answer their command
 * line, environment and input files: by exit status, often by the message on standard error, and
 * in places by the files left behind. Most cases go through one helper that asks for the list of
 * benchmarks, so options are parsed and inputs loaded without timing anything. Tests that need
 * real runs or standard output build their own shell command. Each test writes its inputs into a
 * temporary folder of its own before it starts a program on them.
 */
#include "host/core/TemporaryDirectory.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace Kestrion;

namespace
{
/// Exit code and standard error of `program` run with `options`, its benchmarks only listed, not
/// run (a program that works on files alone, such as bench_icp on a pair, still does that work).
std::pair<int, std::string> listWith(const std::string& program, const std::string& options, const std::string& folder,
	const std::string& environment = "")
{
	// The shell empties this file at the start of each call, so calls may share a folder one after
	// the other, but not at the same time.
	const std::string err = folder + "/err";
	// `options` goes to the shell unquoted: it is split at spaces into separate arguments, and a
	// path with a space in it would fall apart. `environment` stands before the program's name,
	// where the callers put `env` and an assignment.
	const int status =
		std::system((environment + " '" + program + "' " + options + " --benchmark_list_tests=true >/dev/null 2>'" + err + "'").c_str());
	std::ifstream in(err);
	// -1 stands for a command that did not exit normally. No case expects it, so a crash cannot
	// pass for a refusal.
	return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
}
}

TEST(BenchOptions, ImageMathTakesOnlySizesAndVolumesItCanHold)
{
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	std::ofstream(dir + "/eight.raw", std::ios::binary) << std::string(8, '\0');
	// 32 bytes are 2 x 2 x 2 voxels of 4 bytes. The same file is therefore right for --dims=2,2,2
	// and too long for 2,2,1, which needs 16, while the 8 bytes of eight.raw are too short for
	// 2,2,2.
	std::ofstream(dir + "/cube.raw", std::ios::binary) << std::string(32, '\0');
	const std::vector<std::pair<std::string, int>> cases{
		{"--size=64", 0},
		{"--size=abc", 2},
		{"--size=-3", 2},
		{"--size=12.5", 2},
		{"--size=100000", 2}, // past the voxels an image may have
		{"--image=" + dir + "/cube.raw --dims=2,2,2", 0},
		{"--image=" + dir + "/eight.raw --dims=2,2,2", 2}, // fewer bytes than voxels
		{"--image=" + dir + "/cube.raw --dims=2,2,1", 2},  // more
		{"--image=" + dir + "/eight.raw --dims=100000,100000,100000", 2},
		{"--image=" + dir + "/cube.raw --dims=2,2", 2},
		{"--image=" + dir + "/cube.raw --dims=2,2,x", 2},
		{"--image=" + dir + "/cube.raw", 2},
		{"--image=" + dir + "/missing.raw --dims=2,2,2", 2},
	};
	for (const auto& [options, code] : cases)
	{
		const auto [got, err] = listWith(BuildPaths::imageMathBench, options, dir);
		EXPECT_EQ(got, code) << options << "\n" << err;
		// A refusal must give a reason. What an accepted command line writes to standard error is
		// left open.
		if (code != 0)
		{
			EXPECT_FALSE(err.empty()) << options;
		}
	}
}

TEST(BenchOptions, WarpTakesWholeSampleCounts)
{
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	for (const auto& [options, code] : std::vector<std::pair<std::string, int>>{
			 {"--sample-counts=100,1000", 0},
			 {"--sample-counts=1e3", 2},
			 {"--sample-counts=100abc", 2},
			 {"--sample-counts=0", 2},
			 {"--sample-counts=", 2},
			 {"--sample-counts=99999999999", 2},
			 {"--sample-counts=100,1000,100", 2}, // the cases of 100 twice under one name
		 })
	{
		// 1e3 is a whole number but not written in plain digits, and counts as a refusal like
		// 100abc. 99999999999 is all digits, yet does not fit 32 bits.
		const auto [got, err] = listWith(BuildPaths::warpBench, options, folder.path().string());
		EXPECT_EQ(got, code) << options << "\n" << err;
	}
}

TEST(BenchOptions, IoRefusesFilesItCannotReadAndSizesItCannotBuild)
{
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	// With this option the program builds its collection, saves it under the given name and ends,
	// so these cases do real work although only a list is asked for.
	const std::string write = "--write=" + dir + "/written.kvx";
	const std::vector<std::tuple<std::string, std::string, int>> cases{
		{"KESTRION_IO_BENCH_MB=1", write, 0},
		{"KESTRION_IO_BENCH_MB=0", write, 2},
		{"KESTRION_IO_BENCH_MB=abc", write, 2},
		{"KESTRION_IO_BENCH_MB=-1", write, 2},
		{"KESTRION_IO_BENCH_MB=0", "", 2},
		{"KESTRION_IO_BENCH_MB=1000000000", "", 2}, // more than one image may hold
		{"", dir + "/missing.kvx", 2},
		{"", dir, 2},
		// Its benchmarks twice under one name.
		{"", std::string(BuildPaths::dataDir) + "/fixed.kvx " + BuildPaths::dataDir + "/fixed.kvx", 2},
		// Writing ends the program: nothing else may be asked of it.
		{"KESTRION_IO_BENCH_MB=1", write + " " + dir + "/more.kvx", 2},
		{"KESTRION_IO_BENCH_MB=1", std::string(BuildPaths::dataDir) + "/fixed.kvx " + write, 2},
		{"KESTRION_IO_BENCH_MB=1", write + " --write=" + dir + "/second.kvx", 2},
	};
	for (const auto& [environment, options, code] : cases)
	{
		// Where a case names no variable, `env` followed by the program just runs it, with
		// whatever this test's own environment holds.
		const auto [got, err] = listWith(BuildPaths::ioBench, options, dir, "env " + environment);
		EXPECT_EQ(got, code) << environment << " " << options << "\n" << err;
	}
	// The first case wrote this file, so its presence says nothing about the refused ones after
	// it. Those are covered by the two names below, which occur in refused command lines alone: a
	// refusal has to come before anything is written there.
	EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/written.kvx"));
	EXPECT_FALSE(std::filesystem::exists(dir + "/more.kvx"));
	EXPECT_FALSE(std::filesystem::exists(dir + "/second.kvx"));
}

TEST(BenchOptions, IoExchangeEndsOnInputItCannotTake)
{
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	// The size variable is tested without a file, where the program has to generate its data. The
	// file cases leave the variable unset by the test.
	const std::vector<std::tuple<std::string, std::string, int>> cases{
		{"", std::string(BuildPaths::dataDir) + "/fixed.kvx", 0},
		{"", dir + "/missing.kvx", 2},
		{"", dir + "/missing.zip", 2},
		{"KESTRION_EXCHANGE_BENCH_MB=abc", "", 2},
		{"KESTRION_EXCHANGE_BENCH_MB=0", "", 2},
		{"KESTRION_EXCHANGE_BENCH_MB=1000000000", "", 2}, // more than one image may hold
	};
	for (const auto& [environment, options, code] : cases)
	{
		const auto [got, err] = listWith(BuildPaths::ioExchangeBench, options, dir, "env " + environment);
		EXPECT_EQ(got, code) << environment << " " << options << "\n" << err;
	}
}

TEST(BenchOptions, IcpTakesWholeCountsOfOneOrMore)
{
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	// The program makes its own input here: the cases below read fixed.ply and moving.ply from
	// this folder, so the test stops if they could not be written.
	ASSERT_EQ(listWith(BuildPaths::icpBench, "--icp_write_sample=" + dir + "/pair --icp_points=300", dir).first, 0);
	// The trailing space lets each case append its options. One thread and one repeat keep the
	// accepted run short, since a pair is really registered even when listing; a case that names
	// either option therefore gives it a second time.
	const std::string pair = dir + "/pair/fixed.ply " + dir + "/pair/moving.ply --icp_threads=1 --icp_repeats=1 ";
	for (const auto& [options, code] : std::vector<std::pair<std::string, int>>{
			 {"--icp_iterations=3 --icp_report_steps=1,2", 0},
			 {"--icp_iterations=0", 1}, // no step at all
			 {"--icp_iterations=-5", 1},
			 {"--icp_iterations=2.5", 1},
			 {"--icp_iterations=1e12", 1},
			 {"--icp_repeats=0", 1},
			 {"--icp_threads=-2", 1},
			 {"--icp_threads=1.5", 1},
			 {"--icp_report_steps=0,2", 1},
			 {"--icp_iterations=3 --icp_iterations=5", 1}, // one of the two would go unread
			 {"--icp_threads=1", 1},						  // the pair's count again: its runs twice over
		 })
	{
		// This program answers a bad option value with 1, where the image, warp and io programs
		// answer with 2. It keeps 2 for an input file it cannot use.
		const auto [got, err] = listWith(BuildPaths::icpBench, pair + options, dir);
		EXPECT_EQ(got, code) << options << "\n" << err;
	}
	// Making a pair follows the same rule for its counts: zero points, a fraction of a point and a
	// zero dimension each end with status 1.
	for (const std::string& options : std::vector<std::string>{"--icp_points=0", "--icp_points=2.5", "--icp_dims=64,64,0 --icp_from=" + dir + "/pair/fixed.ply"})
		EXPECT_EQ(listWith(BuildPaths::icpBench, "--icp_make_pair=" + dir + "/made " + options, dir).first, 1) << options;
}

TEST(BenchOptions, IcpTruthIsOneWholeTransform)
{
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	ASSERT_EQ(listWith(BuildPaths::icpBench, "--icp_write_sample=" + dir + "/pair --icp_points=300", dir).first, 0);
	const std::string pair = dir + "/pair/fixed.ply " + dir + "/pair/moving.ply --icp_threads=1 --icp_repeats=1 --icp_iterations=1 ";
	// Three rows of four, 12 numbers: no rotation and a shift of 2 along x. The row 0 0 0 1 may be
	// left out or given, so 12 or 16 numbers pass, while the 17 and the 11 of the cases below do
	// not.
	const std::string rows = "1 0 0 2\n0 1 0 0\n0 0 1 0\n";
	const std::vector<std::pair<std::string, int>> files{
		{rows, 0},
		{rows + "0 0 0 1\n", 0},
		{rows + "0 0 0 1 5\n", 2}, // a number past the matrix
		{rows + "0 0 1 1\n", 2},   // no rigid or affine transform
		{"1 0 0 2.5mm\n0 1 0 0\n0 0 1 0\n", 2},
		{"1 0 0 2\n0 1 0 0\n0 0 1\n", 2},
	};
	for (const auto& [text, code] : files)
	{
		// The unnamed stream closes at the end of this statement, so the program started next
		// finds the whole text. Opening it again for the next case drops the old text.
		std::ofstream(dir + "/truth.txt") << text;
		const auto [got, err] = listWith(BuildPaths::icpBench, pair + "--icp_truth=" + dir + "/truth.txt", dir);
		EXPECT_EQ(got, code) << text << err;
	}
	// The same matrix can stand in the option itself, row by row with commas. The second call has
	// 0 0 2 1 as its last row and ends with 1, not 2, because the bad value is in the command line
	// and not in a file.
	EXPECT_EQ(listWith(BuildPaths::icpBench, pair + "--icp_truth=1,0,0,2,0,1,0,0,0,0,1,0,0,0,0,1", dir).first, 0);
	EXPECT_EQ(listWith(BuildPaths::icpBench, pair + "--icp_truth=1,0,0,2,0,1,0,0,0,0,1,0,0,0,2,1", dir).first, 1);
}

TEST(BenchOptions, IcpPairsOfVolumesNeedPositiveSpacing)
{
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	// A ball in an 8³ float volume.
	std::vector<float> voxels;
	// The centre 3.5 lies between voxels, so the offsets along an axis are 0.5, 1.5, 2.5 and so
	// on, with squares 0.25, 2.25 and 6.25. Below 6 this leaves the inner 4 x 4 x 4 block without
	// its eight corners (3 x 2.25 = 6.75): 56 voxels, none at the border, so the surface is
	// closed. x runs fastest.
	for (int z = 0; z < 8; ++z)
		for (int y = 0; y < 8; ++y)
			for (int x = 0; x < 8; ++x)
				voxels.push_back((x - 3.5f) * (x - 3.5f) + (y - 3.5f) * (y - 3.5f) + (z - 3.5f) * (z - 3.5f) < 6.0f ? 1.0f : 0.0f);
	// 8 x 8 x 8 floats make 2048 bytes, which is what --icp_dims=8,8,8 calls for.
	std::ofstream(dir + "/ball.raw", std::ios::binary).write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size() * sizeof(float)));
	// The level 0.5 lies halfway between the voxels' two values, 0 outside and 1 inside, so the
	// surface passes between them.
	const std::string make = "--icp_make_pair=" + dir + "/made --icp_from=" + dir + "/ball.raw --icp_dims=8,8,8 --icp_level=0.5 --icp_points=200 ";
	// One bad axis is enough for a refusal. A negative spacing is refused too, although the NIfTI
	// reader takes one by its size: here it was typed as an option.
	for (const auto& [spacing, code] : std::vector<std::pair<std::string, int>>{
			 {"1,1,1", 0}, {"0.5,0.5,2", 0}, {"0,0,0", 1}, {"-1,1,1", 1}, {"1,1,0", 1}})
	{
		const auto [got, err] = listWith(BuildPaths::icpBench, make + "--icp_spacing=" + spacing, dir);
		EXPECT_EQ(got, code) << spacing << "\n" << err;
	}
}

TEST(BenchOptions, MeshRegistrationReadsOnlyRegularFiles)
{
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	// A device that never ends would be read until memory runs out.
	for (const char* options : {"--mesh=/dev/zero", "--image=/dev/zero --raw-dims=2,2,2 --raw-type=float"})
	{
		const auto [got, err] = listWith(BuildPaths::meshRegBench, options, folder.path().string());
		EXPECT_EQ(got, 2) << options << "\n" << err;
		// Status 2 could also come from a bad option, so the message has to name the device and
		// the reason.
		EXPECT_NE(err.find("/dev/zero: not a regular file"), std::string::npos) << err;
	}
}

TEST(BenchOptions, MeshRegistrationRefusesWhatItDoesNotTake)
{
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	std::ofstream(dir + "/cube.raw", std::ios::binary) << std::string(32, '\0');
	const std::string image = "--image=" + dir + "/cube.raw --raw-type=float ";
	// The three numbers must fit the 32 bytes of cube.raw: 2 x 2 x 2 floats. A value the program
	// cannot use ends it with 2, whereas an argument it does not know, such as --mseh or a bare
	// path, ends it with 1.
	for (const auto& [options, code] : std::vector<std::pair<std::string, int>>{
			 {image + "--raw-dims=2,2,2", 0},
			 {image + "--raw-dims=2,2,2x", 2},
			 {image + "--raw-dims=2,2", 2},
			 {"--mseh=" + dir + "/cube.stl", 1}, // a mistyped option ran the generated cases alone
			 {dir + "/cube.raw", 1},
		 })
	{
		const auto [got, err] = listWith(BuildPaths::meshRegBench, options, dir);
		EXPECT_EQ(got, code) << options << "\n" << err;
	}
}

TEST(BenchOptions, AnInputFileThatCannotBeUsedEndsEveryProgramWithStatus2)
{
	// Status 1 is a benchmark that ended in an error; a file the program cannot take is its input's fault.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	// The registration cases need one readable file beside the bad one, so that the refusal is
	// about the file under test.
	ASSERT_EQ(listWith(BuildPaths::icpBench, "--icp_write_sample=" + dir + "/pair --icp_points=30", dir).first, 0);
	const std::string fixed = dir + "/pair/fixed.ply";
	// The file's name ends each case.
	const std::vector<std::tuple<std::string, std::string, std::string>> cases{
		{BuildPaths::coreBench, "", "json"},
		{BuildPaths::imageMathBench, "--dims=2,2,2 --image=", "raw"},
		{BuildPaths::ioBench, "", "kvx"},
		{BuildPaths::ioExchangeBench, "", "kvx"},
		{BuildPaths::icpBench, fixed + " ", "ply"},
		{BuildPaths::icpBench, fixed + " --icp_truth=", "txt"},
		{BuildPaths::icpBench, "--icp_make_pair=" + dir + "/made --icp_from=", "off"},
		{BuildPaths::icpBench, "--icp_make_pair=" + dir + "/made --icp_from=", "nii"},
		{BuildPaths::icpBench, "--icp_start_table=1 ", "ply"},
		{BuildPaths::meshRegBench, "--mesh=", "stl"},
		{BuildPaths::meshRegBench, "--image=", "nii"},
		{BuildPaths::processingBench, "--mesh=", "off"},
		{BuildPaths::processingBench, "--labels=", "nii"},
		{BuildPaths::processingBench, "--vertebra=", "stl"},
		{BuildPaths::refineBench, "--image=", "nii"},
		{BuildPaths::shapeBench, "--model=", "kvx"},
		{BuildPaths::visualiserBench, "--collection=", "kvx"},
		{BuildPaths::visualiserBench, "--mesh=", "stl"},
		{BuildPaths::deformationBench, "--points=", "txt"},
		{BuildPaths::warpBench, "--samples=", "txt"},
	};
	// Each program meets two files: one that does not exist and one whose content is of no use to
	// it.
	for (const auto& [program, options, extension] : cases)
		for (const std::string name : {"missing", "junk"})
		{
			// The load benchmark reads a file's content only in its timed runs: damage there is
			// that benchmark's error.
			if (program == BuildPaths::ioBench && name == "junk")
				continue;
			const std::string file = dir + "/" + name + "." + extension;
			// Four bytes of text are no JSON, no mesh, no number and no image header, and are too
			// few for the 2 x 2 x 2 voxels that --dims asks of the raw file. The missing file is
			// simply not created.
			if (name == "junk")
				std::ofstream(file, std::ios::binary) << "junk";
			const auto [got, err] = listWith(program, options + file, dir);
			EXPECT_EQ(got, 2) << program << " " << options << file << "\n" << err;
			// The status alone would leave the user guessing which input was refused, so some text
			// is required, though its wording differs between programs.
			EXPECT_FALSE(err.empty()) << program << " " << options << file;
		}
}

TEST(BenchOptions, JsonFilesThatCannotBeLoadedSaySo)
{
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	// This file loads, as the first check below shows. When it is named twice at the end of the
	// test, the refusal can therefore be about the repetition alone.
	std::ofstream(dir + "/good.json") << "{\"a\": 1}";
	std::ofstream(dir + "/bad.json") << "{\"a\": ";
	EXPECT_EQ(listWith(BuildPaths::coreBench, dir + "/good.json", dir).first, 0);
	for (const std::string name : {"missing.json", "bad.json"})
	{
		const auto [got, err] = listWith(BuildPaths::coreBench, dir + "/" + name, dir);
		EXPECT_EQ(got, 2) << name;
		// The message must hold the full path as it was given, so that the file can be found among
		// several.
		EXPECT_NE(err.find(dir + "/" + name), std::string::npos) << name << ": " << err;
	}
	// A file named twice would be timed twice under one name.
	const auto [got, err] = listWith(BuildPaths::coreBench, dir + "/good.json " + dir + "/good.json", dir);
	EXPECT_EQ(got, 2);
	EXPECT_NE(err.find("The command line names '" + dir + "/good.json' twice"), std::string::npos) << err;
}

TEST(BenchOptions, IoBenchmarksWriteIntoFoldersOfTheirOwn)
{
	// Another user who knows the process id plants a link to a folder of theirs under the name
	// the run would take: the process id is the shell's, which exec hands on.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	for (const auto& [program, name, options] : std::vector<std::tuple<std::string, std::string, std::string>>{
			 {BuildPaths::ioBench, "kestrion_bench_io_$$", "--benchmark_filter=SaveCollection --benchmark_min_time=0.01"},
			 {BuildPaths::ioExchangeBench, "kestrion_bench_ioexchange_$$_0", std::string(BuildPaths::dataDir) + "/fixed.kvx --benchmark_filter=ExportZip"},
		 })
	{
		// Both programs use the same target folder, so it is made anew: files that the first one
		// left would otherwise count against the second.
		std::filesystem::remove_all(dir + "/theirs");
		std::filesystem::create_directory(dir + "/theirs");
		// The inner shell takes the folder as $0 and the program as $1. The script is in single
		// quotes, so the outer shell leaves `$$` alone and the inner one puts in its own process
		// id, which the program then has after exec. If the link cannot be made, && keeps the
		// program from starting and the status check fails.
		const std::string command = "KESTRION_IO_BENCH_MB=1 TMPDIR='" + dir + "' sh -c 'ln -s \"$0\" \"$TMPDIR/" + name + "\" && exec \"$1\" " + options +
									"' '" + dir + "/theirs' '" + program + "' >/dev/null 2>&1";
		// Finding its name taken must not stop the program: it still has to save or export
		// successfully, in some other folder.
		EXPECT_EQ(std::system(command.c_str()), 0) << command;
		// Anything in here was written through the planted link.
		EXPECT_TRUE(std::filesystem::is_empty(dir + "/theirs")) << program;
	}
}

TEST(BenchOptions, BenchmarkThatFailsFailsTheProgram)
{
	// A zip that always fails: its benchmark ends in an error, the others run on.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	std::ofstream(dir + "/zip") << "#!/bin/sh\nexit 1\n";
	// A file made by a stream has no execute permission. Without this line the script could not be
	// run, and the search along PATH could go on to the system's own zip.
	std::filesystem::permissions(dir + "/zip", std::filesystem::perms::owner_all);
	// The filter is a regular expression with alternatives. One that matches nothing does no harm
	// as long as another does, so the third case passes; the second fails because the zip
	// benchmark is among those run.
	for (const auto& [filter, code] : std::vector<std::pair<std::string, int>>{{"UnzipCommand", 0}, {"ZipCommand|UnzipCommand", 1}, {"NoSuchBenchmark|UnzipCommand", 0}})
	{
		// The folder with the script comes first in PATH and the rest stays, so other commands
		// such as unzip are still found. Standard output goes to a file of its own, as mixing in
		// messages would spoil the JSON.
		const std::string command = "PATH='" + dir + "':\"$PATH\" KESTRION_EXCHANGE_BENCH_MB=1 '" + BuildPaths::ioExchangeBench +
									"' '--benchmark_filter=" + filter + "' --benchmark_format=json >'" + dir + "/out' 2>/dev/null";
		const int status = std::system(command.c_str());
		EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, code) << filter;
		std::ifstream in(dir + "/out");
		const std::string out(std::istreambuf_iterator<char>(in), {});
		// The format asked for is kept.
		EXPECT_NE(out.find("\"benchmarks\""), std::string::npos) << out;
		// The unzip benchmark has to be reported in all three cases, also after the zip benchmark
		// has failed.
		EXPECT_NE(out.find("UnzipCommand"), std::string::npos) << out;
	}
	// A filter that matches no benchmark at all is an error, even when the benchmarks are only
	// listed.
	EXPECT_EQ(listWith(BuildPaths::ioExchangeBench, "--benchmark_filter=NoSuchBenchmark", dir).first, 1);
}

/// A 2 x 2 x 2 NIfTI file of `voxels`, 8 bytes (NIfTI type 2) or 8 floats (type 16).
void writeLabelMap(const std::string& path, const std::string& voxels)
{
	// The length decides the type: 32 bytes are taken as floats, any other length as bytes.
	// Callers must pass 8 or 32 bytes, since nothing here checks it.
	const bool floats = voxels.size() == 8 * sizeof(float);
	std::string header(352, '\0');
	// The type of `value` decides how many bytes are written. The 16-bit fields therefore need
	// std::int16_t: a plain int at 40 would also overwrite the first dimension at 42.
	const auto put = [&header](std::size_t at, const auto value) { std::memcpy(&header[at], &value, sizeof value); };
	put(0, std::int32_t(348));
	// Three dimensions of 2 voxels each and one volume, then the voxel type and its size in bits:
	// 2 with 8 for bytes, 16 with 32 for floats. Type and size have to change together.
	for (const auto& [at, value] : std::vector<std::pair<std::size_t, std::int16_t>>{
			 {40, 3}, {42, 2}, {44, 2}, {46, 2}, {48, 1}, {70, floats ? 16 : 2}, {72, floats ? 32 : 8}})
		put(at, value);
	// Writes 76, 80, 84 and 88: the leading entry and the spacing along the three axes, all 1.
	for (std::size_t d = 0; d < 4; ++d)
		put(76 + 4 * d, 1.0f);
	// The voxels start right behind the 352 bytes of header, and the format stores this offset as
	// a float.
	put(108, 352.0f);
	// The length 4 keeps the zero byte that ends the mark. Taken as a plain C string it would be 3
	// characters, the header would shrink to 351 bytes and the voxels would start one byte early.
	header.replace(344, 4, std::string("n+1\0", 4));
	std::ofstream(path, std::ios::binary) << header << voxels;
}

TEST(BenchOptions, LabelMapWithoutLabelsIsRefused)
{
	// 2 x 2 x 2 bytes of background: no structure to mesh, nothing to paint.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	writeLabelMap(dir + "/empty.nii", std::string(8, '\0'));
	const auto [got, err] = listWith(BuildPaths::processingBench, "--labels=" + dir + "/empty.nii", dir);
	EXPECT_EQ(got, 2) << err;
	// The file itself is well formed, so the message has to be about its content.
	EXPECT_NE(err.find("no label"), std::string::npos) << err;
}

TEST(BenchOptions, LabelMapOfOtherThanBytesIsRefused)
{
	// One voxel of a float map that no byte holds, beside labels 1.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	// NaN, infinity, 1e30 and -1 have no defined result when C++ converts them to an unsigned
	// byte, and 2.5 would quietly become label 2. The values must be checked as floats, before any
	// conversion.
	for (const float odd : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f, -1.0f, 2.5f})
	{
		std::vector<float> voxels(8, 1.0f);
		// The other seven voxels stay valid labels, so looking at the first voxel alone would not
		// find this one.
		voxels[3] = odd;
		writeLabelMap(dir + "/odd.nii", std::string(reinterpret_cast<const char*>(voxels.data()), sizeof(float) * voxels.size()));
		const auto [got, err] = listWith(BuildPaths::processingBench, "--labels=" + dir + "/odd.nii", dir);
		EXPECT_EQ(got, 2) << odd << "\n" << err;
		EXPECT_NE(err.find("labels must be whole numbers from 0 to 255"), std::string::npos) << odd << "\n" << err;
	}
}

TEST(BenchOptions, OptionsReadOnceAreGivenOnce)
{
	// A second value of an option the program reads once would go unread beside a figure of the other.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	// A closed tetrahedron of four corners and four triangles, usable as a mesh. It stands beside
	// missing files below.
	std::ofstream(dir + "/tetra.off") << "OFF\n4 4 0\n0 0 0\n10 0 0\n0 10 0\n0 0 10\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";
	writeLabelMap(dir + "/empty.nii", std::string(8, '\0'));
	writeLabelMap(dir + "/ones.nii", std::string(8, '\1'));
	std::ofstream(dir + "/cube.raw", std::ios::binary) << std::string(32, '\0');
	const std::string cube = dir + "/cube.raw";
	// Many of the pairs join a usable value with one that is missing or empty, in either order.
	// The repetition has to be reported whichever of the two the program would have read. For the
	// raw sizes, 2,2,2 fits the 32 bytes of cube.raw and 4,4,4 would need 256.
	for (const auto& [program, options, option] : std::vector<std::tuple<std::string, std::string, std::string>>{
			 {BuildPaths::processingBench, "--mesh=" + dir + "/missing.off --mesh=" + dir + "/tetra.off", "--mesh"},
			 {BuildPaths::processingBench, "--labels=" + dir + "/empty.nii --labels=" + dir + "/ones.nii", "--labels"},
			 {BuildPaths::processingBench, "--vertebra=" + dir + "/missing.off --vertebra=" + dir + "/tetra.off", "--vertebra"},
			 {BuildPaths::meshRegBench, "--image=" + cube + " --image=" + dir + "/missing.raw --raw-type=float --raw-dims=2,2,2", "--image"},
			 {BuildPaths::meshRegBench, "--image=" + cube + " --raw-type=float --raw-dims=2,2,2 --raw-dims=4,4,4", "--raw-dims"},
			 {BuildPaths::imageMathBench, "--image=" + dir + "/missing.raw --image=" + cube + " --dims=2,2,2", "--image"},
			 {BuildPaths::imageMathBench, "--size=8 --size=16", "--size"},
			 {BuildPaths::warpBench, "--sample-counts=1 --sample-counts=2", "--sample-counts"},
		 })
	{
		const auto [got, err] = listWith(program, options, dir);
		EXPECT_EQ(got, 2) << options << "\n" << err;
		// A missing file or an empty label map also ends with 2, so the text is what shows that
		// the repetition was noticed.
		EXPECT_NE(err.find(option + " is given twice"), std::string::npos) << options << "\n" << err;
	}
}

TEST(BenchOptions, AFileNamedTwiceIsRefused)
{
	// Its benchmarks would be registered twice under one name, and their figures mixed.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	std::ofstream points(dir + "/points.txt");
	// i % 5 and i / 5 together differ for each i, so the 30 points are distinct, on a grid of 5 by
	// 6 with heights 0 to 2.
	for (int i = 0; i < 30; ++i)
		points << i % 5 << " " << i / 5 << " " << i % 3 << "\n";
	// This stream has a name and would stay open to the end of the test, with its text perhaps
	// still in the buffer when the programs read the file.
	points.close();
	writeLabelMap(dir + "/ones.nii", std::string(8, '\1'));
	std::ofstream(dir + "/facet.stl") << "solid s\nfacet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 10 0 0\n vertex 0 10 0\n endloop\n"
										 "endfacet\nendsolid s\n";
	// These options may be repeated for different files, so unlike the ones read once it is the
	// repeated name that is refused. The files are usable, which leaves the repetition as the
	// reason.
	for (const auto& [program, option, file] : std::vector<std::tuple<std::string, std::string, std::string>>{
			 {BuildPaths::warpBench, "--samples", dir + "/points.txt"},
			 {BuildPaths::deformationBench, "--points", dir + "/points.txt"},
			 {BuildPaths::refineBench, "--image", dir + "/ones.nii"},
			 {BuildPaths::visualiserBench, "--collection", std::string(BuildPaths::dataDir) + "/fixed.kvx"},
			 {BuildPaths::visualiserBench, "--mesh", dir + "/facet.stl"},
		 })
	{
		const auto [got, err] = listWith(program, option + "=" + file + " " + option + "=" + file, dir);
		EXPECT_EQ(got, 2) << option << "\n" << err;
		EXPECT_NE(err.find(option + " names '" + file + "' twice"), std::string::npos) << option << "\n" << err;
	}
	// The exchange benchmark takes its files as they are, without an option.
	const std::string fixed = std::string(BuildPaths::dataDir) + "/fixed.kvx";
	// The message speaks of the command line here, as there is no option to name.
	const auto [got, err] = listWith(BuildPaths::ioExchangeBench, fixed + " " + fixed, dir);
	EXPECT_EQ(got, 2) << err;
	EXPECT_NE(err.find("The command line names '" + fixed + "' twice"), std::string::npos) << err;
}

TEST(BenchOptions, FileOptionsNameAFile)
{
	// An empty name (a variable that was not set) ran the generated data in place of the file.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	for (const auto& [program, option] : std::vector<std::pair<std::string, std::string>>{
			 {BuildPaths::processingBench, "--mesh"},
			 {BuildPaths::processingBench, "--labels"},
			 {BuildPaths::processingBench, "--vertebra"},
			 {BuildPaths::meshRegBench, "--mesh"},
			 {BuildPaths::meshRegBench, "--image"},
			 {BuildPaths::imageMathBench, "--image"},
			 {BuildPaths::refineBench, "--image"},
		 })
	{
		const auto [got, err] = listWith(program, option + "=", dir);
		EXPECT_EQ(got, 2) << option << "\n" << err;
		// The image program gets no --dims here, and must still complain about the empty name
		// rather than the sizes.
		EXPECT_NE(err.find(option + " names no file"), std::string::npos) << option << "\n" << err;
	}
}

TEST(BenchOptions, RefinementOfEachFileIsNamedAfterIt)
{
	// Figures of two volumes under one name could not be told apart.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	// Two volumes of the same size that differ in their label: their names are what keeps their
	// benchmarks apart.
	writeLabelMap(dir + "/a.nii", std::string(8, '\1'));
	writeLabelMap(dir + "/b.nii", std::string(8, '\2'));
	const std::string out = dir + "/list";
	// The names are listed on standard output, which the helper at the top throws away, so this
	// test runs the program itself and keeps both streams.
	const std::string command = "'" + std::string(BuildPaths::refineBench) + "' --image=" + dir + "/a.nii --image=" + dir +
								"/b.nii --benchmark_filter=File --benchmark_list_tests=true >'" + out + "' 2>&1";
	ASSERT_EQ(std::system(command.c_str()), 0) << command;
	std::ifstream in(out);
	const std::string listed(std::istreambuf_iterator<char>(in), {});
	// The slash and `method:` behind the file's name show that the whole path is part of the
	// benchmark's name, followed by its arguments.
	for (const std::string file : {"a.nii", "b.nii"})
		EXPECT_NE(listed.find("BM_RefinementFile/" + dir + "/" + file + "/method:"), std::string::npos) << listed;
}
