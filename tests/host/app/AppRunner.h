#pragma once

// Runs the `kestrion` program as a user would and keeps what it printed.

#include "host/core/TemporaryDirectory.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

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
	Result runLine(const std::string& words)
	{
		const std::string folder = m_folder.path().string();
		const std::string command = "cd " + quoted(folder) + " && " + words + " >" + quoted(folder + "/.out") + " 2>" + quoted(folder + "/.err");
		const int status = std::system(command.c_str());
		Result result;
		result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		result.out = readFile(folder + "/.out");
		result.err = readFile(folder + "/.err");
		return result;
	}

	Result run(const std::vector<std::string>& arguments)
	{
		std::string words = quoted(BuildPaths::program);
		for (const std::string& argument : arguments)
			words += " " + quoted(argument);
		return runLine(words);
	}

	/// Runs against the test-only plug-in.
	Result runTest(std::vector<std::string> arguments)
	{
		arguments.insert(arguments.begin(), {"--module", BuildPaths::testPlugin});
		return run(arguments);
	}

	std::string file(const std::string& name, const std::string& content)
	{
		const std::string path = m_folder.path().string() + "/" + name;
		std::ofstream(path, std::ios::binary) << content;
		return path;
	}
	std::string path(const std::string& name) const { return m_folder.path().string() + "/" + name; }

	Filesystem::TemporaryDirectory m_folder;
};
}
