// Displacement field fill throughput: the warp shader on the GPU (Mesa's llvmpipe where there is
// no GPU) against the CPU fill, in texels × samples per second.
//
//   bench_warp [--samples=FILE]... [--sample-counts=N,...] [benchmark options]
//
// The generated cases fill 64³ and 128³ fields from 100 and 1000 random samples (--sample-counts
// lists other counts: a count of 10 000 costs minutes per run on a software renderer). Each FILE
// holds sample positions as whitespace-separated x y z triples in millimetres (other
// text is an error). Every file adds a GPU and a CPU fill of a 64³ field around its points, 25
// points to a sample group, with a smooth displacement per point, so that the same data can be
// run through other tools.
//
// Before its first timing, the GPU fill of each case is checked against the CPU fill of the same
// samples: a texel whose displacements differ by more than 0.001 mm ends the GPU case in an error
// that names it (and the program with status 1), so that the ratio compares equal fields.
//
// Every case runs three times, all runs in random order, and the run ends with the ratio of the
// CPU fill to the GPU fill of each case from their medians and the path that a warp in this
// process takes first (see `DisplacementField::preferredPath`).

#include "anatomy/deformation/DisplacementField.h"
#include "anatomy/display/resources/Repository_KestrionAnatomyPluginShadersRepository.h"
#include "bench/support/BenchFiles.h"
#include "bench/support/Compared.h"
#include "bench/support/RatioReporter.h"
#include "host/core/Log.h"
#include "host/core/Resource.h"
#include "host/gl/Context.h"
#include "host/gl/ProgramCache.h"
#include "host/lib/display/GlDenseDeformation.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/SharedImage.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
using Samples = ApplyASCDeformation::DeformationData;
using Points = std::vector<Eigen::Vector3d>;

/// Samples at the points, `perGroup` to a group with a small affine map of its own.
Samples makeSamples(const Points& points, int perGroup, unsigned seed)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<double> small(-0.05, 0.05);
	Samples s;
	for (std::size_t i = 0; i < points.size(); ++i)
	{
		if (i % static_cast<std::size_t>(perGroup) == 0)
		{
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(small(rng), Eigen::Vector3d(small(rng), small(rng), 1).normalized()).toRotationMatrix();
			m.topRightCorner<3, 1>() = Eigen::Vector3d(small(rng), small(rng), small(rng)) * 20.0;
			s.matrices.push_back(m.cast<float>());
			s.inverseMatrices.push_back(m.inverse().cast<float>());
		}
		const Eigen::Vector3f p = points[i].cast<float>();
		const Eigen::Vector3f d(std::sin(0.1f * p.y()), std::cos(0.1f * p.z()), std::sin(0.1f * p.x()));
		s.positions.emplace_back(p.x(), p.y(), p.z(), static_cast<float>(s.matrices.size() - 1));
		s.displacements.emplace_back(d.x(), d.y(), d.z(), 1.0f);
	}
	return s;
}

Points randomPoints(int n, double halfSize, unsigned seed)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<double> u(-halfSize, halfSize);
	Points points(static_cast<std::size_t>(n));
	for (auto& p : points)
		p = Eigen::Vector3d(u(rng), u(rng), u(rng));
	return points;
}

/// A field of n³ points, 1.5 mm apart, centred on `centre`.
std::unique_ptr<GlDenseDeformation> makeField(int n, const Eigen::Vector3d& centre)
{
	ImageDescriptor grid(PixelType::Float, n, n, n, 3);
	grid.setSpacing(Eigen::Vector3d::Constant(1.5), true);
	auto field = std::make_unique<GlDenseDeformation>(grid);
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	toWorld.topRightCorner<3, 1>() = centre;
	field->displacementField().setMatrixToWorld(toWorld);
	return field;
}

/// Samples per group: few enough groups for the shader's uniform array at every size here.
constexpr int perGroup = 25;

/// Largest difference, in mm, between the GPU's and the CPU's displacement of one texel: the
/// shader works in single precision, the CPU fill in double rounded to float.
constexpr double fillTolerance = 1e-3;

/// Empty when the GPU fill of `gpuField` (done) equals the CPU fill of the same samples on its
/// grid to within `fillTolerance` at every texel; otherwise where and by how much they differ.
std::string differenceFromCpu(const Samples& samples, GlDenseDeformation& gpuField)
{
	const SharedImage& gpuImage = gpuField.displacementField();
	GlDenseDeformation cpuField(gpuImage.descriptor());
	cpuField.displacementField().setMatrixToWorld(gpuImage.matrixToWorld());
	if (DisplacementField::fillOnCpu(samples, cpuField) != DisplacementField::Fill::Cpu)
		return "the CPU fill to check the GPU fill against failed";
	const MemImage* gpuValues = gpuImage.mem();
	const MemImage* cpuValues = cpuField.displacementField().mem();
	if (!gpuValues || !cpuValues)
		return "the GPU fill could not be read back";
	const float* g = static_cast<const float*>(gpuValues->data());
	const float* c = static_cast<const float*>(cpuValues->data());
	double largest = 0.0;
	std::uint64_t at = 0;
	const std::uint64_t texels = gpuImage.descriptor().numberOfVoxels();
	for (std::uint64_t i = 0; i < texels; ++i)
	{
		const double d = (Eigen::Vector3d(g[3 * i], g[3 * i + 1], g[3 * i + 2]) - Eigen::Vector3d(c[3 * i], c[3 * i + 1], c[3 * i + 2])).norm();
		// NaN on either side counts as the largest difference.
		if (!(d <= largest))
		{
			largest = d;
			at = i;
			if (std::isnan(d))
				break;
		}
	}
	if (largest <= fillTolerance)
		return "";
	const Eigen::Vector3i dims = gpuImage.descriptor().dimensions();
	const std::uint64_t row = at / static_cast<std::uint64_t>(dims.x());
	std::ostringstream text;
	text << "the GPU and CPU fills differ by " << largest << " mm at texel (" << at % dims.x() << ", " << row % dims.y() << ", "
		 << row / dims.y() << "), more than the " << fillTolerance << " mm allowed";
	return text.str();
}

