// bench_shape: the shape model's decomposition and evaluation.
//
//     bench_shape [--model=model.kvx] [benchmark options]
//
// BM_ThinSvd/V/g/threads decomposes a 3V × g matrix of sample displacements as the generation
// does; BM_Dgesdd (built where LAPACKE is installed) runs LAPACK's dgesdd on the same matrix with
// the same thread count. BM_Evaluate/V/modes applies ten modes of a 100k-vertex mesh to the output
// collection, as one slider move does; BM_MultiplyAdd is the plain loop over the same arrays.
// --model=FILE also evaluates the first structure with modes of that shape-model file (all its
// modes at coefficient 0.5). An evaluation that fails ends its benchmark in an error and the
// program with status 1.
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "anatomy/shapemodels/LinearShapeModel.h"
#include "anatomy/shapemodels/PrincipalModes.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "bench/support/BenchFiles.h"
#include "bench/support/ScopedThreads.h"
#include "host/core/Log.h"
#include "host/lib/io/FileLoader.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/mesh/Mesh.h"

#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <cstdio>
#include <map>
#include <memory>

#ifdef KESTRION_HAVE_LAPACKE
#include <lapacke.h>
#endif

namespace Kestrion
{
namespace
{
/// Displacements of g samples of V vertices: a few smooth patterns with random weights plus noise,
/// like registrations give. One matrix per size for the whole run.
const Eigen::MatrixXd& sampleMatrix(Eigen::Index vertices, Eigen::Index samples)
{
	static std::map<std::pair<Eigen::Index, Eigen::Index>, Eigen::MatrixXd> cache;
	Eigen::MatrixXd& matrix = cache[{vertices, samples}];
	if (matrix.size() == 0)
	{
		std::srand(3);
		const Eigen::MatrixXd patterns = Eigen::MatrixXd::Random(3 * vertices, 8);
		matrix = patterns * Eigen::MatrixXd::Random(8, samples) + 0.05 * Eigen::MatrixXd::Random(3 * vertices, samples);
		LinearShapeModel::centreRows(matrix);
	}
	return matrix;
}

void BM_ThinSvd(benchmark::State& state)
{
	const Eigen::MatrixXd& input = sampleMatrix(state.range(0), state.range(1));
	const BenchFiles::ScopedThreads scoped(static_cast<int>(state.range(2)));
	Eigen::MatrixXd work;
	for (auto _ : state)
	{
		state.PauseTiming();
		work = input;
		state.ResumeTiming();
		const LinearShapeModel::ThinSvd svd = LinearShapeModel::thinSvd(work, work.cols());
		benchmark::DoNotOptimize(svd.u.data());
	}
}

#ifdef KESTRION_HAVE_LAPACKE
void BM_Dgesdd(benchmark::State& state)
{
	const Eigen::MatrixXd& input = sampleMatrix(state.range(0), state.range(1));
	const BenchFiles::ScopedThreads scoped(static_cast<int>(state.range(2)));
	const lapack_int m = static_cast<lapack_int>(input.rows()), n = static_cast<lapack_int>(input.cols());
	Eigen::MatrixXd work, u(m, n), vt(n, n);
	Eigen::VectorXd s(n);
	for (auto _ : state)
	{
		state.PauseTiming();
		work = input;
		state.ResumeTiming();
		const lapack_int info = LAPACKE_dgesdd(LAPACK_COL_MAJOR, 'S', m, n, work.data(), m, s.data(), u.data(), m, vt.data(), n);
		if (info != 0)
			state.SkipWithError("dgesdd failed");
		benchmark::DoNotOptimize(u.data());
	}
}
#endif

void decompositionArguments(benchmark::internal::Benchmark* b)
{
	for (long vertices : {10000L, 100000L})
		for (long samples : {20L, 200L})
			for (long threads : {1L, 8L})
				b->Args({vertices, samples, threads});
	b->ArgNames({"V", "g", "threads"})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_ThinSvd)->Apply(decompositionArguments);
#ifdef KESTRION_HAVE_LAPACKE
BENCHMARK(BM_Dgesdd)->Apply(decompositionArguments);
#endif

/// A model of one structure: a mesh of V scattered vertices (no faces: only vertices move) and
/// `modes` random modes.
std::unique_ptr<GenericASC> syntheticModel(Eigen::Index vertices, int modes)
{
	std::srand(11);
	auto structure = std::make_unique<GenericAnatomicalStructure>("S");
	auto mesh = std::make_unique<Mesh>("surface");
	std::vector<Eigen::Vector3d> points(static_cast<std::size_t>(vertices));
	for (Eigen::Vector3d& p : points)
		p = 50.0 * Eigen::Vector3d::Random();
	mesh->setGeometry(std::move(points), {});
	structure->meshes().set("surface", std::move(mesh));
	for (int j = 0; j < modes; ++j)
	{
		std::vector<Eigen::Vector3d> d(static_cast<std::size_t>(vertices));
		for (Eigen::Vector3d& v : d)
			v = Eigen::Vector3d::Random();
		AnatomicalStructureDeformation mode(ScaledIso3::identity());
		mode.meshDeformations()["surface"] = AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), std::move(d));
		structure->deformations()[LinearShapeModel::modeKey(j)].set(std::move(mode));
	}
	auto model = std::make_unique<GenericASC>();
	model->addAnatomicalStructure(std::move(structure));
	model->setFocus(0);
	return model;
}

