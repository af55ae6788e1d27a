// Image expressions against plain loops over the same buffers.
//
//   bench_imagemath [--size=N] [--image=volume.raw --dims=X,Y,Z] [benchmark options]
//
// --size sets the edge of the cubic float images of the triad and the centre of mass (512 by
// default). --image names a raw little-endian float32 volume of X·Y·Z voxels, x fastest, that
// the centre of mass then weighs instead of a generated one.
//
// The run ends with the ratios of the expressions' bandwidth to the plain triad's, at one thread
// and at all of them, from the medians of three runs of each, all runs in random order: the
// assignment should stay at about 1, the centre of mass (which reads its image once) at 0.7 or
// more. Like the host application, the program runs with a passive OpenMP
// wait policy unless OMP_WAIT_POLICY says otherwise: threads spinning at the end of a sum take
// the cores that the other threads' rows still need when other processes share them.
//
// The GPU benchmarks check their first answer against the CPU's before they are timed: a triad
// value or a centre-of-mass sum off by more than a millionth ends the benchmark in an error and
// the program with status 1.

#include "anatomy/imagemath/ArrayAssign.h"
#include "anatomy/imagemath/ModuleExpressions.h"
#include "bench/support/BenchFiles.h"
#include "bench/support/Compared.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/ScopedThreads.h"
#include "host/core/WaitPolicy.h"
#include "host/gl/Context.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace Kestrion;
using namespace Kestrion::ImageMath;
using namespace Kestrion::ImageMath::Expressions;

namespace
{
int g_size = 512;
std::string g_imagePath;
Eigen::Vector3i g_imageDims = Eigen::Vector3i::Zero();

std::shared_ptr<SharedImage> floatCube(int size, float value)
{
	auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, size, size, size, 1));
	auto& memory = dynamic_cast<TypedImage<float>&>(*image->mem());
	float* p = memory.pointer();
	const std::uint64_t n = memory.size();
#pragma omp parallel for schedule(static)
	for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i)
		p[i] = value + static_cast<float>(i % 7);
	return image;
}

/// The four images of the triad a = b · c + d, shared by every triad benchmark.
struct Triad
{
	std::shared_ptr<SharedImage> a, b, c, d;
	static Triad& instance()
	{
		static Triad triad{floatCube(g_size, 0.0f), floatCube(g_size, 1.0f), floatCube(g_size, 2.0f), floatCube(g_size, 3.0f)};
		return triad;
	}
	static float* elements(SharedImage& image) { return static_cast<float*>(image.mem()->data()); }
};

/// Threads: argument 0 means all of them.
int threadsOf(const benchmark::State& state)
{
	return state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
}

void reportBandwidth(benchmark::State& state, std::uint64_t bytesPerIteration)
{
	state.counters["GB/s"] =
		benchmark::Counter(static_cast<double>(bytesPerIteration) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
	state.counters["threads"] = threadsOf(state);
}

/// The bandwidth reference: a[i] = b[i] · c[i] + d[i] in one OpenMP loop.
void BM_PlainTriad(benchmark::State& state)
{
	Triad& t = Triad::instance();
	float* a = Triad::elements(*t.a);
	const float* b = Triad::elements(*t.b);
	const float* c = Triad::elements(*t.c);
	const float* d = Triad::elements(*t.d);
	const auto n = static_cast<std::int64_t>(t.a->descriptor().numberOfElements());
	const int threads = threadsOf(state);
	for (auto _ : state)
	{
#pragma omp parallel for simd schedule(static) num_threads(threads)
		for (std::int64_t i = 0; i < n; ++i)
			a[i] = b[i] * c[i] + d[i];
		benchmark::ClobberMemory();
	}
	reportBandwidth(state, 4 * sizeof(float) * static_cast<std::uint64_t>(n));
}

/// The same triad as an image expression assigned to a float image.
void BM_ExpressionTriad(benchmark::State& state)
{
	Triad& t = Triad::instance();
	const BenchFiles::ScopedThreads scoped(threadsOf(state));
	for (auto _ : state)
	{
		ImageLeaf{*t.a} = ImageLeaf(*t.b) * ImageLeaf(*t.c) + ImageLeaf(*t.d);
		benchmark::ClobberMemory();
	}
	reportBandwidth(state, 4 * sizeof(float) * t.a->descriptor().numberOfElements());
}

std::shared_ptr<SharedImage> centreOfMassImage()
{
	if (g_imagePath.empty())
		return floatCube(g_size, 1.0f);
	auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, g_imageDims, 1));
	MemImage* memory = image->mem();
	std::ifstream in(g_imagePath, std::ios::binary);
	if (!memory || !in.read(static_cast<char*>(memory->data()), static_cast<std::streamsize>(memory->byteSize())))
	{
		std::fprintf(stderr, "cannot read %s as %dx%dx%d float32 voxels\n", g_imagePath.c_str(), g_imageDims.x(),
			g_imageDims.y(), g_imageDims.z());
		return nullptr;
	}
	return image;
}

