// Export and import of a collection through a zip archive in the exchange layout, against the
// `zip -1` and `unzip` programs on the very same files, in the same run.
//
//   bench_ioexchange [benchmark flags] [collection.kvx | exchange.zip ...]
//
// Without files it builds a collection of 8 structures, each with a surface mesh and an image,
// about KESTRION_EXCHANGE_BENCH_MB megabytes (default 128) of exchange files, and archives of
// 1250 to 20 000 structures with a small mesh each, whose import shows how the time grows with
// the count (ImportManyStructures, with its BigO). With files it
// reads the first collection of each (a native file, or an exchange archive) and runs the same
// benchmarks on it. bytes_per_second counts the uncompressed bytes of the exchange files (the
// STL, NIfTI and metadata files the archive holds), for every benchmark alike. The comparisons
// are skipped when the programs are not installed.

#include "anatomy/io/ASCIoAlgorithm.h"
#include "anatomy/io/ASCSetKestrionFilePlugin.h"
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "bench/support/BenchFiles.h"
#include "host/core/Log.h"
#include "host/core/TemporaryDirectory.h"
#include "host/core/ZipArchive.h"
#include "host/lib/algorithm/KestrionFileIoAlgorithm.h"
#include "host/lib/io/KestrionFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
namespace fs = std::filesystem;

void registerModuleParts()
{
	static const bool done = [] {
		AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
		AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
		KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
		KestrionFile::addPlugin(std::make_unique<ASCSetKestrionFilePlugin>());
		return true;
	}();
	(void)done;
}

