// Saving and loading a large collection through the native data file, against what the disk
// itself does with the same number of bytes in the same run, with the peak memory of each.
//
//   bench_io [benchmark flags] [--write=file.kvx] [file.kvx ...]
//
// Without files it builds a collection of 25 structures with large meshes and an image set,
// about KESTRION_IO_BENCH_MB megabytes (default 1024) of data. With files it loads each one.
// --write saves that collection to the file and ends, so that other tools can read the same; it
// takes no file to load and no second --write.
//
// Loads start uncached (the file is dropped from the page cache first) and are set against the
// disk's fastest uncached read of the same file (O_DIRECT in 8 MiB blocks into one reused buffer,
// as `dd bs=8M iflag=direct`; 1 MiB blocks understate this disk by about 1.7 times, and more
// requests in flight gain nothing on it);
// saves end flushed and are set against writing as many bytes and `fdatasync` (as `dd
// conv=fdatasync`). Each iteration measures both, so the ratio compares like with like on a
// shared machine; each runs three times, in random order with the other, and the goal line at the
// end takes the median ratio. Counters: file_MBps (file bytes per second of the project), disk_MBps (the raw
// figure), ratio (the first over the second), peak_over_data = the extra resident memory at the
// peak of the operation divided by the data bytes, and fresh_memory_MBps: how fast one thread
// gets memory the process never touched, which bounds a load into new memory made by one thread.

#include "anatomy/io/ASCSetKestrionFilePlugin.h"
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "bench/support/BenchFiles.h"
#include "bench/support/Compared.h"
#include "bench/support/RatioReporter.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/io/KestrionFile.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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

double seconds(const std::function<void()>& work)
{
	const auto start = std::chrono::steady_clock::now();
	work();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr std::size_t kDiskChunk = std::size_t(8) << 20;

/// One reused, aligned buffer, as `dd bs=8M` has.
struct AlignedChunk
{
	AlignedChunk()
	{
		if (posix_memalign(&data, 4096, kDiskChunk) != 0)
			std::abort();
		std::memset(data, 0x5a, kDiskChunk);
	}
	~AlignedChunk() { std::free(data); }
	AlignedChunk(const AlignedChunk&) = delete;
	AlignedChunk& operator=(const AlignedChunk&) = delete;
	void* data = nullptr;
};

/// Puts the file's bytes on the disk and drops them from the page cache.
void dropFromCache(const std::string& path)
{
	const int descriptor = ::open(path.c_str(), O_RDONLY);
	if (descriptor < 0)
		return;
	::fdatasync(descriptor);
	::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
	::close(descriptor);
}

/// The disk's uncached read of the whole file: O_DIRECT where the file system allows it, else a
/// read right after the file left the page cache.
double diskReadSeconds(const std::string& path)
{
	static AlignedChunk chunk;
	dropFromCache(path);
	int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECT);
	if (descriptor < 0)
		descriptor = ::open(path.c_str(), O_RDONLY);
	return seconds([&] {
		while (::read(descriptor, chunk.data, kDiskChunk) > 0)
		{
		}
		::close(descriptor);
	});
}

/// Writing `bytes` from one reused buffer, then `fdatasync`.
double diskWriteSeconds(const std::string& path, std::uint64_t bytes)
{
	static AlignedChunk chunk;
	return seconds([&] {
		const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		for (std::uint64_t done = 0; done < bytes; done += kDiskChunk)
			if (::write(descriptor, chunk.data, static_cast<std::size_t>(std::min<std::uint64_t>(kDiskChunk, bytes - done))) < 0)
				break;
		::fdatasync(descriptor);
		::close(descriptor);
	});
}

/// Writing `bytes` of memory that the process never touched before (then giving it back).
double freshMemorySeconds(std::uint64_t bytes)
{
	void* memory = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	const double time = seconds([&] { std::memset(memory, 1, static_cast<std::size_t>(bytes)); });
	::munmap(memory, static_cast<std::size_t>(bytes));
	return time;
}

/// The project's figure against the disk's, both in MB/s of the same bytes.
void reportAgainstDisk(benchmark::State& state, std::uint64_t bytes, double projectSeconds, double diskSeconds)
{
	const double mb = double(bytes) / 1e6 * double(state.iterations());
	state.counters["file_MBps"] = mb / projectSeconds;
	state.counters["disk_MBps"] = mb / diskSeconds;
	state.counters["ratio"] = diskSeconds / projectSeconds;
}

/// A folder of this process's own (mode 0700, an unpredictable name), removed with it; a run
/// without one ends here, before anything is written.
std::string benchFolder(const Filesystem::TemporaryDirectory& temporary)
{
	if (!temporary.isValid())
	{
		std::fprintf(stderr, "no temporary folder can be made\n");
		std::exit(1);
	}
	return temporary.path().string();
}

/// KESTRION_IO_BENCH_MB, 1024 when unset; none when it is no whole number from 1 up to what the
/// collection's image can hold.
std::optional<std::uint64_t> workloadMegabytes()
{
	const char* text = std::getenv("KESTRION_IO_BENCH_MB");
	if (!text)
		return 1024;
	const auto mb = BenchFiles::wholeNumber(text, 1, std::int64_t(1) << 40);
	// The image takes a fifth of the bytes in 512 x 512 slices of two bytes a voxel.
	if (!mb || !ImageDescriptor(PixelType::UnsignedShort, 512, 512, static_cast<int>(std::min<long long>(*mb * 2 / 5 + 1, 1 << 30))).isAllocatable())
		return std::nullopt;
	return static_cast<std::uint64_t>(*mb);
}

