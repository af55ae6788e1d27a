// Throughput and memory of the host's mesh and image registrations.
//
//   bench_meshreg [benchmark flags] [--mesh=surface.stl] [--image=volume.nii | --image=volume.raw
//                 --raw-dims=X,Y,Z --raw-type=uint8|int16|uint16|float]
//
// A mesh file is registered onto a smoothly bulged copy of itself, an image onto a copy placed by
// a known affine motion; without files the same runs use generated spheres and blob images.
// Peak memory is the process's resident high-water mark, reset before each measured run.
#include "MeshRegFiles.h"
#include "bench/support/BenchFiles.h"
#include "bench/support/Worst.h"
#include "host/lib/mesh/Mesh.h"
#include "host/reg/LinearImageRegistration.h"
#include "host/reg/VolumeBasedMeshRegistrationAlgorithm.h"
#include "tests/support/RegistrationShapes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace Kestrion
{
namespace
{
using namespace RegistrationShapes;

/// VmHWM or VmRSS of this process in MB.
double statusMB(const char* field)
{
	std::ifstream status("/proc/self/status");
	std::string line;
	// The field is passed with its colon, so length + 1 skips the tab after it; stod then skips
	// the padding and stops before the unit. A VmRSS of 204800 kB gives 204800 / 1024 = 200.
	while (std::getline(status, line))
		if (line.rfind(field, 0) == 0)
			return std::stod(line.substr(std::strlen(field) + 1)) / 1024.0;
	// Reached where the file is missing or lacks the field; the counters then read 0 and the run
	// goes on.
	return 0.0;
}

// On Linux, writing 5 lowers the resident high-water mark to the current resident size. The
// temporary stream is flushed and closed at the end of the statement, so the reset is in force on
// return.
void resetPeak()
{
	std::ofstream("/proc/self/clear_refs") << "5";
}

/// A smooth bulge of 3 % of the mesh's size plus a small turn and shift.
std::unique_ptr<Mesh> bulged(const Mesh& mesh)
{
	const Geometry::AlignedBox box = mesh.boundsLocal();
	const double size = box.extent().maxCoeff();
	const Eigen::Vector3d center = box.center();
	return deformed(mesh, [&](const Eigen::Vector3d& p) {
		const Eigen::Vector3d q = p - center;
		// The sine pushes the surface outwards on the positive x side and inwards on the negative
		// one, fading to nothing at the centre plane. At size 100 the bulge is at most 3, and the
		// shift below is 2 along each axis.
		const Eigen::Vector3d out = q + 0.03 * size * std::sin(3.0 * q.x() / size) * std::cos(2.0 * q.y() / size) * q.normalized();
		return Eigen::Vector3d(center + Eigen::AngleAxisd(0.1, Eigen::Vector3d(1, 2, 3).normalized()) * out + 0.02 * size * Eigen::Vector3d::Ones());
	});
}

void runMeshRegistration(benchmark::State& state, const Mesh& fixed, double spacing, std::uint64_t limitMB)
{
	double residual = 0.0;
	double peak = 0.0;
	double before = 0.0;
	double gridSpacing = 0.0;
	for (auto _ : state)
	{
		state.PauseTiming();
		auto moving = bulged(fixed);
		// Taken after the moving mesh exists and before the peak is reset, so the growth reported
		// covers what the algorithm adds, not its inputs.
		before = statusMB("VmRSS:");
		resetPeak();
		state.ResumeTiming();
		VolumeBasedMeshRegistrationAlgorithm algorithm;
		algorithm.p_spacing = spacing;
		algorithm.p_distanceCutoff = 10.0 * spacing;
		algorithm.p_symmetric = true;
		algorithm.p_memoryLimitMB = std::optional<std::uint64_t>(limitMB);
		algorithm.setFixed(&fixed);
		algorithm.setMoving(moving.get());
		if (algorithm.initialize() != Algorithm::Success)
		{
			state.SkipWithError("initialisation failed");
			return;
		}
		algorithm.compute();
		if (algorithm.status() != Algorithm::Success)
		{
			state.SkipWithError("registration failed");
			return;
		}
		residual = algorithm.finalResidual();
		gridSpacing = algorithm.gridSpacing();
		peak = statusMB("VmHWM:");
	}
	state.counters["vertices"] = static_cast<double>(fixed.numberOfVertices());
	state.counters["vertices_per_s"] =
		benchmark::Counter(static_cast<double>(fixed.numberOfVertices()), benchmark::Counter::kIsIterationInvariantRate);
	state.counters["residual"] = residual;
	state.counters["grid_spacing"] = gridSpacing;
	state.counters["limit_MB"] = static_cast<double>(limitMB);
	state.counters["peak_growth_MB"] = peak - before;
}

void BM_MeshRegistration(benchmark::State& state)
{
	// A sphere of diameter 100 with the module's default spacing, a hundredth of its size.
	const auto fixed = icosphere(50.0, static_cast<int>(state.range(0)));
	runMeshRegistration(state, *fixed, 1.0, 300);
}
// With one iteration, the peak and residual reported belong to the very run that was timed.
BENCHMARK(BM_MeshRegistration)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MeshRegistrationMemoryCap(benchmark::State& state)
{
	// Spacing 0.1 on that sphere would need a grid of some 40 GB: the limit must hold instead.
	const auto fixed = icosphere(50.0, 3);
	// Only the limit varies here; grid_spacing shows the spacing the algorithm reports for each
	// one.
	runMeshRegistration(state, *fixed, 0.1, static_cast<std::uint64_t>(state.range(0)));
}
BENCHMARK(BM_MeshRegistrationMemoryCap)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);

Eigen::Matrix4d knownMotion(double size)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	// The scaling applies first, along the axes, then the turn of 0.08 rad. A rigid motion cannot
	// undo unequal factors, so the registration has to run as affine. For size 100 the shift is
	// (5, -3, 2).
	m.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.08, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix() *
						  Eigen::Vector3d(1.04, 0.97, 1.02).asDiagonal();
	m.block<3, 1>(0, 3) = 0.05 * size * Eigen::Vector3d(1, -0.6, 0.4);
	return m;
}