void evaluate(benchmark::State& state, GenericASC& model)
{
	EvaluateLinearShapeModel evaluation(model, nullptr);
	const int modes = LinearShapeModel::modeCount(model.anatomicalStructure(model.focus()));
	std::vector<double> coefficients(static_cast<std::size_t>(modes), 0.5);
	for (auto _ : state)
	{
		// A new value each time, as a slider gives.
		coefficients[0] = -coefficients[0];
		evaluation.p_coefficients = coefficients;
		evaluation.compute();
		// A failed evaluation is quick and no figure of one.
		if (evaluation.status() != Algorithm::Success)
		{
			state.SkipWithError("the shape model could not be evaluated");
			break;
		}
	}
	state.counters["modes"] = modes;
}

void BM_Evaluate(benchmark::State& state)
{
	const auto model = syntheticModel(state.range(0), static_cast<int>(state.range(1)));
	evaluate(state, *model);
}
BENCHMARK(BM_Evaluate)->Args({100000, 10})->ArgNames({"V", "modes"})->Unit(benchmark::kMillisecond);

void BM_MultiplyAdd(benchmark::State& state)
{
	const auto model = syntheticModel(state.range(0), static_cast<int>(state.range(1)));
	const AnatomicalStructure& structure = model->anatomicalStructure(0);
	const std::vector<Eigen::Vector3d>& base = structure.meshes().at("surface").value()->vertices();
	std::vector<const std::vector<Eigen::Vector3d>*> modes;
	for (int j = 0; j < state.range(1); ++j)
		modes.push_back(&*structure.deformations().at(LinearShapeModel::modeKey(j)).value().meshDeformations().at("surface").nonlinearPart());
	std::vector<Eigen::Vector3d> out(base.size());
	double c = 0.5;
	for (auto _ : state)
	{
		c = -c;
		for (std::size_t k = 0; k < base.size(); ++k)
		{
			Eigen::Vector3d sum = base[k];
			for (const auto* mode : modes)
				sum += c * (*mode)[k];
			out[k] = sum;
		}
		benchmark::DoNotOptimize(out.data());
	}
}
BENCHMARK(BM_MultiplyAdd)->Args({100000, 10})->ArgNames({"V", "modes"})->Unit(benchmark::kMillisecond);
}
}

int main(int argc, char** argv)
{
	using namespace Kestrion;
	Log::g_globalLevel = Log::Error;
	AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
	AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
	KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
	BenchFiles::Arguments arguments = BenchFiles::takeOption(argc, argv, "--model=");
	if (const std::string repeated = BenchFiles::repeatedValue(arguments.values, "--model"); !repeated.empty())
	{
		std::fprintf(stderr, "%s\n", repeated.c_str());
		return 2;
	}
	for (const std::string& path : arguments.values)
	{
		std::optional<OwningDataList> loaded = IO::FileLoader(path).load();
		std::shared_ptr<GenericASC> model(loaded ? loaded->extractFirst<GenericASC>().release() : nullptr);
		if (!model || !LinearShapeModel::isShapeModel(*model))
		{
			std::fprintf(stderr, "%s holds no shape model\n", path.c_str());
			return 2;
		}
		for (int i = 0; i < model->numAnatomicalStructures(); ++i)
			if (LinearShapeModel::modeCount(model->anatomicalStructure(i)) > 0)
			{
				model->setFocus(i);
				break;
			}
		benchmark::RegisterBenchmark(("BM_Evaluate/" + path).c_str(), [model](benchmark::State& state) { evaluate(state, *model); })
			->Unit(benchmark::kMillisecond);
	}
	return BenchFiles::runBenchmarks(std::move(arguments.rest));
}