/// Σ (x, y, z, 1) · v over a float image, every voxel's term in long double, and the sums of the
/// terms' magnitudes: what the centre of mass is checked against.
struct ExactCentreOfMass
{
	long double sums[4] = {0, 0, 0, 0};
	long double magnitudes[4] = {0, 0, 0, 0};

	explicit ExactCentreOfMass(const SharedImage& image)
	{
		const ImageDescriptor& d = image.descriptor();
		const Eigen::Matrix4d toWorld = image.descriptorWorld().pixelToWorldMatrix();
		const float* v = static_cast<const float*>(image.mem()->data());
		const int X = d.width();
		const int Y = d.height();
		const std::int64_t rows = static_cast<std::int64_t>(Y) * d.slices();
		long double s[4] = {0, 0, 0, 0};
		long double m[4] = {0, 0, 0, 0};
#pragma omp parallel for schedule(static) reduction(+ : s[:4], m[:4])
		for (std::int64_t row = 0; row < rows; ++row)
			for (int x = 0; x < X; ++x)
			{
				const long double value = v[row * X + x];
				for (int c = 0; c < 4; ++c)
				{
					const long double position = c == 3 ? 1.0L
														: toWorld(c, 0) * static_cast<long double>(x) + toWorld(c, 1) * static_cast<long double>(row % Y) +
															  toWorld(c, 2) * static_cast<long double>(row / Y) + toWorld(c, 3);
					s[c] += position * value;
					m[c] += std::fabs(position * value);
				}
			}
		for (int c = 0; c < 4; ++c)
		{
			sums[c] = s[c];
			magnitudes[c] = m[c];
		}
	}
	/// The largest error of `got` over the channels, relative to the terms' magnitudes; NaN when a
	/// sum is.
	double relativeError(const Eigen::VectorXd& got) const
	{
		if (got.size() != 4)
			return std::numeric_limits<double>::infinity();
		double worst = 0.0;
		for (int c = 0; c < 4; ++c)
			// A NaN sum is the worst error, not one that std::max passes over.
			if (const double error = static_cast<double>(std::fabs(static_cast<long double>(got[c]) - sums[c]) / std::max(magnitudes[c], 1e-300L));
				!(error <= worst))
				worst = error;
		return worst;
	}
};