std::string quoted(const std::string& text)
{
	std::string out = "'";
	for (char c : text)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

bool hasProgram(const char* name)
{
	return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

/// A height field over an n × n grid: a closed-looking surface of 2 (n − 1)² triangles.
std::unique_ptr<Mesh> surface(int n, double offset)
{
	std::vector<Eigen::Vector3d> vertices;
	vertices.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
	for (int y = 0; y < n; ++y)
		for (int x = 0; x < n; ++x)
			vertices.emplace_back(x * 0.37 + offset, y * 0.41, 5 * std::sin(x * 0.05) * std::cos(y * 0.07));
	std::vector<Mesh::Face> faces;
	for (int y = 0; y + 1 < n; ++y)
		for (int x = 0; x + 1 < n; ++x)
		{
			const Mesh::Index v = y * n + x;
			faces.push_back({v, v + 1, v + n});
			faces.push_back({v + 1, v + n + 1, v + n});
		}
	auto mesh = std::make_unique<Mesh>();
	mesh->setGeometry(std::move(vertices), std::move(faces));
	return mesh;
}

/// An image with smooth content and some texture, compressible about as well as scans are.
std::unique_ptr<SharedImageSet> volume(int x, int y, int z, int seed)
{
	auto set = std::make_unique<SharedImageSet>();
	ImageDescriptor descriptor(PixelType::UnsignedShort, x, y, z);
	descriptor.setSpacing(Eigen::Vector3d(0.8, 0.8, 2.0), true);
	auto image = std::make_shared<SharedImage>(descriptor);
	auto* voxels = static_cast<unsigned short*>(image->mem()->data());
	std::uint64_t i = 0;
	for (int k = 0; k < z; ++k)
		for (int j = 0; j < y; ++j)
			for (int l = 0; l < x; ++l, ++i)
				voxels[i] = static_cast<unsigned short>(1000 + 8 * (l + j + k) + ((l * 7 + j * 13 + k * 17 + seed) % 23));
	set->add(image);
	return set;
}

/// The collection, its exchange archive and the tree of files inside it, made once.
struct Workload
{
	/// A folder of this process's own (mode 0700, an unpredictable name), removed with it.
	Filesystem::TemporaryDirectory temporary;
	std::string folder;
	std::unique_ptr<AnatomicalStructureCollection> collection;
	std::string archive;
	std::string tree;
	std::uint64_t bytes = 0;
	std::string error;

	explicit Workload(const std::string& input)
	{
		registerModuleParts();
		if (!temporary.isValid())
		{
			error = "no temporary folder can be made";
			return;
		}
		folder = temporary.path().string();
		collection = input.empty() ? synthetic() : readInput(input);
		if (!collection)
		{
			error = "no collection in " + input;
			return;
		}
		archive = folder + "/export.zip";
		tree = folder + "/tree";
		ASCIoAlgorithm writer(*collection);
		writer.setLocation(archive);
		writer.compute();
		fs::create_directories(tree);
		Compression::zip::ZipArchive zip(archive, Compression::zip::ExistingArchivePolicy::Open);
		if (writer.status() != Algorithm::Success || !zip.extractAll(Filesystem::Directory(tree)))
		{
			error = "export failed";
			return;
		}
		for (const auto& entry : fs::recursive_directory_iterator(tree))
			if (entry.is_regular_file())
				bytes += entry.file_size();
	}

	static constexpr int structures = 8;

	/// KESTRION_EXCHANGE_BENCH_MB, 128 when unset; none when it is no whole number of 1 or more.
	static std::optional<long long> megabytes()
	{
		const char* text = std::getenv("KESTRION_EXCHANGE_BENCH_MB");
		return text ? BenchFiles::wholeNumber(text, 1, std::int64_t(1) << 40) : 128;
	}

	/// Per structure: an image of 256 × 256 × z (131 kB a slice) and a mesh of the same size in STL
	/// (50 bytes a triangle), together the structure's share of the megabytes.
	static double bytesPerPart() { return static_cast<double>(megabytes().value_or(0)) * (1 << 20) / structures / 2; }

	/// Slices of each structure's image; none when the megabytes are unusable or more than such an
	/// image may hold.
	static std::optional<int> slicesPerImage()
	{
		if (!megabytes())
			return std::nullopt;
		const int slices = static_cast<int>(std::clamp(bytesPerPart() / (256 * 256 * 2), 1.0, double(1 << 30)));
		if (!ImageDescriptor(PixelType::UnsignedShort, 256, 256, slices).isAllocatable())
			return std::nullopt;
		return slices;
	}

	static std::unique_ptr<AnatomicalStructureCollection> synthetic()
	{
		const int slices = *slicesPerImage();
		const double perStructure = bytesPerPart();
		const int n = std::max(2, static_cast<int>(std::sqrt(perStructure / 100)));
		auto collection = std::make_unique<GenericASC>();
		collection->setName("bench");
		for (int s = 0; s < structures; ++s)
		{
			auto structure = std::make_unique<GenericAnatomicalStructure>();
			structure->meshes()["Kestrion.Surface"].set(surface(n, s * 100.0));
			structure->images()["Kestrion.Volume"].set(volume(256, 256, slices, s));
			collection->addAnatomicalStructure("Structure" + std::to_string(s), std::move(structure));
		}
		return collection;
	}

	static std::unique_ptr<AnatomicalStructureCollection> readInput(const std::string& path)
	{
		const bool isZip = fs::path(path).extension() == ".zip";
		std::unique_ptr<IoAlgorithm> reader;
		if (isZip)
			reader = std::make_unique<ASCIoAlgorithm>();
		else
			reader = std::make_unique<KestrionFileIoAlgorithm>();
		reader->setLocation(path);
		reader->compute();
		OwningDataList output = reader->takeOutput();
		return output.extractFirst<AnatomicalStructureCollection>();
	}
};

void report(benchmark::State& state, const Workload& w)
{
	state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
	state.counters["data_MB"] = double(w.bytes) / (1 << 20);
	state.counters["archive_MB"] = double(fs::file_size(w.archive)) / (1 << 20);
}

void exportZip(benchmark::State& state, const Workload& w)
{
	const std::string target = w.folder + "/again.zip";
	for (auto _ : state)
	{
		ASCIoAlgorithm writer(*w.collection);
		writer.setLocation(target);
		writer.compute();
		if (writer.status() != Algorithm::Success)
			state.SkipWithError("export failed");
	}
	report(state, w);
}

void importZip(benchmark::State& state, const Workload& w)
{
	for (auto _ : state)
	{
		ASCIoAlgorithm reader;
		reader.setLocation(w.archive);
		reader.compute();
		OwningDataList output = reader.takeOutput();
		if (output.size() != 1)
			state.SkipWithError("import failed");
		benchmark::DoNotOptimize(output);
	}
	report(state, w);
}

void zipCommand(benchmark::State& state, const Workload& w)
{
	const std::string target = w.folder + "/command.zip";
	for (auto _ : state)
	{
		fs::remove(target);
		if (std::system(("cd " + quoted(w.tree) + " && zip -1 -r -q " + quoted(target) + " .").c_str()) != 0)
			state.SkipWithError("zip failed");
	}
	report(state, w);
}

void unzipCommand(benchmark::State& state, const Workload& w)
{
	const std::string target = w.folder + "/unzipped";
	for (auto _ : state)
	{
		state.PauseTiming();
		fs::remove_all(target);
		state.ResumeTiming();
		if (std::system(("unzip -q -o " + quoted(w.archive) + " -d " + quoted(target)).c_str()) != 0)
			state.SkipWithError("unzip failed");
	}
	report(state, w);
}

/// An archive of `count` structures, each with a small mesh: what the import costs per structure.
struct ManyStructures
{
	Filesystem::TemporaryDirectory temporary;
	std::string folder;
	std::string archive;
	std::string error;

	explicit ManyStructures(int count)
	{
		registerModuleParts();
		if (!temporary.isValid())
		{
			error = "no temporary folder can be made";
			return;
		}
		folder = temporary.path().string();
		GenericASC collection;
		for (int i = 0; i < count; ++i)
		{
			auto structure = std::make_unique<GenericAnatomicalStructure>();
			structure->meshes()["Kestrion.Surface"].set(surface(3, i));
			collection.addAnatomicalStructure("S" + std::to_string(i), std::move(structure));
		}
		archive = folder + "/structures.zip";
		ASCIoAlgorithm writer(collection);
		writer.setLocation(archive);
		writer.compute();
		if (writer.status() != Algorithm::Success)
			error = "export of " + std::to_string(count) + " structures failed";
	}
};

/// Import time against the structure count: it grows as the count does (BigO says how).
void importManyStructures(benchmark::State& state)
{
	static std::map<int, std::unique_ptr<ManyStructures>> archives;
	const int count = static_cast<int>(state.range(0));
	std::unique_ptr<ManyStructures>& made = archives[count];
	if (!made)
		made = std::make_unique<ManyStructures>(count);
	if (!made->error.empty())
		return state.SkipWithError(made->error.c_str());
	for (auto _ : state)
	{
		ASCIoAlgorithm reader;
		reader.setLocation(made->archive);
		reader.compute();
		OwningDataList output = reader.takeOutput();
		const std::unique_ptr<AnatomicalStructureCollection> collection = output.extractFirst<AnatomicalStructureCollection>();
		if (!collection || collection->numAnatomicalStructures() != count)
			state.SkipWithError("import failed");
	}
	state.SetComplexityN(count);
	state.counters["us_per_structure"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// Native-file load time against the entries of one store: each entry finds its attribute block
/// by number, and the load grows as the entry count does (BigO says how).
void loadManyEntries(benchmark::State& state)
{
	registerModuleParts();
	const int count = static_cast<int>(state.range(0));
	GenericASC collection;
	auto structure = std::make_unique<GenericAnatomicalStructure>();
	for (int i = 0; i < count; ++i)
		structure->keypoints()["Kestrion.Point." + std::to_string(i)].set(Eigen::Vector3d(i, 0, 0));
	collection.addAnatomicalStructure("S", std::move(structure));
	std::vector<char> bytes;
	if (!KestrionFile(bytes).save(DataList{&collection}))
		return state.SkipWithError("save failed");
	for (auto _ : state)
	{
		std::optional<OwningDataList> loaded = KestrionFile(bytes).load();
		const auto* back = loaded ? dynamic_cast<const AnatomicalStructureCollection*>(loaded->get(0)) : nullptr;
		if (!back || back->numAnatomicalStructures() != 1 || back->anatomicalStructure(0).keypoints().size() != static_cast<std::size_t>(count))
			state.SkipWithError("load failed");
	}
	state.SetComplexityN(count);
}

/// Kept until the benchmarks have run; their folders go with them.
std::vector<std::unique_ptr<Workload>> workloads;

/// False, with the error logged, when the input gives no workload.
bool registerAll(const std::string& input)
{
	workloads.push_back(std::make_unique<Workload>(input));
	const Workload* workload = workloads.back().get();
	if (!workload->error.empty())
	{
		Log::log(Log::Error, "bench_ioexchange", workload->error);
		return false;
	}
	const std::string suffix = input.empty() ? "" : "/" + input;
	const auto add = [&](const char* name, void (*run)(benchmark::State&, const Workload&)) {
		benchmark::RegisterBenchmark((name + suffix).c_str(), [workload, run](benchmark::State& s) { run(s, *workload); })
			->Unit(benchmark::kMillisecond)
			->UseRealTime();
	};
	// The archive programs are only there to compare with: without one its run is left out, which
	// is no failure.
	const auto addCommand = [&](const char* name, const char* program, void (*run)(benchmark::State&, const Workload&)) {
		if (hasProgram(program))
			add(name, run);
		else
			std::fprintf(stderr, "%s is not installed: %s%s left out\n", program, name, suffix.c_str());
	};
	add("ExportZip", exportZip);
	addCommand("ZipCommand", "zip", zipCommand);
	add("ImportZip", importZip);
	addCommand("UnzipCommand", "unzip", unzipCommand);
	return true;
}
}
}

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	const std::vector<std::string> files(argv + 1, argv + argc);
	if (const std::string repeated = Kestrion::BenchFiles::repeatedValue(files, "The command line"); !repeated.empty())
	{
		std::fprintf(stderr, "%s\n", repeated.c_str());
		return 2;
	}
	if (files.empty())
	{
		if (!Kestrion::Workload::slicesPerImage())
		{
			std::fprintf(stderr, "KESTRION_EXCHANGE_BENCH_MB takes a whole number of megabytes from 1 up to what one image may hold\n");
			return 2;
		}
		if (!Kestrion::registerAll(""))
			return 2;
		// Each against its count, so that a cost growing faster than the count shows.
		const auto scaling = [](const char* name, void (*run)(benchmark::State&), std::initializer_list<std::int64_t> counts) {
			benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, run);
			for (const std::int64_t count : counts)
				b->Arg(count);
			b->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();
		};
		scaling("ImportManyStructures", Kestrion::importManyStructures, {1250, 2500, 5000, 10000, 20000});
		scaling("LoadManyEntries", Kestrion::loadManyEntries, {10000, 20000, 40000, 80000});
	}
	for (const std::string& file : files)
		if (!Kestrion::registerAll(file))
			return 2;
	const int status = Kestrion::BenchFiles::runInitialized();
	Kestrion::workloads.clear();
	return status;
}
