// Label maps to meshes and back.
//
//   bench_processing [--labels=atlas.nii] [benchmark options]
//
// Label map → meshes: the host's marching cubes over all labels in one pass, at 1 and 8
// threads, beside VTK's discrete flying edges on the same map where VTK is installed; the
// triangle counts of both are printed side by side. Without a file a 181 × 217 × 181 map of 116
// touching labels (cells of random seeds inside an ellipsoid) is generated.
//
// Collection → label map, on the same map: its labels turned into a collection of closed meshes
// by the module's own conversion, then painted back onto the map's grid at 1 and 8 threads, next
// to VTK's polydata-to-image-stencil painting the same meshes on the same grid (one mesh after
// the other, as a VTK program does). After the runs the painting is checked against the
// voxel-by-voxel inside test of every mesh (the last one wins): the Dice coefficient of every
// label must be 1, or the program ends with status 1.
//
// Also 10 and 50 closed structures painted into a 512² × 400 label map, each rasterised and
// painted within its own box. "wrong_labels" counts, among 10 000 random voxels, those whose
// label differs from a brute-force inside test of every mesh (the last one wins): painting
// within the boxes must give the result of painting everywhere, so it must be 0 (any other count
// ends the benchmark in an error).
#include "LabelMeshBench.h"

#ifdef KESTRION_BENCH_VTK
#include "VtkFlyingEdges.h"
#include "VtkStencil.h"
#endif

#include "anatomy/processing/ConvertToMultiLabelMap.h"
#include "anatomy/processing/GenericASCFromMultiLabelMap.h"
#include "host/lib/image/LabelDataComponent.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "bench/support/ScopedThreads.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/io/NiftiFile.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/MeshSignedDistance.h"
#include "host/seg/LabelToMeshAlgorithm.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>