/// Σ (x, y, z, 1) · v over the image, as often as the state asks; the bandwidth counts the
/// image's bytes, which the sum reads once. `err/eps` is the largest error of the last sums, as
/// a fraction of the sum of the terms' magnitudes in units of double's epsilon (2.2e-16), where
/// an exact reference is given: the accuracy test of the sums allows 45.
void sumCentreOfMass(benchmark::State& state, const SharedImage& image, const ExactCentreOfMass* exact = nullptr)
{
	Eigen::VectorXd sums;
	for (auto _ : state)
	{
		sums = sum(combineChannels(makeCoordinates(image, CoordinateType::World), 1.0) * broadcastChannel(ConstImageLeaf(image), 4));
		benchmark::DoNotOptimize(sums.data());
	}
	if (exact)
		state.counters["err/eps"] = exact->relativeError(sums) / std::numeric_limits<double>::epsilon();
	const double voxels = static_cast<double>(image.descriptor().numberOfVoxels());
	state.counters["Mvoxel/s"] = benchmark::Counter(voxels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
	state.counters["GB/s"] = benchmark::Counter(voxels * static_cast<double>(pixelTypeSize(image.descriptor().pixelType())) * 1e-9,
		benchmark::Counter::kIsIterationInvariantRate);
}

/// The centre of mass on the CPU; argument 0 means all threads.
void BM_CentreOfMass(benchmark::State& state)
{
	static const std::shared_ptr<SharedImage> image = centreOfMassImage();
	if (!image)
	{
		state.SkipWithError("no image");
		return;
	}
	static const ExactCentreOfMass exact(*image);
	{
		const BenchFiles::ScopedThreads scoped(threadsOf(state));
		sumCentreOfMass(state, *image, &exact);
	}
	state.counters["threads"] = threadsOf(state);
}

/// Largest difference allowed between a GPU answer and the CPU's, relative to the size of what is
/// summed: the GPU computes each voxel's terms in single precision.
constexpr double gpuTolerance = 1e-6;

/// Empty when the GPU's triad result `a` is b · c + d computed on the CPU to within
/// `gpuTolerance` of each value; otherwise where and by how much it is not.
std::string triadDifference(const SharedImage& a, const SharedImage& b, const SharedImage& c, const SharedImage& d)
{
	const float* got = static_cast<const float*>(a.mem()->data());
	const float* x = static_cast<const float*>(b.mem()->data());
	const float* y = static_cast<const float*>(c.mem()->data());
	const float* z = static_cast<const float*>(d.mem()->data());
	const std::uint64_t n = a.descriptor().numberOfElements();
	for (std::uint64_t i = 0; i < n; ++i)
	{
		const double expected = static_cast<double>(x[i]) * y[i] + z[i];
		if (!(std::fabs(got[i] - expected) <= gpuTolerance * std::max(std::fabs(expected), 1.0)))
			return "the GPU triad gives " + std::to_string(got[i]) + " at element " + std::to_string(i) + " where the CPU gives " +
				   std::to_string(expected);
	}
	return "";
}

/// Ends the benchmark in an error when `difference` holds one; whether it went on.
bool sameAnswer(benchmark::State& state, const std::string& difference)
{
	if (difference.empty())
		return true;
	state.SkipWithError(difference.c_str());
	return false;
}

/// The triad on the GPU path (Mesa's software renderer here) for 128³ float images whose GPU
/// copies exist, so that the assignment goes to the GPU; the result stays on the GPU. Its first
/// result is checked against the CPU's before any timing.
void BM_GpuTriad128(benchmark::State& state)
{
	static const std::shared_ptr<SharedImage> a = floatCube(128, 0.0f), b = floatCube(128, 1.0f), c = floatCube(128, 2.0f),
											  d = floatCube(128, 3.0f);
	for (const auto& image : {a, b, c, d})
		if (!image->gl())
		{
			state.SkipWithError("no GPU copy: no headless GL context");
			return;
		}
	static const std::string difference = ImageLeaf(*a).assignGl(ImageLeaf(*b) * ImageLeaf(*c) + ImageLeaf(*d))
											  ? triadDifference(*a, *b, *c, *d)
											  : "the GPU declined";
	if (!sameAnswer(state, difference))
		return;
	for (auto _ : state)
	{
		if (!ImageLeaf(*a).assignGl(ImageLeaf(*b) * ImageLeaf(*c) + ImageLeaf(*d)))
		{
			state.SkipWithError("the GPU declined");
			return;
		}
		GL::Context::finish();
	}
	state.counters["GB/s"] = benchmark::Counter(static_cast<double>(4 * sizeof(float) * a->descriptor().numberOfElements()) * 1e-9,
		benchmark::Counter::kIsIterationInvariantRate);
}

/// The centre of mass of a 128³ float image on the GPU path, its sums checked against the CPU's
/// exact ones before any timing.
void BM_GpuCentreOfMass128(benchmark::State& state)
{
	static const std::shared_ptr<SharedImage> image = floatCube(128, 1.0f);
	if (!image->gl())
	{
		state.SkipWithError("no GPU copy: no headless GL context");
		return;
	}
	static const std::string difference = [] {
		const double error = ExactCentreOfMass(*image).relativeError(
			sum(combineChannels(makeCoordinates(*image, CoordinateType::World), 1.0) * broadcastChannel(ConstImageLeaf(*image), 4)));
		return error <= gpuTolerance ? std::string()
									 : "the GPU centre of mass differs from the CPU's exact sums by " + std::to_string(error) +
										   " of the terms' magnitudes, more than the " + std::to_string(gpuTolerance) + " allowed";
	}();
	if (sameAnswer(state, difference))
		sumCentreOfMass(state, *image);
}

BENCHMARK(BM_PlainTriad)->Arg(1)->Arg(0)->Apply([](benchmark::internal::Benchmark* b) { BenchFiles::compared(b); });
BENCHMARK(BM_ExpressionTriad)->Arg(1)->Arg(0)->Apply([](benchmark::internal::Benchmark* b) { BenchFiles::compared(b); });
BENCHMARK(BM_CentreOfMass)->Arg(1)->Arg(0)->Apply([](benchmark::internal::Benchmark* b) { BenchFiles::compared(b); });
BENCHMARK(BM_GpuTriad128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuCentreOfMass128)->Unit(benchmark::kMillisecond)->UseRealTime();

bool takeOption(const char* arg, const char* name, std::string& value)
{
	const std::size_t length = std::strlen(name);
	if (std::strncmp(arg, name, length) != 0)
		return false;
	value = arg + length;
	return true;
}

/// X,Y,Z of 1 or more each.
std::optional<Eigen::Vector3i> dimensions(const std::string& text)
{
	Eigen::Vector3i dims;
	std::istringstream list(text);
	std::string item;
	for (int axis = 0; axis < 3; ++axis)
	{
		const auto n = std::getline(list, item, ',') ? BenchFiles::wholeNumber(item, 1, std::numeric_limits<int>::max()) : std::nullopt;
		if (!n)
			return std::nullopt;
		dims[axis] = static_cast<int>(*n);
	}
	return list.eof() ? std::optional<Eigen::Vector3i>(dims) : std::nullopt;
}

/// Why the options cannot give the images asked for; empty when they can.
std::string optionError(bool dimsGiven)
{
	if (const std::string why = ImageDescriptor(PixelType::Float, g_size, g_size, g_size, 1).allocationError(); !why.empty())
		return "--size=" + std::to_string(g_size) + ": " + why;
	if (g_imagePath.empty())
		return dimsGiven ? "--dims needs --image" : "";
	if (!dimsGiven)
		return "--image needs --dims=X,Y,Z";
	const ImageDescriptor descriptor(PixelType::Float, g_imageDims, 1);
	if (const std::string why = descriptor.allocationError(); !why.empty())
		return "--dims: " + why;
	std::error_code error;
	const std::uintmax_t bytes = std::filesystem::file_size(g_imagePath, error);
	if (error)
		return g_imagePath + ": " + error.message();
	if (!std::ifstream(g_imagePath, std::ios::binary))
		return g_imagePath + ": cannot be opened";
	if (bytes != descriptor.numberOfVoxels() * sizeof(float))
		return g_imagePath + " holds " + std::to_string(bytes) + " bytes, not the " + std::to_string(descriptor.numberOfVoxels() * sizeof(float)) +
			   " of " + std::to_string(g_imageDims.x()) + "x" + std::to_string(g_imageDims.y()) + "x" + std::to_string(g_imageDims.z()) +
			   " float32 voxels";
	return "";
}
}

