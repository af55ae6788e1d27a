// The collection visualisers at scale: 50 structures of 20 keypoints, 2 meshes of 20k triangles,
// 5 planes, 2 splines and a 64³ image, styled by the default sheets plus 50 rules. Each goal is
// measured against its reference in the same run: `updateAll` against the same style
// resolutions alone, a frame against a plain loop drawing the same buffers. On a shared machine
// compare them with --benchmark_enable_random_interleaving=true and repetitions: run one after
// the other, the two frames see different loads. The program ends with each goal's ratio.
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/visualisers/ASCVisualiser.h"
#include "anatomy/display/visualisers/ElementStyle.h"
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/gl/Context.h"
#include "host/gl/Framebuffer.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/GlMesh.h"
#include "host/lib/display/GlPoint.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/display/GlSpline.h"
#include "host/lib/display/MeshGl.h"
#include "host/lib/display/MeshPlaneContour.h"
#include "host/lib/io/FileLoader.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/StlFile.h"
#include "host/lib/mesh/Spline.h"

#include <epoxy/gl.h>

#include "bench/display/BenchCollection.h"
#include "bench/support/BenchFiles.h"
#include "bench/support/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
	state.counters["passes/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UpdateAll)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_UpdateAllStyleResolutionsAlone(benchmark::State& state)
{
	Scene& s = scene();
	for (auto _ : state)
		resolveAll(s.collection, *s.visualiser);
	state.counters["passes/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UpdateAllStyleResolutionsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_KeypointMoveToRestyledObject(benchmark::State& state)
{
	Scene& s = scene();
	auto& entry = s.collection.anatomicalStructure(7).keypoints().at("k3");
	double x = 0.0;
	for (auto _ : state)
		entry.set(Eigen::Vector3d(x += 0.25, 1, 2));
}
BENCHMARK(BM_KeypointMoveToRestyledObject)->Unit(benchmark::kMicrosecond);

static void contourPerSlice(benchmark::State& state, const Mesh& mesh)
{
	const Geometry::AlignedBox box = mesh.bounds();
	// The middle four fifths: the caps' slices meet few triangles.
	const double extent = box.max().z() - box.min().z();
	const double low = box.min().z() + 0.1 * extent, high = box.max().z() - 0.1 * extent;
	const double step = std::max((high - low) / 114.0, 1e-6);
	double z = low;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(meshPlaneContour(mesh, Eigen::Matrix4d::Identity(), Eigen::Vector4d(0, 0, 1, -z)));
		z = z + step > high ? low : z + step;
	}
	state.counters["triangles"] = static_cast<double>(mesh.numberOfFaces());
}

static void BM_ContourOf100kTrianglesPerSlice(benchmark::State& state)
{
	static const std::unique_ptr<Mesh> mesh = sphere(100000, Eigen::Vector3d::Zero(), 50.0);
	contourPerSlice(state, *mesh);
}
BENCHMARK(BM_ContourOf100kTrianglesPerSlice)->Unit(benchmark::kMillisecond);

namespace
{
/// The view's frame as a bare loop: every visible object's buffers filled once, drawn in the
/// view's order with the state the view sets, and no per-object work. It must give the view's
/// pixels; an object kind it cannot draw makes it refuse, so it never measures less than the
/// view draws.
struct PlainFrame
{
	std::vector<std::unique_ptr<MeshGl>> meshes;
	std::vector<std::unique_ptr<GL::VertexArray>> buffers;
	std::vector<std::function<void(const GL::ViewState&)>> draws;
	std::string refusal;

	GL::VertexArray& buffer(const std::vector<Eigen::Vector3d>& points)
	{
		std::vector<float> values;
		for (const Eigen::Vector3d& p : points)
			values.insert(values.end(), {float(p.x()), float(p.y()), float(p.z())});
		buffers.push_back(std::make_unique<GL::VertexArray>());
		buffers.back()->setAttribute(DisplayPrograms::PositionAttribute, values, 3);
		return *buffers.back();
	}

	static DisplayPrograms::DrawSettings placed(const GlAnnotation& object)
	{
		DisplayPrograms::DrawSettings settings;
		settings.model = object.matrix();
		settings.color = Eigen::Vector4f(float(object.color().x()), float(object.color().y()), float(object.color().z()), float(object.alpha()));
		return settings;
	}

	explicit PlainFrame(const GlView& view)
	{
		using namespace DisplayPrograms;
		for (GlObject* object : view.objects())
		{
			if (!object->visible() || (object->typeName() == "GlMeshOutline" && !object->alwaysVisible()))
				continue;
			if (auto* annotation = dynamic_cast<GlAnnotation*>(object); annotation && annotation->labelVisible())
				refusal = "a visible label";
			if (auto* mesh = dynamic_cast<GlMesh*>(object))
			{
				if (mesh->renderMode3d() != GlMesh::Surface || mesh->materialMode() != GlMesh::Uniform || mesh->alpha() < 1.0)
					refusal = "a mesh drawn other than as an opaque uniform surface";
				meshes.push_back(std::make_unique<MeshGl>(*mesh->mesh()));
				MeshGl* gl = meshes.back().get();
				DrawSettings settings;
				settings.model = mesh->mesh()->matrixToWorld();
				draws.push_back([gl, settings, front = mesh->frontMaterial(), back = mesh->backMaterial()](const GL::ViewState& v) {
					drawSurface(v, settings, gl->triangles(MeshGl::Colors::None), front, back, true);
				});
			}
			else if (auto* point = dynamic_cast<GlPoint*>(object))
			{
				const GL::VertexArray& dot = buffer(point->points());
				const PointShape shape = point->showAsCrossHair() ? PointShape::CrossHair : PointShape::Dot;
				draws.push_back([&dot, settings = placed(*point), size = point->dotSize(), shape](const GL::ViewState& v) {
					drawPoints(v, settings, dot, size, shape);
				});
			}
			else if (auto* spline = dynamic_cast<GlSpline*>(object))
			{
				if (spline->renderMode() != GlSpline::Line || spline->spline()->isClosed() || spline->highlighted())
					refusal = "a spline drawn other than as an open line";
				const GL::VertexArray& curve = buffer(spline->spline()->sample(GlSpline::samplesPerSegment));
				const GL::VertexArray& dots = buffer(spline->points());
				draws.push_back([&curve, &dots, settings = placed(*spline), width = spline->lineWidth(),
									size = spline->pointSize()](const GL::ViewState& v) {
					drawLines(v, settings, curve, GL::VertexArray::Primitive::LineStrip, width);
					drawPoints(v, settings, dots, size);
				});
			}
			else
				refusal = "a visible " + object->typeName();
		}
	}

	void draw(const GL::ViewState& view) const
	{
		// The state `GlView::draw` sets for its objects.
		glDisable(GL_CULL_FACE);
		glDisable(GL_STENCIL_TEST);
		glEnable(GL_BLEND);
		glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
		glEnable(GL_DEPTH_TEST);
		glDepthFunc(GL_LEQUAL);
		for (const auto& draw : draws)
			draw(view);
		glDisable(GL_DEPTH_TEST);
		glDisable(GL_BLEND);
	}
};

/// A collection shown in a 1024×768 3D view, and the plain loop of the same picture once asked for.
struct FrameScene
{
	std::unique_ptr<GenericASC> collection;
	std::unique_ptr<ASCVisualiser> visualiser;
	GlVolumeView view;
	std::unique_ptr<PlainFrame> plain;

	/// The built-in scene: 8 of the benchmark structures, seen from the side.
	FrameScene()
		: collection(std::make_unique<GenericASC>())
	{
		fillBenchCollection(*collection, 8);
		show(Eigen::Vector3d(0, 0, 140), 400.0, 800.0);
	}

	/// A collection read from a file, seen from the side, its bounds filling the view.
	explicit FrameScene(std::unique_ptr<GenericASC> loaded)
		: collection(std::move(loaded))
	{
		const Geometry::AlignedBox box = collection->bounds();
		const double size = box.isEmpty() ? 100.0 : std::max(box.extent().maxCoeff(), 1.0);
		show(box.isEmpty() ? Eigen::Vector3d::Zero() : box.center(), 1.2 * size, 4.0 * size);
	}

	void show(const Eigen::Vector3d& centre, double height, double depth)
	{
		visualiser = std::make_unique<ASCVisualiser>(*collection);
		for (int i = 0; i < collection->numAnatomicalStructures(); ++i)
			visualiser->onAdd(&collection->anatomicalStructure(i));
		view.setSize(1024, 768);
		view.setCamera(centre, Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(), height, depth);
		visualiser->views().insert(&view);
		visualiser->addToViews(visualiser->views());
		visualiser->updateAll();
	}
};

FrameScene& frameScene()
{
	static FrameScene* shared = new FrameScene;
	return *shared;
}
}

static void frame1024x768(benchmark::State& state, FrameScene& frame)
{
	if (!GL::Context::makeCurrent())
	{
		state.SkipWithError("no headless GL context");
		return;
	}
	// The first frame uploads the buffers and compiles the driver's shader variants.
	frame.view.render();
	for (auto _ : state)
		benchmark::DoNotOptimize(frame.view.render());
	state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}


static void frame1024x768PlainLoop(benchmark::State& state, FrameScene& frame)
{
	if (!GL::Context::makeCurrent())
	{
		state.SkipWithError("no headless GL context");
		return;
	}
	if (!frame.plain)
		frame.plain = std::make_unique<PlainFrame>(frame.view);
	const PlainFrame* plain = frame.plain.get();
	if (!plain->refusal.empty())
	{
		state.SkipWithError(("the plain loop cannot draw " + plain->refusal).c_str());
		return;
	}
	GL::Framebuffer target(1024, 768);
	const GL::ViewState view = frame.view.viewState();
	const auto drawFrame = [&] {
		target.bind();
		target.clear(0, 0, 0, 1);
		plain->draw(view);
		GL::Framebuffer::unbind();
		return target.readPixels();
	};
	// Buffers go up on the first draw, as the view's frames find theirs uploaded already; the
	// first frame is also the proof that the loop draws what the view draws.
	if (drawFrame() != frame.view.render())
	{
		state.SkipWithError("the plain loop draws another picture than the view");
		return;
	}
	state.counters["draws"] = static_cast<double>(plain->draws.size());
	for (auto _ : state)
		benchmark::DoNotOptimize(drawFrame());
	state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// Real time: the driver rasterises on threads of its own.
static void BM_Frame1024x768(benchmark::State& state)
{
	frame1024x768(state, frameScene());
}
BENCHMARK(BM_Frame1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Frame1024x768PlainLoop(benchmark::State& state)
{
	frame1024x768PlainLoop(state, frameScene());
}
BENCHMARK(BM_Frame1024x768PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// Input from files as well: --collection=<native file> draws its first collection in both
// frames, --mesh=<STL file> sweeps contours through the mesh. Each goal ends the output as a
// ratio of medians (with repetitions) from the same run.
int main(int argc, char** argv)
{
	AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
	AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
	KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
	BenchFiles::Arguments collections = BenchFiles::takeOption(argc, argv, "--collection=");
	BenchFiles::Arguments meshes = BenchFiles::takeOption(static_cast<int>(collections.rest.size()), collections.rest.data(), "--mesh=");
	for (const auto& [values, option] : {std::pair(&collections.values, "--collection"), std::pair(&meshes.values, "--mesh")})
		if (const std::string repeated = BenchFiles::repeatedValue(*values, option); !repeated.empty())
		{
			std::fprintf(stderr, "%s\n", repeated.c_str());
			return 2;
		}
	for (const std::string& path : collections.values)
	{
		std::optional<OwningDataList> loaded = IO::FileLoader(path).load();
		std::unique_ptr<GenericASC> collection = loaded ? loaded->extractFirst<GenericASC>() : nullptr;
		if (!collection)
		{
			std::fprintf(stderr, "%s holds no collection\n", path.c_str());
			return 2;
		}
		// Deliberately kept to the end of the process, as the built-in scene: GL objects must not
		// go after the context.
		FrameScene* scene = new FrameScene(std::move(collection));
		benchmark::RegisterBenchmark(("BM_Frame1024x768/" + path).c_str(), [scene](benchmark::State& state) { frame1024x768(state, *scene); })
			->Unit(benchmark::kMillisecond)
			->UseRealTime();
		benchmark::RegisterBenchmark(("BM_Frame1024x768PlainLoop/" + path).c_str(),
			[scene](benchmark::State& state) { frame1024x768PlainLoop(state, *scene); })
			->Unit(benchmark::kMillisecond)
			->UseRealTime();
	}
	for (const std::string& path : meshes.values)
	{
		std::shared_ptr<Mesh> mesh(StlFile::read(path));
		if (!mesh || mesh->numberOfFaces() == 0)
		{
			std::fprintf(stderr, "%s holds no mesh\n", path.c_str());
			return 2;
		}
		benchmark::RegisterBenchmark(("BM_ContourPerSlice/" + path).c_str(), [mesh](benchmark::State& state) { contourPerSlice(state, *mesh); })
			->Unit(benchmark::kMillisecond);
	}
	BenchFiles::RatioReporter reporter({{"updateAll / its style resolutions", "BM_UpdateAllStyleResolutionsAlone/real_time",
											"BM_UpdateAll/real_time", "passes/s"}},
		{{"BM_Frame1024x768PlainLoop", "BM_Frame1024x768", "frames/s"}});
	return BenchFiles::runBenchmarks(std::move(meshes.rest), &reporter);
}
