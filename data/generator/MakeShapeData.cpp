// make_shape_data: writes the shape-model sample data.
//
//     make_shape_data <folder> [count] [seed]
//
// writes <folder>/mean.kvx (three organs, see ShapeSamples.h) and <folder>/samples/sample_NN.kvx,
// `count` samples (8 by default) drawn with `seed` (2024 by default), and prints each sample's
// coefficients and pose.
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/structures/GenericASC.h"
#include "data/generator/ShapeSamples.h"
#include "host/core/FilesystemDirectory.h"
#include "host/lib/io/KestrionFile.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

namespace
{
template <typename T>
bool readNumber(std::string_view text, T& out)
{
	const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
	return error == std::errc() && end == text.data() + text.size();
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
	return 0;
}
