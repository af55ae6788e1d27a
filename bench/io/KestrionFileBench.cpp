// Saving and loading a large collection through the native data file, against a plain
// sequential write and read of the same bytes in the same run, with the peak memory of each.
//
//   bench_io [benchmark flags] [file.kvx ...]
//
// Without files it builds a collection of 25 structures with large meshes and an image set,
// about KESTRION_IO_BENCH_MB megabytes (default 1024) of data. With files it loads each one,
// against a plain read of the file. Counters: bytes_per_second, peak_over_data = the extra
// resident memory at the peak of the operation divided by the data bytes.

#include "anatomy/io/ASCSetKestrionFilePlugin.h"
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "host/lib/io/KestrionFile.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
constexpr int kStructures = 25;

/// Resident memory now and its high-water mark since the last reset, in bytes (Linux).
std::uint64_t statusValue(const char* field)
{
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind(field, 0) == 0)
			return std::stoull(line.substr(std::string(field).size())) * 1024;
	return 0;
}

/// Measures the extra memory an operation needs at its peak.
class PeakMemory
{
public:
	PeakMemory()
	{
		// Resets the high-water mark to the current size.
		std::ofstream("/proc/self/clear_refs") << "5";
		m_base = statusValue("VmRSS:");
	}
	std::uint64_t extra() const
	{
		const std::uint64_t peak = statusValue("VmHWM:");
		return peak > m_base ? peak - m_base : 0;
	}

private:
	std::uint64_t m_base;
};

std::string benchFolder()
{
	const std::string folder = (std::filesystem::temp_directory_path() / ("kestrion_bench_io_" + std::to_string(::getpid()))).string();
	std::filesystem::create_directories(folder);
	return folder;
}

/// The large collection, built once: its data bytes are `bytes`.
struct Workload
{
	std::unique_ptr<GenericASC> collection;
	std::uint64_t bytes = 0;
	std::string folder = benchFolder();
	std::string path = folder + "/collection.kvx";
	std::string plainPath = folder + "/plain.bin";

	Workload()
	{
		AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
		AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
		KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
		KestrionFile::addPlugin(std::make_unique<ASCSetKestrionFilePlugin>());

		const char* mb = std::getenv("KESTRION_IO_BENCH_MB");
		const std::uint64_t total = (mb ? std::strtoull(mb, nullptr, 10) : 1024) << 20;
		// Four fifths in meshes (24 bytes a vertex, 24 a face, twice as many faces), the rest an image.
		const std::uint64_t verticesPerMesh = total * 4 / 5 / kStructures / 72;
		collection = std::make_unique<GenericASC>(false);
		for (int s = 0; s < kStructures; ++s)
		{
			auto structure = std::make_unique<GenericAnatomicalStructure>();
			std::vector<Eigen::Vector3d> vertices(verticesPerMesh);
			for (std::uint64_t i = 0; i < verticesPerMesh; ++i)
				vertices[i] = Eigen::Vector3d(double(i), double(s), double(i % 7));
			std::vector<Mesh::Face> faces(2 * (verticesPerMesh - 2));
			for (std::uint64_t f = 0; f < faces.size(); ++f)
			{
				const auto v = static_cast<Mesh::Index>(f / 2);
				faces[f] = {v, v + 1, v + 2};
			}
			auto mesh = std::make_unique<Mesh>();
			mesh->setGeometry(std::move(vertices), std::move(faces));
			bytes += static_cast<std::uint64_t>(mesh->numberOfVertices() + mesh->numberOfFaces()) * 24;
			structure->meshes()["Kestrion.Mesh"].set(std::move(mesh));
			structure->keypoints()["Kestrion.Position"].set(Eigen::Vector3d(s, 0, 0));
			collection->addAnatomicalStructure("Structure" + std::to_string(s), std::move(structure));
		}
		const int slices = static_cast<int>((total - bytes) / (512 * 512 * 2));
		auto images = std::make_unique<SharedImageSet>();
		auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedShort, 512, 512, std::max(slices, 1)));
		auto* voxels = static_cast<unsigned short*>(image->mem()->data());
		for (std::uint64_t i = 0; i < image->mem()->byteSize() / 2; ++i)
			voxels[i] = static_cast<unsigned short>(i * 31);
		bytes += image->mem()->byteSize();
		images->add(image);
		collection->images()["Kestrion.Image"].set(std::move(images));
	}
	~Workload() { std::filesystem::remove_all(folder); }

	/// The arrays of the collection, as a plain writer sees them.
	template <typename F>
	void forEachArray(F&& visit) const
	{
		for (int s = 0; s < kStructures; ++s)
		{
			const Mesh& mesh = *collection->anatomicalStructure(s).meshes().at("Kestrion.Mesh").value();
			visit(mesh.vertices().data(), mesh.vertices().size() * 24);
			visit(mesh.faces().data(), mesh.faces().size() * 24);
		}
		const MemImage* memory = collection->images().at("Kestrion.Image").value()->get(0)->mem();
		visit(memory->data(), memory->byteSize());
	}
};

