// The collection visualisers at scale: 50 structures of 20 keypoints, 2 meshes of 20k triangles,
// 5 planes, 2 splines and a 64³ image, styled by the default sheets plus 50 rules. Each goal is
// measured against its reference in the same run: `updateAll` against the same style
// resolutions alone, a frame against a plain loop drawing the same buffers. On a shared machine
// compare them with --benchmark_enable_random_interleaving=true and repetitions: run one after
// the other, the two frames see different loads.
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/visualisers/ASCVisualiser.h"
#include "anatomy/display/visualisers/ElementStyle.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/gl/Context.h"
#include "host/gl/Framebuffer.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/display/MeshGl.h"
#include "host/lib/display/MeshPlaneContour.h"

#include "bench/display/BenchCollection.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace Kestrion;

namespace
{
struct Scene
{
	GenericASC collection;
	std::unique_ptr<ASCVisualiser> visualiser;

	explicit Scene(int structures = 50)
	{
		fillBenchCollection(collection, structures);
		visualiser = std::make_unique<ASCVisualiser>(collection);
		for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
			visualiser->onAdd(&collection.anatomicalStructure(i));
	}
};

Scene& scene()
{
	static Scene* shared = new Scene;
	return *shared;
}

/// Every style resolution an `updateAll` makes (images included), without applying any.
void resolveAll(GenericASC& collection, ASCVisualiser& visualiser)
{
	using AnatomyPlugin::ContentType;
	DataComponentList& components = collection.components();
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
	{
		AnatomicalStructure& s = collection.anatomicalStructure(i);
		const std::set<std::string> classes = visualiser.pseudoClasses(s);
		for (auto& [key, entry] : s.meshes().entries)
			for (int twice = 0; twice < 2; ++twice)
				benchmark::DoNotOptimize(ElementStyle::resolve(components, s, ContentType::Meshes, key, entry.attributes(), classes));
		for (auto& [key, entry] : s.keypoints().entries)
			benchmark::DoNotOptimize(ElementStyle::resolve(components, s, ContentType::Keypoints, key, entry.attributes(), classes));
		for (auto& [key, entry] : s.planes().entries)
			for (int twice = 0; twice < 2; ++twice)
				benchmark::DoNotOptimize(ElementStyle::resolve(components, s, ContentType::Planes, key, entry.attributes(), classes));
		for (auto& [key, entry] : s.splines().entries)
			for (int twice = 0; twice < 2; ++twice)
				benchmark::DoNotOptimize(ElementStyle::resolve(components, s, ContentType::Splines, key, entry.attributes(), classes));
		for (auto& [key, entry] : s.images().entries)
			benchmark::DoNotOptimize(ElementStyle::resolve(components, s, ContentType::Images, key, entry.attributes(), classes));
	}
}
}

static void BM_UpdateAll(benchmark::State& state)
{
	Scene& s = scene();
	for (auto _ : state)
		s.visualiser->updateAll();
}
BENCHMARK(BM_UpdateAll)->Unit(benchmark::kMillisecond);

static void BM_UpdateAllStyleResolutionsAlone(benchmark::State& state)
{
	Scene& s = scene();
	for (auto _ : state)
		resolveAll(s.collection, *s.visualiser);
}
BENCHMARK(BM_UpdateAllStyleResolutionsAlone)->Unit(benchmark::kMillisecond);

static void BM_KeypointMoveToRestyledObject(benchmark::State& state)
{
	Scene& s = scene();
	auto& entry = s.collection.anatomicalStructure(7).keypoints().at("k3");
	double x = 0.0;
	for (auto _ : state)
		entry.set(Eigen::Vector3d(x += 0.25, 1, 2));
}
BENCHMARK(BM_KeypointMoveToRestyledObject)->Unit(benchmark::kMicrosecond);

static void BM_ContourOf100kTrianglesPerSlice(benchmark::State& state)
{
	const std::unique_ptr<Mesh> mesh = sphere(100000, Eigen::Vector3d::Zero(), 50.0);
	double z = -40.0;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(meshPlaneContour(*mesh, Eigen::Matrix4d::Identity(), Eigen::Vector4d(0, 0, 1, -z)));
		z = z > 40.0 ? -40.0 : z + 0.7;
	}
	state.counters["triangles"] = static_cast<double>(mesh->numberOfFaces());
}
BENCHMARK(BM_ContourOf100kTrianglesPerSlice)->Unit(benchmark::kMillisecond);

namespace
{
struct FrameScene
{
	Scene data{8};
	GlVolumeView view;
	FrameScene()
	{
		view.setSize(1024, 768);
		view.setCamera(Eigen::Vector3d(0, 0, 140), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(), 400.0, 800.0);
		data.visualiser->views().insert(&view);
		data.visualiser->addToViews(data.visualiser->views());
		data.visualiser->updateAll();
	}
};
}

static void BM_Frame1024x768(benchmark::State& state)
{
	if (!GL::Context::makeCurrent())
	{
		state.SkipWithError("no headless GL context");
		return;
	}
	static FrameScene* frame = new FrameScene;
	for (auto _ : state)
		benchmark::DoNotOptimize(frame->view.render());
}
BENCHMARK(BM_Frame1024x768)->Unit(benchmark::kMillisecond);

static void BM_Frame1024x768PlainLoop(benchmark::State& state)
{
	// The meshes' buffers drawn by a bare loop into the same frame buffer size: what the view
	// adds on top of it is the objects' own work.
	if (!GL::Context::makeCurrent())
	{
		state.SkipWithError("no headless GL context");
		return;
	}
	static FrameScene* frame = new FrameScene;
	std::vector<std::unique_ptr<MeshGl>> meshes;
	for (int i = 0; i < frame->data.collection.numAnatomicalStructures(); ++i)
		for (auto& [key, entry] : frame->data.collection.anatomicalStructure(i).meshes().entries)
			meshes.push_back(std::make_unique<MeshGl>(*entry.value()));
	GL::Framebuffer target(1024, 768);
	const GL::ViewState view = frame->view.viewState();
	DisplayPrograms::Material material;
	const auto drawFrame = [&] {
		target.bind();
		target.clear(0, 0, 0, 1);
		for (auto& mesh : meshes)
			DisplayPrograms::drawSurface(view, DisplayPrograms::DrawSettings(), mesh->triangles(MeshGl::Colors::None), material, material, true);
		GL::Framebuffer::unbind();
		return target.readPixels();
	};
	// The buffers go up on the first draw; the view's frames find theirs uploaded already.
	drawFrame();
	for (auto _ : state)
		benchmark::DoNotOptimize(drawFrame());
}
BENCHMARK(BM_Frame1024x768PlainLoop)->Unit(benchmark::kMillisecond);