/// Largest distance between where the found placement and the original put the image's corners.
double cornerError(const SharedImage& image)
{
	// The corners lie around the local origin. An affine displacement over a box is largest at a
	// corner, so eight points are enough to bound it.
	const Eigen::Vector3d half = 0.5 * image.descriptor().dimensions().cast<double>().cwiseProduct(image.descriptor().spacing());
	double worst = 0.0;
	for (int c = 0; c < 8; ++c)
	{
		// Bits 0, 1 and 2 of c pick the signs of x, y and z: c = 5 gives (+, -, +).
		const Eigen::Vector3d p((c & 1) ? half.x() : -half.x(), (c & 2) ? half.y() : -half.y(), (c & 4) ? half.z() : -half.z());
		worst = BenchFiles::worse(worst, ((image.matrixToWorld() - Eigen::Matrix4d::Identity()) * p.homogeneous()).norm());
	}
	return worst;
}

// The make function builds the same content at a given placement: at the identity for the fixed
// image, at the known motion for the moving one. The result is read from the moving image's
// matrix, so each iteration starts from a new image, made outside the timing.
void runImageRegistration(benchmark::State& state, const std::function<std::unique_ptr<SharedImageSet>(const Eigen::Matrix4d&)>& make)
{
	const auto fixed = make(Eigen::Matrix4d::Identity());
	const double size = fixed->get(0)->descriptor().extent().maxCoeff();
	double error = 0.0;
	for (auto _ : state)
	{
		state.PauseTiming();
		auto moving = make(knownMotion(size));
		state.ResumeTiming();
		LinearImageRegistration registration(fixed.get(), moving.get());
		registration.setAffine(true);
		registration.compute();
		if (registration.status() != Algorithm::Success)
		{
			state.SkipWithError("registration failed");
			return;
		}
		error = cornerError(*moving->get(0));
		if (!std::isfinite(error))
		{
			state.SkipWithError("the registered placement is not finite");
			return;
		}
	}
	const double voxels = static_cast<double>(fixed->get(0)->descriptor().numberOfVoxels());
	state.counters["voxels"] = voxels;
	state.counters["voxels_per_s"] = benchmark::Counter(voxels, benchmark::Counter::kIsIterationInvariantRate);
	state.counters["corner_error_mm"] = error;
}

void BM_ImageRegistration(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	runImageRegistration(state, [n](const Eigen::Matrix4d& m) { return blobImage(n, m); });
}
BENCHMARK(BM_ImageRegistration)->Arg(32)->Arg(48)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

std::unique_ptr<SharedImageSet> imageOf(const Bench::Volume& volume, const Eigen::Matrix4d& toWorld)
{
	ImageDescriptor descriptor(PixelType::Float, volume.dims);
	descriptor.setSpacing(volume.spacing, true);
	auto memory = TypedImage<float>::create(descriptor);
	if (!memory)
		return nullptr;
	// Copied, not moved, because the same volume serves the fixed and each moving image.
	std::copy(volume.values.begin(), volume.values.end(), memory->pointer());
	auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(memory)));
	image->setMatrixToWorld(toWorld);
	auto set = std::make_unique<SharedImageSet>();
	set->add(image);
	return set;
}