Workload& workload()
{
	static Workload instance;
	return instance;
}

void report(benchmark::State& state, std::uint64_t bytes, std::uint64_t peakExtra)
{
	state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
	state.counters["data_MB"] = double(bytes) / (1 << 20);
	state.counters["peak_over_data"] = double(peakExtra) / double(bytes);
}

void saveCollection(benchmark::State& state)
{
	Workload& w = workload();
	std::uint64_t peak = 0;
	for (auto _ : state)
	{
		PeakMemory memory;
		if (!KestrionFile(w.path).save({w.collection.get()}))
			state.SkipWithError("save failed");
		peak = std::max(peak, memory.extra());
	}
	report(state, w.bytes, peak);
}

void plainWrite(benchmark::State& state)
{
	Workload& w = workload();
	std::uint64_t peak = 0;
	for (auto _ : state)
	{
		PeakMemory memory;
		std::FILE* file = std::fopen(w.plainPath.c_str(), "wb");
		w.forEachArray([file](const void* data, std::size_t size) { std::fwrite(data, 1, size, file); });
		std::fclose(file);
		peak = std::max(peak, memory.extra());
	}
	report(state, w.bytes, peak);
}

void loadFile(benchmark::State& state, const std::string& path, std::uint64_t dataBytes)
{
	std::uint64_t peak = 0;
	for (auto _ : state)
	{
		PeakMemory memory;
		std::optional<OwningDataList> list = KestrionFile(path).load();
		if (!list)
			state.SkipWithError("load failed");
		peak = std::max(peak, memory.extra());
		benchmark::DoNotOptimize(list);
	}
	report(state, dataBytes, peak);
}

/// Reads the file sequentially into newly allocated memory, as much as the data takes.
void plainRead(benchmark::State& state, const std::string& path, std::uint64_t dataBytes)
{
	std::uint64_t peak = 0;
	const std::uint64_t size = std::filesystem::file_size(path);
	for (auto _ : state)
	{
		PeakMemory memory;
		std::unique_ptr<char[]> buffer(new char[size]);
		std::FILE* file = std::fopen(path.c_str(), "rb");
		const std::size_t got = std::fread(buffer.get(), 1, size, file);
		std::fclose(file);
		benchmark::DoNotOptimize(buffer.get()[got - 1]);
		peak = std::max(peak, memory.extra());
	}
	report(state, dataBytes, peak);
}

void loadCollection(benchmark::State& state)
{
	Workload& w = workload();
	if (!std::filesystem::exists(w.path) && !KestrionFile(w.path).save({w.collection.get()}))
		state.SkipWithError("save failed");
	loadFile(state, w.path, w.bytes);
}

void plainReadCollection(benchmark::State& state)
{
	Workload& w = workload();
	if (!std::filesystem::exists(w.plainPath))
	{
		std::FILE* file = std::fopen(w.plainPath.c_str(), "wb");
		w.forEachArray([file](const void* data, std::size_t size) { std::fwrite(data, 1, size, file); });
		std::fclose(file);
	}
	plainRead(state, w.plainPath, w.bytes);
}
}
}

int main(int argc, char** argv)
{
	using namespace Kestrion;
	benchmark::Initialize(&argc, argv);
	std::vector<std::string> files(argv + 1, argv + argc);
	if (files.empty())
	{
		benchmark::RegisterBenchmark("PlainWrite", plainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
		benchmark::RegisterBenchmark("SaveCollection", saveCollection)->Unit(benchmark::kMillisecond)->UseRealTime();
		benchmark::RegisterBenchmark("PlainRead", plainReadCollection)->Unit(benchmark::kMillisecond)->UseRealTime();
		benchmark::RegisterBenchmark("LoadCollection", loadCollection)->Unit(benchmark::kMillisecond)->UseRealTime();
	}
	else
	{
		AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
		AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
		KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
		KestrionFile::addPlugin(std::make_unique<ASCSetKestrionFilePlugin>());
		for (const std::string& path : files)
		{
			const std::uint64_t size = std::filesystem::file_size(path);
			benchmark::RegisterBenchmark(("PlainRead/" + path).c_str(), [path, size](benchmark::State& s) { plainRead(s, path, size); })
				->Unit(benchmark::kMillisecond)
				->UseRealTime();
			benchmark::RegisterBenchmark(("Load/" + path).c_str(), [path, size](benchmark::State& s) { loadFile(s, path, size); })
				->Unit(benchmark::kMillisecond)
				->UseRealTime();
		}
	}
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