/// The large collection, built once: its data bytes are `bytes`.
struct Workload
{
	std::unique_ptr<GenericASC> collection;
	std::uint64_t bytes = 0;
	Filesystem::TemporaryDirectory temporary;
	std::string folder = benchFolder(temporary);
	std::string path = folder + "/collection.kvx";
	std::string diskPath = folder + "/disk.bin";

	Workload()
	{
		AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
		AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
		KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
		KestrionFile::addPlugin(std::make_unique<ASCSetKestrionFilePlugin>());

		const std::uint64_t total = *workloadMegabytes() << 20;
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
		const std::uint64_t count = image->mem()->byteSize() / 2;
		for (std::uint64_t i = 0; i < count; ++i)
			voxels[i] = static_cast<unsigned short>(i * 31);
		bytes += image->mem()->byteSize();
		images->add(image);
		collection->images()["Kestrion.Image"].set(std::move(images));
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
	double project = 0, disk = 0;
	std::uint64_t fileBytes = 0;
	for (auto _ : state)
	{
		PeakMemory memory;
		// A save ends with the file on the disk.
		bool saved = false;
		project += seconds([&] { saved = KestrionFile(w.path).save({w.collection.get()}); });
		// Without a file there is nothing to measure the disk against.
		if (!saved)
			return state.SkipWithError("save failed");
		peak = std::max(peak, memory.extra());
		state.PauseTiming();
		fileBytes = std::filesystem::file_size(w.path);
		disk += diskWriteSeconds(w.diskPath, fileBytes);
		state.ResumeTiming();
	}
	report(state, w.bytes, peak);
	reportAgainstDisk(state, fileBytes, project, disk);
}

void loadFile(benchmark::State& state, const std::string& path, std::uint64_t dataBytes)
{
	std::uint64_t peak = 0;
	double project = 0, disk = 0, fresh = 0;
	const std::uint64_t fileBytes = std::filesystem::file_size(path);
	for (auto _ : state)
	{
		state.PauseTiming();
		disk += diskReadSeconds(path);
		fresh += freshMemorySeconds(dataBytes);
		dropFromCache(path);
		state.ResumeTiming();
		PeakMemory memory;
		std::optional<OwningDataList> list;
		project += seconds([&] { list = KestrionFile(path).load(); });
		if (!list)
			return state.SkipWithError("load failed");
		peak = std::max(peak, memory.extra());
		benchmark::DoNotOptimize(list);
	}
	report(state, dataBytes, peak);
	reportAgainstDisk(state, fileBytes, project, disk);
	state.counters["fresh_memory_MBps"] = double(dataBytes) / 1e6 * double(state.iterations()) / fresh;
}

void loadCollection(benchmark::State& state)
{
	Workload& w = workload();
	if (!std::filesystem::exists(w.path) && !KestrionFile(w.path).save({w.collection.get()}))
		return state.SkipWithError("save failed");
	loadFile(state, w.path, w.bytes);
}
}
}

int main(int argc, char** argv)
{
	using namespace Kestrion;
	std::vector<char*> arguments(argv, argv + argc);
	BenchFiles::interleaveByDefault(arguments);
	argc = static_cast<int>(arguments.size());
	benchmark::Initialize(&argc, arguments.data());
	const BenchFiles::Arguments written = BenchFiles::takeOption(argc - 1, arguments.data() + 1, "--write=");
	const std::vector<std::string> files(written.rest.begin(), written.rest.end());
	const bool writing = !written.values.empty();
	// Writing ends the program: a file to load or a second file to write beside it would be
	// left undone without a word.
	if (writing && (written.values.size() > 1 || !files.empty()))
	{
		std::fprintf(stderr, "--write takes one file and ends the program: it goes with no other --write and no file to load\n");
		return 2;
	}
	if (const std::string repeated = BenchFiles::repeatedValue(files, "The command line"); !repeated.empty())
	{
		std::fprintf(stderr, "%s\n", repeated.c_str());
		return 2;
	}
	if ((files.empty() || writing) && !workloadMegabytes())
	{
		std::fprintf(stderr, "KESTRION_IO_BENCH_MB takes a whole number of megabytes from 1 up to what one image may hold\n");
		return 2;
	}
	for (const std::string& path : files)
	{
		std::error_code error;
		if (!writing && (!std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), R_OK) != 0))
		{
			std::fprintf(stderr, "Cannot read %s: %s\n", path.c_str(), error ? error.message().c_str() : "not a readable file");
			return 2;
		}
	}
	if (writing)
	{
		const std::string& path = written.values.front();
		if (!KestrionFile(path).save({workload().collection.get()}))
		{
			std::fprintf(stderr, "Cannot write %s\n", path.c_str());
			return 1;
		}
		return 0;
	}
	std::vector<BenchFiles::RatioReporter::Goal> goals;
	if (files.empty())
	{
		BenchFiles::compared(benchmark::RegisterBenchmark("SaveCollection", saveCollection));
		BenchFiles::compared(benchmark::RegisterBenchmark("LoadCollection", loadCollection));
		goals.push_back({"load / the disk's fastest read", BenchFiles::comparedName("LoadCollection"), "ratio", 0.5, true});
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
			BenchFiles::compared(
				benchmark::RegisterBenchmark(("Load/" + path).c_str(), [path, size](benchmark::State& s) { loadFile(s, path, size); }));
			goals.push_back({"load of " + path + " / the disk's fastest read", BenchFiles::comparedName("Load/" + path), "ratio", 0.5, true});
		}
	}
	BenchFiles::RatioReporter reporter({}, {}, goals);
	return BenchFiles::runInitialized(&reporter);
}