// Returns the text after the first match, or an empty string when the option is absent. For --mesh
// and the argument --mesh=a.stl the text starts at position 7.
std::string option(int argc, char** argv, const std::string& name)
{
	for (int i = 1; i < argc; ++i)
		if (std::string(argv[i]).rfind(name + "=", 0) == 0)
			return std::string(argv[i]).substr(name.size() + 1);
	return {};
}

// Adds runs for the named files to those registered statically; with neither option it adds none
// and still returns true. Unusable input gives a message and false.
bool registerFiles(int argc, char** argv)
{
	std::string error;
	if (const std::string path = option(argc, argv, "--mesh"); !path.empty())
	{
		const auto bytes = Bench::readFileBytes(path, error);
		const auto surface = bytes ? Bench::readStl(*bytes, error) : std::nullopt;
		auto mesh = std::make_shared<Mesh>("file");
		// The order matters: the surface is dereferenced only once it is known to exist, and the
		// watertight test needs the geometry in place.
		if (!surface || !mesh->setGeometry(surface->vertices, surface->faces) || !mesh->isWatertight(true))
		{
			std::fprintf(stderr, "%s: %s\n", path.c_str(), surface ? "not a closed, consistently oriented surface" : error.c_str());
			return false;
		}
		const double spacing = mesh->boundsLocal().extent().maxCoeff() / 100.0;
		// The lambda shares ownership of the mesh because it runs after this function has
		// returned.
		benchmark::RegisterBenchmark("BM_MeshFile", [mesh, spacing](benchmark::State& state) {
			runMeshRegistration(state, *mesh, spacing, 300);
		})->Unit(benchmark::kMillisecond)->Iterations(1);
	}
	if (const std::string path = option(argc, argv, "--image"); !path.empty())
	{
		const auto bytes = Bench::readFileBytes(path, error);
		std::optional<Bench::Volume> volume;
		// The length check comes first so that size() - 4 cannot wrap. Other names, .nii.gz
		// included, are treated as raw.
		if (bytes && path.size() > 4 && path.substr(path.size() - 4) == ".nii")
			volume = Bench::readNifti(*bytes, error);
		else if (bytes)
		{
			Eigen::Vector3i dims = Eigen::Vector3i::Zero();
			const std::string text = option(argc, argv, "--raw-dims");
			int used = 0;
			// The %n stores the characters consumed and does not count towards the 3. The text
			// 64,64,32x also converts three numbers but consumes only 8 of 9 characters, so it is
			// refused.
			if (std::sscanf(text.c_str(), "%d,%d,%d%n", &dims.x(), &dims.y(), &dims.z(), &used) != 3 || used != static_cast<int>(text.size()))
				error = "a raw image needs --raw-dims=X,Y,Z";
			else
				volume = Bench::readRaw(*bytes, dims, option(argc, argv, "--raw-type"), error);
		}
		if (!volume)
		{
			std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
			return false;
		}
		auto shared = std::make_shared<Bench::Volume>(std::move(*volume));
		benchmark::RegisterBenchmark("BM_ImageFile", [shared](benchmark::State& state) {
			runImageRegistration(state, [&](const Eigen::Matrix4d& m) { return imageOf(*shared, m); });
		})->Unit(benchmark::kMillisecond)->Iterations(1);
	}
	return true;
}
}
}

int main(int argc, char** argv)
{
	// Must come first: it removes the library's own flags from argv, leaving this program's
	// arguments to check.
	benchmark::Initialize(&argc, argv);
	for (int i = 1; i < argc; ++i)
	{
		const std::string argument = argv[i];
		const auto known = [&](const char* name) { return argument.rfind(name, 0) == 0; };
		// The equals sign is part of each name, so a bare --mesh counts as unknown.
		if (!known("--mesh=") && !known("--image=") && !known("--raw-dims=") && !known("--raw-type="))
		{
			std::fprintf(stderr, "unknown argument %s\n", argv[i]);
			return 1;
		}
	}
	if (const std::string repeated = Kestrion::BenchFiles::repeatedOption(argc, argv, {"--mesh=", "--image=", "--raw-dims=", "--raw-type="});
		!repeated.empty())
	{
		std::fprintf(stderr, "%s\n", repeated.c_str());
		return 2;
	}
	// Without a file the runs use generated data: an empty name must not quietly ask for that.
	for (int i = 1; i < argc; ++i)
		for (const std::string option : {"--mesh", "--image"})
			if (argv[i] == option + "=")
			{
				std::fprintf(stderr, "%s names no file\n", option.c_str());
				return 2;
			}
	// Registration has to precede the run, and a file that cannot be used ends the program before
	// any benchmark starts.
	if (!Kestrion::registerFiles(argc, argv))
		return 2;
	return Kestrion::BenchFiles::runInitialized();
}