/// `differenceFromCpu` of each case, named by `key`, from its first run.
std::map<std::string, std::string> g_checked;

void fill(benchmark::State& state, const std::string& key, int n, const Samples& samples, const Eigen::Vector3d& centre, bool gpu)
{
	auto field = makeField(n, centre);
	ApplyASCDeformation warp;
	if (gpu && DisplacementField::fillOnGpu(samples, *warp.programCache(), *field) != DisplacementField::Fill::Gpu)
	{
		state.SkipWithError("no GPU fill: no GL context or the shader did not compile");
		return;
	}
	if (gpu)
	{
		const auto checked = g_checked.find(key);
		const std::string& difference = checked != g_checked.end() ? checked->second : (g_checked[key] = differenceFromCpu(samples, *field));
		if (!difference.empty())
		{
			state.SkipWithError(difference.c_str());
			return;
		}
	}
	for (auto _ : state)
	{
		const DisplacementField::Fill done =
			gpu ? DisplacementField::fillOnGpu(samples, *warp.programCache(), *field) : DisplacementField::fillOnCpu(samples, *field);
		if (gpu)
			GL::Context::finish();
		if (done == DisplacementField::Fill::Failed)
		{
			state.SkipWithError("fill failed");
			break;
		}
	}
	const double work = static_cast<double>(n) * n * n * static_cast<double>(samples.size());
	state.counters["texel_samples/s"] = benchmark::Counter(work, benchmark::Counter::kIsIterationInvariantRate);
	state.counters["samples"] = static_cast<double>(samples.size());
}
}

int main(int argc, char** argv)
{
	Log::g_globalLevel = Log::Error;
	AnatomyPlugin::Repository_KestrionAnatomyPluginShadersRepository repository;
	Resource::addRepository(&repository);
	if (const std::string repeated = BenchFiles::repeatedOption(argc, argv, {"--sample-counts="}); !repeated.empty())
	{
		std::fprintf(stderr, "%s\n", repeated.c_str());
		return 2;
	}
	BenchFiles::Arguments counts = BenchFiles::takeOption(argc, argv, "--sample-counts=");
	std::vector<int> sampleCounts{100, 1000};
	if (!counts.values.empty())
	{
		sampleCounts.clear();
		std::stringstream list(counts.values.back());
		for (std::string item; std::getline(list, item, ',');)
		{
			const auto count = BenchFiles::wholeNumber(item, 1, std::numeric_limits<int>::max());
			if (!count)
			{
				std::fprintf(stderr, "--sample-counts takes positive whole numbers separated by commas\n");
				return 2;
			}
			// A count given twice would register its cases twice under one name.
			if (std::find(sampleCounts.begin(), sampleCounts.end(), *count) != sampleCounts.end())
			{
				std::fprintf(stderr, "--sample-counts gives %lld twice: give each count once\n", *count);
				return 2;
			}
			sampleCounts.push_back(static_cast<int>(*count));
		}
		if (sampleCounts.empty())
		{
			std::fprintf(stderr, "--sample-counts takes positive whole numbers separated by commas\n");
			return 2;
		}
	}
	BenchFiles::Arguments arguments = BenchFiles::takeOption(static_cast<int>(counts.rest.size()), counts.rest.data(), "--samples=");
	if (const std::string repeated = BenchFiles::repeatedValue(arguments.values, "--samples"); !repeated.empty())
	{
		std::fprintf(stderr, "%s\n", repeated.c_str());
		return 2;
	}
	for (const bool gpu : {true, false})
		for (const int n : {64, 128})
			for (const int count : sampleCounts)
			{
				const std::string key = std::to_string(n) + "/" + std::to_string(count);
				BenchFiles::compared(benchmark::RegisterBenchmark(("BM_Fill/" + std::string(gpu ? "Gpu/" : "Cpu/") + key).c_str(),
					[key, n, count, gpu](benchmark::State& state) {
						const Samples samples = makeSamples(randomPoints(count, 0.75 * n, 7), perGroup, 11);
						fill(state, key, n, samples, Eigen::Vector3d::Zero(), gpu);
					}));
			}
	for (const std::string& path : arguments.values)
	{
		const Points points = BenchFiles::readPoints(path);
		if (points.empty())
			return 2;
		Eigen::Vector3d centre = Eigen::Vector3d::Zero();
		for (const Eigen::Vector3d& p : points)
			centre += p / static_cast<double>(points.size());
		auto samples = std::make_shared<Samples>(makeSamples(points, perGroup, 11));
		for (const bool gpu : {true, false})
			BenchFiles::compared(benchmark::RegisterBenchmark(("BM_Fill/" + std::string(gpu ? "Gpu/" : "Cpu/") + path).c_str(),
				[path, samples, centre, gpu](benchmark::State& state) { fill(state, path, 64, *samples, centre, gpu); }));
	}
	BenchFiles::interleaveByDefault(arguments.rest);
	BenchFiles::RatioReporter reporter({}, {{"/Cpu/", "/Gpu/", "texel_samples/s"}});
	const int result = BenchFiles::runBenchmarks(std::move(arguments.rest), &reporter);
	std::printf("warps of this process fill on the %s first (%s)\n",
				DisplacementField::preferredPath() == DisplacementField::Path::Cpu ? "CPU" : "GPU", GL::Context::description().c_str());
	Resource::removeRepository(&repository);
	return result;
}