namespace Kestrion::Bench
{
namespace
{
struct LabelScene
{
	std::unique_ptr<SharedImageSet> map;
	std::vector<unsigned char> voxels;
	int labels = 0;
	std::map<std::string, std::int64_t> triangles;
};

LabelScene& labelScene()
{
	static LabelScene scene;
	return scene;
}

std::unique_ptr<SharedImageSet> mapOf(const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing, const std::vector<unsigned char>& voxels)
{
	ImageDescriptor d(PixelType::UnsignedByte, dims, 1);
	d.setSpacing(spacing, true);
	auto image = std::make_shared<SharedImage>(d);
	auto& memory = dynamic_cast<TypedImage<unsigned char>&>(*image->mem());
	std::copy(voxels.begin(), voxels.end(), memory.pointer());
	auto set = std::make_unique<SharedImageSet>();
	set->setModality(Data::LabelMapModality);
	set->add(image);
	return set;
}

/// 116 cells of random seeds filling an ellipsoid, touching each other, in a 181 × 217 × 181 grid.
std::vector<unsigned char> generatedLabels(const Eigen::Vector3i& dims, int cells)
{
	const Eigen::Vector3d centre = (dims.cast<double>() - Eigen::Vector3d::Ones()) / 2, radii(72, 90, 76);
	std::mt19937 random(116);
	std::uniform_real_distribution<double> unit(-1, 1);
	std::vector<Eigen::Vector3d> seeds;
	while (static_cast<int>(seeds.size()) < cells)
	{
		const Eigen::Vector3d p(unit(random), unit(random), unit(random));
		if (p.squaredNorm() <= 1)
			seeds.push_back(centre + p.cwiseProduct(radii));
	}
	std::vector<unsigned char> voxels(static_cast<std::size_t>(dims.prod()), 0);
#pragma omp parallel for schedule(dynamic, 1)
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
			{
				const Eigen::Vector3d p(x, y, z);
				if ((p - centre).cwiseQuotient(radii).squaredNorm() > 1)
					continue;
				int nearest = 0;
				for (int s = 1; s < cells; ++s)
					if ((seeds[static_cast<std::size_t>(s)] - p).squaredNorm() < (seeds[static_cast<std::size_t>(nearest)] - p).squaredNorm())
						nearest = s;
				voxels[(static_cast<std::size_t>(z) * dims.y() + y) * dims.x() + x] = static_cast<unsigned char>(nearest + 1);
			}
	return voxels;
}

/// The first frame of a NIfTI file as unsigned 8-bit labels; empty with the reason printed when
/// it has several channels or values outside 0..255.
std::unique_ptr<SharedImageSet> readLabels(const std::string& path)
{
	const std::unique_ptr<SharedImageSet> file = NiftiFile::read(path);
	if (!file)
		return nullptr;
	const SharedImage& frame = *file->get(0);
	if (frame.descriptor().channels() != 1)
	{
		std::fprintf(stderr, "%s: a label map has one channel\n", path.c_str());
		return nullptr;
	}
	std::vector<unsigned char> voxels(frame.descriptor().numberOfVoxels());
	bool fits = true;
	const MemImage& memory = *frame.mem();
	Utils::visitElementType(memory.pixelType(), [&](auto* t) {
		using T = std::remove_cv_t<std::remove_pointer_t<decltype(t)>>;
		const T* values = static_cast<const T*>(memory.data());
		for (std::size_t i = 0; fits && i < voxels.size(); ++i)
		{
			const double v = frame.descriptor().storageToOriginal(double(values[i]));
			// Cast only what fits: NaN or a value past a byte has no defined conversion.
			fits = v >= 0 && v <= 255 && v == std::floor(v);
			if (fits)
				voxels[i] = static_cast<unsigned char>(v);
		}
	});
	if (!fits)
	{
		std::fprintf(stderr, "%s: labels must be whole numbers from 0 to 255\n", path.c_str());
		return nullptr;
	}
	// Background alone gives no mesh to time and nothing to paint.
	if (std::none_of(voxels.begin(), voxels.end(), [](unsigned char v) { return v != 0; }))
	{
		std::fprintf(stderr, "%s: holds no label, every voxel is 0\n", path.c_str());
		return nullptr;
	}
	auto set = mapOf(frame.descriptor().dimensions(), frame.descriptor().spacing(), voxels);
	set->get(0)->setMatrixToWorld(frame.matrixToWorld());
	return set;
}

void hostLabelMeshes(benchmark::State& state, int threads)
{
	LabelScene& s = labelScene();
	const BenchFiles::ScopedThreads scoped(threads);
	std::int64_t triangles = 0;
	for (auto _ : state)
	{
		LabelToMeshAlgorithm surfaces(s.map.get(), nullptr);
		surfaces.multiLabel.setValue(true);
		surfaces.compute();
		if (surfaces.status() != Algorithm::Success)
			state.SkipWithError("the surfaces failed");
		triangles = 0;
		for (const auto& mesh : surfaces.takeOutput().extractAllOf<Mesh>())
			triangles += mesh->numberOfFaces();
	}
	s.triangles["host"] = triangles;
	state.counters["triangles"] = static_cast<double>(triangles);
}

#ifdef KESTRION_BENCH_VTK
void vtkLabelMeshes(benchmark::State& state, int threads)
{
	LabelScene& s = labelScene();
	std::int64_t triangles = 0;
	const Eigen::Vector3d spacing = s.map->get(0)->descriptor().spacing();
	for (auto _ : state)
		triangles = vtkDiscreteFlyingEdges(s.voxels, s.map->get(0)->descriptor().dimensions(), spacing, s.labels, threads);
	s.triangles["vtk"] = triangles;
	state.counters["triangles"] = static_cast<double>(triangles);
}
#endif

/// A closed, outward ellipsoid of the given radii around `centre`.
std::unique_ptr<Mesh> ellipsoid(const Eigen::Vector3d& centre, const Eigen::Vector3d& radii, int rings = 24, int segments = 48)
{
	std::vector<Eigen::Vector3d> v{centre - Eigen::Vector3d(0, 0, radii.z())};
	for (int i = 1; i < rings; ++i)
		for (int j = 0; j < segments; ++j)
		{
			const double u = M_PI * i / rings, w = 2 * M_PI * j / segments;
			v.push_back(centre + Eigen::Vector3d(std::sin(u) * std::cos(w), std::sin(u) * std::sin(w), -std::cos(u)).cwiseProduct(radii));
		}
	v.push_back(centre + Eigen::Vector3d(0, 0, radii.z()));
	const auto at = [&](int ring, int j) { return static_cast<Mesh::Index>(1 + (ring - 1) * segments + (j % segments)); };
	const auto top = static_cast<Mesh::Index>(v.size() - 1);
	std::vector<Mesh::Face> f;
	for (int j = 0; j < segments; ++j)
	{
		f.push_back({0, at(1, j + 1), at(1, j)});
		for (int ring = 1; ring + 1 < rings; ++ring)
		{
			f.push_back({at(ring, j), at(ring, j + 1), at(ring + 1, j + 1)});
			f.push_back({at(ring, j), at(ring + 1, j + 1), at(ring + 1, j)});
		}
		f.push_back({top, at(rings - 1, j), at(rings - 1, j + 1)});
	}
	auto mesh = std::make_unique<Mesh>("ellipsoid");
	mesh->setGeometry(std::move(v), std::move(f));
	return mesh;
}

struct PaintScene
{
	std::unique_ptr<SharedImageSet> reference;
	std::unique_ptr<GenericASC> collection;
};

PaintScene paintScene(int structures)
{
	PaintScene s;
	ImageDescriptor d(PixelType::Short, 512, 512, 400, 1);
	d.setSpacing(Eigen::Vector3d(0.7, 0.7, 1.0), true);
	s.reference = std::make_unique<SharedImageSet>();
	s.reference->add(std::make_shared<SharedImage>(d));
	s.collection = std::make_unique<GenericASC>();
	std::mt19937 random(static_cast<unsigned>(structures));
	std::uniform_real_distribution<double> where(-1, 1), size(12, 40);
	const Eigen::Vector3d half = d.extent() / 2;
	for (int i = 0; i < structures; ++i)
	{
		auto structure = std::make_unique<GenericAnatomicalStructure>("S" + std::to_string(i));
		const Eigen::Vector3d centre(where(random) * half.x(), where(random) * half.y(), where(random) * half.z());
		structure->meshes().set("m", ellipsoid(centre, Eigen::Vector3d(size(random), size(random), size(random))));
		s.collection->addAnatomicalStructure(std::move(structure));
	}
	return s;
}

/// Random voxels whose painted label differs from the last mesh that holds the voxel centre.
int wrongLabels(const SharedImageSet& labels, const GenericASC& collection)
{
	const SharedImage& image = *labels.get(0);
	const auto& painted = dynamic_cast<const TypedImage<unsigned char>&>(*image.mem());
	std::vector<std::unique_ptr<MeshSignedDistance>> insides;
	std::vector<Geometry::AlignedBox> boxes;
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
	{
		const Mesh& mesh = *collection.anatomicalStructure(i).meshes().at("m").value();
		insides.push_back(std::make_unique<MeshSignedDistance>(mesh));
		boxes.push_back(mesh.bounds());
	}
	std::mt19937_64 random(512);
	std::uniform_int_distribution<std::uint64_t> voxel(0, painted.size() - 1);
	int wrong = 0;
	for (int n = 0; n < 10000; ++n)
	{
		const std::uint64_t v = voxel(random);
		const Eigen::Vector4i at = image.descriptor().coord(v);
		const Eigen::Vector3d p = (image.descriptorWorld().pixelToWorldMatrix() * Eigen::Vector4d(at.x(), at.y(), at.z(), 1)).head<3>();
		int expected = 0;
		for (std::size_t i = 0; i < insides.size(); ++i)
			if (boxes[i].contains(p) && insides[i]->inside(p))
				expected = static_cast<int>(i + 1);
		wrong += painted[v] != expected;
	}
	return wrong;
}

void paintStructures(benchmark::State& state)
{
	const PaintScene s = paintScene(static_cast<int>(state.range(0)));
	std::unique_ptr<SharedImageSet> labels;
	for (auto _ : state)
	{
		AnatomicalStructureProcessing::ConvertToMultiLabelMap paint(*s.reference, *s.collection, std::nullopt);
		paint.compute();
		if (paint.status() != Algorithm::Success)
			state.SkipWithError("the painting failed");
		labels = paint.takeOutput().extractFirstImage();
	}
	if (labels)
	{
		const int wrong = wrongLabels(*labels, *s.collection);
		state.counters["wrong_labels"] = wrong;
		if (wrong != 0)
			state.SkipWithError((std::to_string(wrong) + " of the checked voxels have the wrong label").c_str());
	}
}

/// The label map's labels as closed meshes, painted back onto the map's grid.
struct AtlasScene
{
	/// The map's grid, without labels of its own, as the painting's reference.
	std::unique_ptr<SharedImageSet> grid;
	std::unique_ptr<AnatomicalStructureCollection> collection;
	/// Every mesh with the value the painting gives it, in painting order.
	std::vector<std::pair<const Mesh*, int>> meshes;
	std::vector<unsigned char> painted;
#ifdef KESTRION_BENCH_VTK
	VtkStencilMeshes vtk;
	std::vector<unsigned char> vtkPainted;
#endif
};

AtlasScene& atlasScene()
{
	static AtlasScene scene;
	return scene;
}

std::unique_ptr<SharedImageSet> paintAtlas(const AtlasScene& a)
{
	AnatomicalStructureProcessing::ConvertToMultiLabelMap paint(*a.grid, *a.collection, std::nullopt);
	paint.compute();
	return paint.status() == Algorithm::Success ? paint.takeOutput().extractFirstImage() : nullptr;
}

/// Voxels of the map (x fastest) that hold `labels`' values.
std::vector<unsigned char> voxelsOf(const SharedImageSet& labels)
{
	const auto& memory = dynamic_cast<const TypedImage<unsigned char>&>(*labels.get(0)->mem());
	return {memory.pointer(), memory.pointer() + memory.size()};
}

bool prepareAtlas(const LabelScene& s)
{
	AtlasScene& a = atlasScene();
	const SharedImage& frame = *s.map->get(0);
	a.grid = mapOf(frame.descriptor().dimensions(), frame.descriptor().spacing(), std::vector<unsigned char>(s.voxels.size(), 0));
	a.grid->get(0)->setMatrixToWorld(frame.matrixToWorld());
	auto named = mapOf(frame.descriptor().dimensions(), frame.descriptor().spacing(), s.voxels);
	named->get(0)->setMatrixToWorld(frame.matrixToWorld());
	auto* names = named->components().add(std::make_unique<LabelDataComponent>(nullptr));
	std::vector<bool> present(256, false);
	for (const unsigned char v : s.voxels)
		present[v] = true;
	for (int v = 1; v < 256; ++v)
		if (present[static_cast<std::size_t>(v)])
			names->setLabelConfig(v, {"Label" + std::to_string(v), LabelDataComponent::defaultLabelConfig(v).color});
	AnatomicalStructureProcessing::GenericASCFromMultiLabelMap meshes(*named, nullptr, std::nullopt);
	meshes.compute();
	a.collection = meshes.takeOutput().extractFirst<AnatomicalStructureCollection>();
	if (meshes.status() != Algorithm::Success || !a.collection)
	{
		std::fprintf(stderr, "The label map did not turn into meshes\n");
		return false;
	}
	// The values the painting gives: one per structure identifier, in structure order.
	std::map<std::string, int> values;
	std::int64_t triangles = 0;
	const Eigen::Matrix4d worldToPixel = a.grid->get(0)->descriptorWorld().worldToPixelMatrix();
	for (int i = 0; i < a.collection->numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& structure = a.collection->anatomicalStructure(i);
		const int value = values.emplace(structure.identifier(), static_cast<int>(values.size()) + 1).first->second;
		for (const auto& [key, entry] : structure.meshes().entries)
		{
			const Mesh* mesh = entry.value().get();
			if (!mesh)
				continue;
			a.meshes.emplace_back(mesh, value);
			triangles += mesh->numberOfFaces();
#ifdef KESTRION_BENCH_VTK
			const Eigen::Matrix4d toPixel = worldToPixel * mesh->matrixToWorld();
			std::vector<Eigen::Vector3d> vertices;
			for (const Eigen::Vector3d& v : mesh->vertices())
				vertices.push_back(toPixel.topLeftCorner<3, 3>() * v + toPixel.topRightCorner<3, 1>());
			a.vtk.add(vertices, mesh->faces());
#endif
		}
	}
	(void)worldToPixel;
	std::printf("Collection from the map: %d structures, %zu meshes, %lld triangles\n", a.collection->numAnatomicalStructures(), a.meshes.size(),
		static_cast<long long>(triangles));
	return true;
}

void paintAtlasBenchmark(benchmark::State& state, int threads)
{
	AtlasScene& a = atlasScene();
	const BenchFiles::ScopedThreads scoped(threads);
	std::unique_ptr<SharedImageSet> labels;
	for (auto _ : state)
		if (!(labels = paintAtlas(a)))
			state.SkipWithError("the painting failed");
	if (labels)
		a.painted = voxelsOf(*labels);
}

#ifdef KESTRION_BENCH_VTK
void vtkStencilBenchmark(benchmark::State& state)
{
	AtlasScene& a = atlasScene();
	const Eigen::Vector3i dims = a.grid->get(0)->descriptor().dimensions();
	for (auto _ : state)
		a.vtk.paint(dims, a.vtkPainted);
}
#endif

/// The painting of every mesh by the voxel-by-voxel inside test, within its box, the last mesh
/// winning.
std::vector<unsigned char> paintedVoxelByVoxel(const AtlasScene& a)
{
	const ImageDescriptorWorld grid = a.grid->get(0)->descriptorWorld();
	const Eigen::Vector3i dims = grid.dimensions();
	std::vector<unsigned char> out(static_cast<std::size_t>(dims.prod()), 0);
	const Eigen::Matrix4d pixelToWorld = grid.pixelToWorldMatrix();
	for (const auto& [mesh, value] : a.meshes)
	{
		const Geometry::AlignedBox box = mesh->bounds().transformed(grid.worldToPixelMatrix());
		Eigen::Vector3i lo, hi;
		for (int i = 0; i < 3; ++i)
		{
			lo[i] = std::max(0, static_cast<int>(std::floor(box.min()[i])) - 1);
			hi[i] = std::min(dims[i] - 1, static_cast<int>(std::ceil(box.max()[i])) + 1);
		}
		if ((lo.array() > hi.array()).any())
			continue;
		const Eigen::Vector3i size = hi - lo + Eigen::Vector3i::Ones();
		Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
		shift.topRightCorner<3, 1>() = lo.cast<double>();
		std::vector<std::uint8_t> inside(static_cast<std::size_t>(size.prod()));
		MeshSignedDistance::Outputs outputs;
		outputs.inside = inside.data();
		MeshSignedDistance(*mesh).sample({size, pixelToWorld * shift}, outputs, nullptr, "");
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				for (int x = 0; x < size.x(); ++x)
					if (inside[(static_cast<std::size_t>(z) * size.y() + y) * size.x() + x])
						out[(static_cast<std::size_t>(lo.z() + z) * dims.y() + lo.y() + y) * dims.x() + lo.x() + x] =
							static_cast<unsigned char>(value);
	}
	return out;
}

/// The smallest Dice coefficient over the labels 1..255 of `a` against `b`, and the labels below 1.
std::pair<double, int> smallestDice(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
	std::vector<std::int64_t> inA(256, 0), inB(256, 0), inBoth(256, 0);
	for (std::size_t i = 0; i < a.size(); ++i)
	{
		++inA[a[i]];
		++inB[b[i]];
		inBoth[a[i]] += a[i] == b[i];
	}
	double smallest = 1.0;
	int below = 0;
	for (std::size_t v = 1; v < 256; ++v)
		if (inA[v] + inB[v] > 0)
		{
			const double dice = 2.0 * static_cast<double>(inBoth[v]) / static_cast<double>(inA[v] + inB[v]);
			smallest = std::min(smallest, dice);
			below += dice < 1.0;
		}
	return {smallest, below};
}
}

bool registerLabelBenchmarks(const std::string& labelsPath, BenchmarkComparisons& comparisons)
{
	LabelScene& s = labelScene();
	if (labelsPath.empty())
	{
		const Eigen::Vector3i dims(181, 217, 181);
		s.map = mapOf(dims, Eigen::Vector3d::Ones(), generatedLabels(dims, 116));
	}
	else if (!(s.map = readLabels(labelsPath)))
		return false;
	const auto& memory = dynamic_cast<const TypedImage<unsigned char>&>(*s.map->get(0)->mem());
	s.voxels.assign(memory.pointer(), memory.pointer() + memory.size());
	s.labels = *std::max_element(s.voxels.begin(), s.voxels.end());
	const Eigen::Vector3i dims = s.map->get(0)->descriptor().dimensions();
	std::printf("Label map: %d x %d x %d voxels, labels 1 to %d\n", dims.x(), dims.y(), dims.z(), s.labels);
	if (!prepareAtlas(s))
		return false;

	const std::string realTime = BenchFiles::RatioReporter::realTime;
	for (const int threads : {1, 8})
	{
		const std::string t = "/threads:" + std::to_string(threads);
		compared(benchmark::RegisterBenchmark(("BM_HostLabelMeshes" + t).c_str(), hostLabelMeshes, threads));
		compared(benchmark::RegisterBenchmark(("BM_PaintAtlas" + t).c_str(), paintAtlasBenchmark, threads));
		comparisons.goals.push_back({"atlas painted at " + std::to_string(threads) + " threads", comparedName("BM_PaintAtlas" + t), realTime,
			threads == 1 ? 4.0 : 1.0});
#ifdef KESTRION_BENCH_VTK
		using Ratio = BenchFiles::RatioReporter::Ratio;
		compared(benchmark::RegisterBenchmark(("BM_VtkDiscreteFlyingEdges" + t).c_str(), vtkLabelMeshes, threads));
		comparisons.ratios.push_back(
			Ratio{"host / VTK label meshes time" + t + " (goal <= 1.0)", comparedName("BM_HostLabelMeshes" + t), comparedName("BM_VtkDiscreteFlyingEdges" + t), realTime});
		comparisons.ratios.push_back(Ratio{"host atlas painting" + t + " / VTK polydata-to-image-stencil time (goal <= 1.0)",
			comparedName("BM_PaintAtlas" + t), comparedName("BM_VtkPolyDataToImageStencil"), realTime});
#endif
	}
#ifdef KESTRION_BENCH_VTK
	compared(benchmark::RegisterBenchmark("BM_VtkPolyDataToImageStencil", vtkStencilBenchmark));
#endif
	benchmark::RegisterBenchmark("BM_PaintStructures", paintStructures)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
	return true;
}

bool reportLabelBenchmarks()
{
	const LabelScene& s = labelScene();
	for (const auto& [name, count] : s.triangles)
		std::printf("Triangles, %s: %lld\n", name.c_str(), static_cast<long long>(count));
	AtlasScene& a = atlasScene();
	if (a.painted.empty())
		return true;
	const auto start = std::chrono::steady_clock::now();
	const std::vector<unsigned char> reference = paintedVoxelByVoxel(a);
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	const auto [dice, below] = smallestDice(a.painted, reference);
	std::printf("Atlas painting against the voxel-by-voxel inside test (%.2f s at %d threads): smallest Dice %.6f, %d labels below 1 (must be 1 "
				"and 0)\n",
		seconds, omp_get_max_threads(), dice, below);
	const bool agrees = below == 0;
	if (!agrees)
		std::fprintf(stderr, "The atlas painting differs from the voxel-by-voxel inside test in %d labels\n", below);
#ifdef KESTRION_BENCH_VTK
	if (!a.vtkPainted.empty())
	{
		std::size_t differ = 0;
		for (std::size_t i = 0; i < a.painted.size(); ++i)
			differ += a.painted[i] != a.vtkPainted[i];
		const auto [vtkDice, vtkBelow] = smallestDice(a.vtkPainted, a.painted);
		std::printf("VTK's stencil painting against the host's: %zu voxels differ, smallest Dice %.6f (%d labels below 1)\n", differ, vtkDice,
			vtkBelow);
	}
#endif
	return agrees;
}
}