int main(int argc, char** argv)
{
	Threading::preferPassiveWaiting(argv);
	if (const std::string repeated = BenchFiles::repeatedOption(argc, argv, {"--size=", "--image=", "--dims="}); !repeated.empty())
	{
		std::fprintf(stderr, "%s\n", repeated.c_str());
		return 2;
	}
	int kept = 1;
	bool dimsGiven = false;
	for (int i = 1; i < argc; ++i)
	{
		std::string value;
		if (takeOption(argv[i], "--size=", value))
		{
			const auto size = BenchFiles::wholeNumber(value, 1, std::numeric_limits<int>::max());
			if (!size)
			{
				std::fprintf(stderr, "--size takes a whole number of 1 or more\n");
				return 2;
			}
			g_size = static_cast<int>(*size);
		}
		else if (takeOption(argv[i], "--image=", value))
		{
			// Without a file the sums weigh a generated image: an empty name must not ask for that.
			if (value.empty())
			{
				std::fprintf(stderr, "--image names no file\n");
				return 2;
			}
			g_imagePath = value;
		}
		else if (takeOption(argv[i], "--dims=", value))
		{
			const auto dims = dimensions(value);
			if (!dims)
			{
				std::fprintf(stderr, "--dims takes X,Y,Z, whole numbers of 1 or more\n");
				return 2;
			}
			g_imageDims = *dims;
			dimsGiven = true;
		}
		else
			argv[kept++] = argv[i];
	}
	if (const std::string error = optionError(dimsGiven); !error.empty())
	{
		std::fprintf(stderr, "%s\n", error.c_str());
		return 2;
	}
	std::vector<char*> arguments(argv, argv + kept);
	BenchFiles::interleaveByDefault(arguments);
	argc = static_cast<int>(arguments.size());
	benchmark::Initialize(&argc, arguments.data());
	if (benchmark::ReportUnrecognizedArguments(argc, arguments.data()))
		return 1;
	std::vector<BenchFiles::RatioReporter::Ratio> ratios;
	for (const char* threads : {"1", "0"})
	{
		const std::string which = std::string(threads) == "1" ? "one thread" : "all threads";
		const std::string plain = BenchFiles::comparedName(std::string("BM_PlainTriad/") + threads);
		ratios.push_back({"expression triad / plain triad, " + which, BenchFiles::comparedName(std::string("BM_ExpressionTriad/") + threads), plain, "GB/s"});
		ratios.push_back({"centre of mass / plain triad, " + which + " (goal >= 0.7)", BenchFiles::comparedName(std::string("BM_CentreOfMass/") + threads),
			plain, "GB/s"});
	}
	BenchFiles::RatioReporter reporter(std::move(ratios));
	return BenchFiles::runInitialized(&reporter);
}
