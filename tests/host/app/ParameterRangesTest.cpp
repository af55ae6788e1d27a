// What `kestrion run` does with a spacing, resolution, size or count that no run can work with:
// it refuses the value before any work, naming the setting and the values it takes, and writes
// nothing.

#include "tests/host/app/AppRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
using namespace Testing;
using KestrionParameterRanges = AppRunner;

// Every value gets its own run of the program, which has to end with exit code 4, the full message
// and no output file.
TEST_F(KestrionParameterRanges, ValuesOutsideASettingsRangeAreRefusedNamingItBeforeAnyWork)
{
	const std::string data = BuildPaths::dataDir;
	const std::vector<std::string> smooth = {"Anatomy;Smooth Meshes", data + "/fixed.kvx"};
	const std::vector<std::string> warp = {"Anatomy;Apply Anatomies Deformation", data + "/moving.nii", data + "/moving.kvx", data + "/fixed.kvx"};
	const std::vector<std::string> deformable = {"Anatomy;Anatomies Registration", data + "/fixed.kvx", data + "/moving.kvx", "--param",
		"registrationMethod=Deformable Mesh"};
	struct Case
	{
		// The first word is the algorithm's name, which the message quotes; the others are inputs
		// and parameters that go before the tested setting.
		std::vector<std::string> algorithm;
		std::string key;
		std::vector<std::string> values;
		std::string takes;
	};
	// 1e308 still fits a double, so only an upper limit refuses it, while 1e999 is past what a
	// double holds. The cutoff has no upper limit and so lists its values without 1e308.
	const std::vector<std::string> nonFinite = {"nan", "inf", "-inf", "1e308", "1e999"};
	// The first list is taken by value, so `nonFinite` stays as it is for the next case.
	const auto with = [](std::vector<std::string> values, const std::vector<std::string>& more) {
		values.insert(values.end(), more.begin(), more.end());
		return values;
	};
	// Several values sit one step past a limit, such as 1001 for 1000 or 1048577 for 1048576.
	// Others do not fit the integer type at all: 99999999999 needs more than 32 bits, and
	// 18446744073709551616 is 2 to the power of 64.
	const std::vector<Case> cases = {
		{smooth, "resolution", with(nonFinite, {"1e-300", "-1", "0", "0.05", "1e5"}), "number, from 0.1 to 100"},
		{smooth, "smoothing", {"-1", "1001", "2147483647", "99999999999"}, "integer, from 0 to 1000"},
		{warp, "resolution", with(nonFinite, {"-1", "0", "-0", "1e5"}), "number, greater than 0 and at most 100"},
		{warp, "approximateVerticesPerMesh", {"0", "-5", "99999999999"}, "integer, at least 1"},
		{deformable, "methods/1/spacingMultiplier", with(nonFinite, {"-1", "0", "1e5"}), "number, greater than 0 and at most 100"},
		{deformable, "methods/1/memoryLimitMB", {"0", "-1", "1048577", "18446744073709551616"},
			"whole number (0 or more), from 1 to 1048576"},
		// Without an upper end: a cutoff past every distance lets the whole surface pull.
		{deformable, "methods/1/distCutoff", {"nan", "inf", "-inf", "1e999", "-2", "0"}, "number, or no value, greater than 0"},
	};
	int run_ = 0;
	for (const Case& c : cases)
		for (const std::string& value : c.values)
		{
			// A new name for each run, from out1.kvx on, so that a file left by one run cannot be
			// mistaken for the output of another.
			const std::string output = path("out" + std::to_string(++run_) + ".kvx");
			const std::string setting = c.key + "=" + value;
			SCOPED_TRACE(c.algorithm.front() + " " + setting);
			std::vector<std::string> arguments = {"run"};
			arguments.insert(arguments.end(), c.algorithm.begin(), c.algorithm.end());
			arguments.insert(arguments.end(), {"--param", setting, "--output", output});
			const Result r = run(arguments);
			EXPECT_EQ(r.exitCode, 4);
			// The closing newline pins the end of the range: "at most 100" would not pass for "at
			// most 1000".
			EXPECT_TRUE(has(r.err, "Cannot set " + c.key + " of " + c.algorithm.front() + " to '" + value + "': it takes a value of type " +
									   c.takes + "\n"))
				<< r.err;
			EXPECT_FALSE(std::filesystem::exists(output));
		}
}
}
}
