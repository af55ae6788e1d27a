// make_shape_data: writes the shape-model sample data.
//
//     make_shape_data <folder> [count] [seed]
//
// writes <folder>/mean.kvx (three organs, see ShapeSamples.h) and <folder>/samples/sample_NN.kvx,
// `count` samples (8 by default) drawn with `seed` (2024 by default), and prints each sample's
// coefficients and pose. Samples of an earlier run beyond `count` are removed once the new ones are
// written: the samples folder is read whole, so they would join this run's.
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/structures/GenericASC.h"
#include "data/generator/ShapeSamples.h"
#include "host/core/FilesystemDirectory.h"
#include "host/lib/io/KestrionFile.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace
{
template <typename T>
bool readNumber(std::string_view text, T& out)
{
	const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
	return error == std::errc() && end == text.data() + text.size();
}

/// Removes the samples this program wrote before numbered `count` or more; false (with a
/// message) when one cannot be.
bool removeSamplesFrom(const std::string& samplesFolder, int count)
{
	std::error_code error;
	std::vector<std::filesystem::path> stale;
	for (std::filesystem::directory_iterator entry(samplesFolder, error), end; !error && entry != end; entry.increment(error))
	{
		// sample_<two or more digits>.kvx, the names written below.
		const std::string name = entry->path().filename().string();
		const std::string_view prefix = "sample_", suffix = ".kvx";
		if (name.size() < prefix.size() + 2 + suffix.size() || name.rfind(prefix, 0) != 0 ||
			name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
			continue;
		const std::string_view digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
		int index = 0;
		if (digits.find_first_not_of("0123456789") == std::string_view::npos && readNumber(digits, index) && index >= count)
			stale.push_back(entry->path());
	}
	for (const std::filesystem::path& path : stale)
		if (!error)
			std::filesystem::remove(path, error);
	if (error)
		std::fprintf(stderr, "Cannot remove the earlier samples from %s: %s\n", samplesFolder.c_str(), error.message().c_str());
	return !error;
}
}

int main(int argc, char** argv)
{
	using namespace Kestrion;
	int count = ShapeSamples::bundledCount;
	std::uint64_t seed = ShapeSamples::bundledSeed;
	if (argc < 2 || argc > 4 || (argc > 2 && (!readNumber(argv[2], count) || count < 1 || count > 1000)) ||
		(argc > 3 && !readNumber(argv[3], seed)))
	{
		std::fputs("Usage: make_shape_data <folder> [count 1..1000] [seed]\n", stderr);
		return 2;
	}
	KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
	const std::string folder = argv[1];
	if (!Filesystem::createDirectories(folder + "/samples"))
		return 1;
	const auto mean = ShapeSamples::makeMean();
	if (!KestrionFile(folder + "/mean.kvx").save(DataList{mean.get()}))
		return 1;
	const std::vector<ShapeSamples::Sample> samples = ShapeSamples::makeSamples(count, seed);
	for (std::size_t s = 0; s < samples.size(); ++s)
	{
		const std::string path = fmt::format("{}/samples/sample_{:02}.kvx", folder, s);
		if (!KestrionFile(path).save(DataList{samples[s].collection.get()}))
			return 1;
		fmt::print("{}:", path);
		for (const auto& [identifier, c] : samples[s].coefficients)
			fmt::print(" {} ({:.3f}, {:.3f}, {:.3f})", identifier, c[0], c[1], c[2]);
		const Eigen::Vector3d t = samples[s].pose.translation();
		fmt::print(", scale {:.4f}, translation ({:.3f}, {:.3f}, {:.3f})\n", std::cbrt(samples[s].pose.linear().determinant()), t[0], t[1], t[2]);
	}
	return removeSamplesFrom(folder + "/samples", count) ? 0 : 1;
}
