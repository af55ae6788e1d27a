#pragma once

// Runs the `kestrion` program as a user would and keeps what it printed.

#include "host/core/TemporaryDirectory.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/ZipBytes.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Kestrion::Testing
{
struct Result
{
	int exitCode = -1;
	std::string out, err;
};

inline std::string readFile(const std::string& path)
{
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

inline std::string quoted(const std::string& text)
{
	std::string out = "'";
	for (char c : text)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

inline bool has(const std::string& text, const std::string& part)
{
	return text.find(part) != std::string::npos;
}

/// A NIfTI-1 file of one volume: the header (dimensions, data type and bits per voxel, spacing
/// in mm) and `voxels`, the raw data that follows it.
inline std::string niftiBytes(const std::array<std::int16_t, 3>& dims, std::int16_t datatype, std::int16_t bitpix,
	const std::array<float, 3>& spacing, const std::string& voxels)
{
	std::string bytes(352, '\0');
	const auto put = [&](std::size_t at, auto value) { std::memcpy(&bytes[at], &value, sizeof value); };
	put(0, std::int32_t(348));
	const std::int16_t dim[8] = {3, dims[0], dims[1], dims[2], 1, 1, 1, 1};
	std::memcpy(&bytes[40], dim, sizeof dim);
	put(70, datatype);
	put(72, bitpix);
	const float pixdim[8] = {1, spacing[0], spacing[1], spacing[2], 1, 1, 1, 1};
	std::memcpy(&bytes[76], pixdim, sizeof pixdim);
	put(108, 352.0f);
	std::memcpy(&bytes[344], "n+1", 4);
	return bytes + voxels;
}

/// Each test gets a folder of its own; the program runs in it.
class AppRunner : public ::testing::Test
{
protected:
	/// Runs the shell words given (the program comes first).
	Result runLine(const std::string& words) { return resultOf(std::system(commandFor(words).c_str())); }

	Result run(const std::vector<std::string>& arguments) { return runLine(wordsOf(arguments)); }

	/// As `run`, and the most memory the program held at once (its peak resident set, in bytes):
	/// it runs below a helper process of its own, whose largest child it is.
	Result runMeasured(const std::vector<std::string>& arguments, std::uint64_t& peakBytes)
	{
		const std::string command = commandFor(wordsOf(arguments));
		int channel[2];
		if (::pipe(channel) != 0)
			return {};
		const pid_t helper = ::fork();
		if (helper == 0)
		{
			::close(channel[0]);
			const long report[2] = {std::system(command.c_str()), [] {
										rusage usage = {};
										::getrusage(RUSAGE_CHILDREN, &usage);
										return usage.ru_maxrss;
									}()};
			const bool sent = ::write(channel[1], report, sizeof report) == static_cast<ssize_t>(sizeof report);
			std::_Exit(sent ? 0 : 1);
		}
		::close(channel[1]);
		long report[2] = {-1, 0};
		const bool received = helper > 0 && ::read(channel[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
		::close(channel[0]);
		if (helper > 0)
			::waitpid(helper, nullptr, 0);
		peakBytes = received ? static_cast<std::uint64_t>(report[1]) * 1024 : 0;
		return resultOf(static_cast<int>(report[0]));
	}

	/// Runs against the test-only plug-in.
	Result runTest(std::vector<std::string> arguments)
	{
		arguments.insert(arguments.begin(), {"--module", BuildPaths::testPlugin});
		return run(arguments);
	}

	/// Writes a shape model of the bundled samples (abdominal organs, one mode) to `output`; the
	/// exit status of the run.
	int writeShapeModel(const std::string& output)
	{
		const std::string shape = std::string(BuildPaths::dataDir) + "/shape";
		return run({"run", "Anatomy;Generate Linear Shape model", shape + "/mean.kvx", "--param", "inputDirectory=" + shape + "/samples",
				   "--param", "numInputs=2", "--param", "numPCAValues=1", "--output", output})
			.exitCode;
	}

	/// An archive of one structure with a triangle mesh, whose own style sheet gives its meshes a
	/// line width no one can read ("abc%"): drawing it logs an error. Its path.
	std::string unreadableStyleArchive(const std::string& name)
	{
		const std::string stl = "solid liver\nfacet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 10 0 0\n vertex 0 10 0\n endloop\nendfacet\nendsolid\n";
		const std::string structure = "{\"serializationID\": \"kestrion.GenericAnatomicalStructure\", \"matrixToWorld\": [1,0,0,0, 0,1,0,0, "
									  "0,0,1,0, 0,0,0,1], \"Configuration\": {\"parameters\": {\"identifier\": \"Kestrion.Liver\"}}}";
		const std::string root = "{\"version\": \"1.0\", \"serializationID\": \"kestrion.GenericASC\", \"DataComponents\": {\"ASCDisplayOptions\": "
								 "{\"StyleSheets\": [{\"name\": \"Sheet\", \"enabled\": true, \"styleRules\": [{\"selector\": \"Meshes\", "
								 "\"Declarations\": {\"line_width\": \"abc%\"}}]}]}}}";
		return file(name, zipBytes({zipEntry("metadata.json", root), zipEntry("Kestrion.Liver/metadata.json", structure),
							  zipEntry("Kestrion.Liver/Kestrion.Liver.stl", stl)}));
	}

	std::string file(const std::string& name, const std::string& content)
	{
		const std::string path = m_folder.path().string() + "/" + name;
		std::ofstream(path, std::ios::binary) << content;
		return path;
	}
	std::string path(const std::string& name) const { return m_folder.path().string() + "/" + name; }

	Filesystem::TemporaryDirectory m_folder;

private:
	static std::string wordsOf(const std::vector<std::string>& arguments)
	{
		std::string words = quoted(BuildPaths::program);
		for (const std::string& argument : arguments)
			words += " " + quoted(argument);
		return words;
	}
	std::string commandFor(const std::string& words) const
	{
		const std::string folder = m_folder.path().string();
		return "cd " + quoted(folder) + " && " + words + " >" + quoted(folder + "/.out") + " 2>" + quoted(folder + "/.err");
	}
	Result resultOf(int status) const
	{
		const std::string folder = m_folder.path().string();
		Result result;
		result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		result.out = readFile(folder + "/.out");
		result.err = readFile(folder + "/.err");
		return result;
	}
};
}
