// Time of one image-based refinement of a structure, per similarity measure.
//
//   bench_refine [benchmark flags] [--image=volume.nii]
//
// The structure is a ball of a sixth of the volume's smallest extent at its centre; the moving
// image is the volume placed 2.7 mm away, the moving structure with it. Without a file the
// volume is 64³ generated blobs with a bright ball around the structure. Each run starts from
// empty caches (crops and descriptors are part of the time); "error_mm" is the largest distance
// of the refined keypoints from the truth.
#include "MeshRegFiles.h"
#include "anatomy/registration/ASImageBasedRefine.h"
#include "bench/support/BenchFiles.h"
#include "bench/support/Worst.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "tests/support/RegistrationShapes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace Kestrion
{
namespace
{
using AnatomicalStructureRegistrations::ASImageBasedRefine;

const Eigen::Vector3d shift(2.0, -1.5, 1.0);

std::unique_ptr<SharedImageSet> generated()
{
	const int n = 64;
	std::unique_ptr<SharedImageSet> images = RegistrationShapes::blobImage(n);
	float* values = static_cast<float*>(images->get(0)->mem()->data());
	const double h = (n - 1) / 2.0, radius = n / 6.0;
	for (int z = 0; z < n; ++z)
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
				values[(z * n + y) * n + x] += static_cast<float>(80.0 / (1.0 + std::exp(Eigen::Vector3d(x - h, y - h, z - h).norm() - radius)));
	images->get(0)->setDirtyMem();
	return images;
}

std::unique_ptr<SharedImageSet> imageOf(const Bench::Volume& volume)
{
	ImageDescriptor descriptor(PixelType::Float, volume.dims);
	descriptor.setSpacing(volume.spacing, true);
	auto memory = TypedImage<float>::create(descriptor);
	if (!memory)
		return nullptr;
	std::copy(volume.values.begin(), volume.values.end(), memory->pointer());
	auto set = std::make_unique<SharedImageSet>();
	set->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(memory))));
	return set;
}

std::unique_ptr<GenericAnatomicalStructure> ball(double radius, const Eigen::Vector3d& centre)
{
	auto s = std::make_unique<GenericAnatomicalStructure>("ball");
	s->meshes()["surface"].set(RegistrationShapes::icosphere(radius, 4, centre));
	for (int axis = 0; axis < 3; ++axis)
		s->keypoints()["k" + std::to_string(axis)].set(Eigen::Vector3d(centre + radius * Eigen::Vector3d::Unit(axis)));
	return s;
}

void runRefinement(benchmark::State& state, const SharedImageSet& images)
{
	const SharedImage& image = *images.get(0);
	const double radius = image.descriptor().dimensions().cast<double>().cwiseProduct(image.descriptor().spacing()).minCoeff() / 6.0;
	std::unique_ptr<SharedImageSet> fixedImage = images.clone();
	std::unique_ptr<SharedImageSet> movingImage = images.clone();
	Eigen::Matrix4d placed = movingImage->matrixToWorld();
	placed.block<3, 1>(0, 3) -= shift;
	movingImage->setMatrixToWorld(placed);
	ASImageBasedRefine refine(*fixedImage, *movingImage);
	refine.similarityMeasure = static_cast<ASImageBasedRefine::AlignmentMethod>(state.range(0));
	double error = 0.0;
	for (auto _ : state)
	{
		state.PauseTiming();
		auto fixed = ball(radius, Eigen::Vector3d::Zero());
		auto moving = ball(radius, -shift);
		state.ResumeTiming();
		const std::optional<AnatomicalStructureDeformation> result = refine.computeRegistration({*fixed, *moving, false, nullptr});
		if (!result)
		{
			state.SkipWithError("the refinement found nothing");
			return;
		}
		error = 0.0;
		for (const auto& [key, pair] : result->keypointDeformations())
			error = BenchFiles::worse(error, (result->linearPart() * (pair.first + pair.second) - (pair.first + shift)).norm());
		if (!std::isfinite(error))
		{
			state.SkipWithError("the refined keypoints are not finite");
			return;
		}
	}
	state.counters["error_mm"] = error;
}

void BM_Refinement(benchmark::State& state)
{
	static const std::unique_ptr<SharedImageSet> images = generated();
	runRefinement(state, *images);
}
BENCHMARK(BM_Refinement)->ArgName("method")->Arg(ASImageBasedRefine::DISA)->Arg(ASImageBasedRefine::LNCC)->Arg(ASImageBasedRefine::NCC)
	->Unit(benchmark::kMillisecond)->Iterations(1);

bool registerFile(const std::string& path)
{
	std::string error;
	const auto bytes = Bench::readFileBytes(path, error);
	const std::optional<Bench::Volume> volume = bytes ? Bench::readNifti(*bytes, error) : std::nullopt;
	std::shared_ptr<SharedImageSet> images = volume ? std::shared_ptr<SharedImageSet>(imageOf(*volume)) : nullptr;
	if (!images)
	{
		std::fprintf(stderr, "%s: %s\n", path.c_str(), volume ? "out of memory" : error.c_str());
		return false;
	}
	// Named after the file, so that the figures of several files tell which is which.
	benchmark::RegisterBenchmark(("BM_RefinementFile/" + path).c_str(), [images](benchmark::State& state) { runRefinement(state, *images); })
		->ArgName("method")
		->Arg(ASImageBasedRefine::DISA)
		->Arg(ASImageBasedRefine::LNCC)
		->Unit(benchmark::kMillisecond)
		->Iterations(1);
	return true;
}
}
}

int main(int argc, char** argv)
{
	Kestrion::BenchFiles::Arguments arguments = Kestrion::BenchFiles::takeOption(argc, argv, "--image=");
	// An empty name (a variable that was not set) names no file, which is said as such.
	for (const std::string& path : arguments.values)
		if (path.empty())
		{
			std::fprintf(stderr, "--image names no file\n");
			return 2;
		}
	if (const std::string repeated = Kestrion::BenchFiles::repeatedValue(arguments.values, "--image"); !repeated.empty())
	{
		std::fprintf(stderr, "%s\n", repeated.c_str());
		return 2;
	}
	for (const std::string& path : arguments.values)
		if (!Kestrion::registerFile(path))
			return 2;
	return Kestrion::BenchFiles::runBenchmarks(arguments.rest);
}
