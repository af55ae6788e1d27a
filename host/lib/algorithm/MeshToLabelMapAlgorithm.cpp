#include "host/lib/algorithm/MeshToLabelMapAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/lib/algorithm/MeshGrid.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/MeshSignedDistance.h"

#include <fmt/format.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.MeshToLabelMapAlgorithm";

void failLabelMap(const std::string& reason)
{
	Log::log(Log::Error, category, "Failed to voxelise the mesh: " + reason);
}

/// Every undirected edge is used as often in one direction as in the other, by vertex index: the
/// winding number of the surface is then an integer off the surface, and counting signed
/// crossings along a line gives it exactly.
bool closedByIndices(const std::vector<Mesh::Face>& faces, std::size_t vertices)
{
	// Each edge filed under its lower vertex, with its other vertex and +1 or −1 for its
	// direction; a vertex's few edges are then sorted and their uses summed.
	std::vector<std::int64_t> start(vertices + 1, 0);
	for (const Mesh::Face& f : faces)
		for (std::size_t e = 0; e < 3; ++e)
			++start[static_cast<std::size_t>(std::min(f[e], f[(e + 1) % 3])) + 1];
	for (std::size_t v = 0; v < vertices; ++v)
		start[v + 1] += start[v];
	std::vector<std::int64_t> next(start.begin(), start.end() - 1);
	// The other vertex times two, plus 1 for an edge from the lower vertex.
	std::vector<std::int64_t> edges(static_cast<std::size_t>(start.back()));
	for (const Mesh::Face& f : faces)
		for (std::size_t e = 0; e < 3; ++e)
		{
			const std::int64_t from = f[e], to = f[(e + 1) % 3];
			const auto low = static_cast<std::size_t>(std::min(from, to));
			edges[static_cast<std::size_t>(next[low]++)] = 2 * std::max(from, to) + (from < to ? 1 : 0);
		}
	for (std::size_t v = 0; v < vertices; ++v)
	{
		const auto first = edges.begin() + start[v], last = edges.begin() + start[v + 1];
		std::sort(first, last);
		for (auto e = first; e != last;)
		{
			std::int64_t uses = 0;
			const std::int64_t other = *e / 2;
			for (; e != last && *e / 2 == other; ++e)
				uses += (*e % 2) ? 1 : -1;
			if (uses != 0)
				return false;
		}
	}
	return true;
}

__extension__ typedef __int128 Wide;

/// A vertex in pixel coordinates: x as it is, y and z also in fixed point, where the 2D tests
/// across the rows are exact.
struct ScanVertex
{
	double x;
	std::int64_t y, z;
};

/// Twice the signed area of (a, b, p) in the (y, z) plane, exactly.
inline Wide edgeFunction(const ScanVertex& a, const ScanVertex& b, std::int64_t py, std::int64_t pz)
{
	return Wide(b.y - a.y) * Wide(pz - a.z) - Wide(b.z - a.z) * Wide(py - a.y);
}

/// The side of a → b that p lies on after moving it by (ε, ε²): a point exactly on an edge or at
/// a vertex then belongs to exactly one of the triangles that meet there, as a point off the
/// edge would, so a row through a vertex or along an edge counts each sheet of the surface once.
inline int perturbedSide(const ScanVertex& a, const ScanVertex& b, Wide exact)
{
	if (exact != 0)
		return exact > 0 ? 1 : -1;
	if (b.z != a.z)
		return b.z < a.z ? 1 : -1;
	return b.y > a.y ? 1 : (b.y < a.y ? -1 : 0);
}

inline std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
	return a >= 0 ? a / b : -((-a + b - 1) / b);
}

/// A place where a row meets the surface: the winding number changes by `sign` past x, and the
/// voxel centre at x, if there is one, lies on the surface. Sign 0 only marks the surface.
struct Crossing
{
	std::int64_t row;
	double x;
	int sign;
};

/// A stretch of a row that lies in the surface (a triangle seen edge-on from the row).
struct SurfaceRun
{
	std::int64_t row;
	double from, to;
};

/// Voxel centres closer to a crossing than this (in voxels) lie on the surface, so outside.
/// Far below the rounding of any distance test, far above that of the crossing's position.
constexpr double onSurface = 1e-9;

enum class ScanResult
{
	Done,
	/// The mesh lies too far from the grid for exact fixed-point tests.
	Unsuitable,
	Cancelled
};

/// Paints 1 at the voxel centres inside the closed surface (winding number not 0) and 0 at the
/// others, the surface itself included: the triangles are crossed with every row of the grid,
/// so the cost is in triangles plus voxels, not in voxels times a distance search.
ScanResult scanInside(const Mesh& mesh, const ImageDescriptorWorld& grid, unsigned char* inside, Progress* progress)
{
	const Eigen::Vector3i dims = grid.dimensions();
	const std::int64_t X = dims.x(), Y = dims.y(), Z = dims.z();
	const std::int64_t rows = Y * Z;
	const Eigen::Matrix4d toPixel = grid.worldToPixelMatrix() * mesh.matrixToWorld();
	const auto& vertices = mesh.vertices();
	const auto& faces = mesh.faces();

	std::vector<Eigen::Vector3d> pixel(vertices.size());
	double extent = 0.0;
	for (std::size_t i = 0; i < vertices.size(); ++i)
	{
		pixel[i] = toPixel.topLeftCorner<3, 3>() * vertices[i] + toPixel.topRightCorner<3, 1>();
		extent = std::max({extent, std::abs(pixel[i].y()), std::abs(pixel[i].z())});
	}
	// y and z in units of 2^-shift voxels, |value| ≤ 2^61, so that the edge functions' products
	// fit 128 bits; a mesh so far off that this leaves less than 2^-20 voxel is not scanned.
	if (!(extent < 1e15))
		return ScanResult::Unsuitable;
	const int shift = 61 - (std::ilogb(extent + 2.0) + 1);
	if (shift < 20)
		return ScanResult::Unsuitable;
	const std::int64_t unit = std::int64_t(1) << shift;
	std::vector<ScanVertex> scan(vertices.size());
	for (std::size_t i = 0; i < vertices.size(); ++i)
		scan[i] = {pixel[i].x(), std::llround(std::ldexp(pixel[i].y(), shift)), std::llround(std::ldexp(pixel[i].z(), shift))};
	pixel = {};

	// One step for the triangles, one per slice of rows.
	Progress::Task task(progress, static_cast<int>(std::min<std::int64_t>(Z, 1 << 30)) + 1, "Voxelising mesh");
	std::atomic<bool> cancelled{false};
	// A thread team pays off only for a large mesh or grid; painting many small meshes one after
	// the other would otherwise fork and join teams at a rate that a busy machine punishes.
	const int threads = faces.size() > 100000 || rows * X > (std::int64_t(1) << 22) ? omp_get_max_threads() : 1;
	std::vector<std::vector<Crossing>> crossingsOf(static_cast<std::size_t>(threads));
	std::vector<std::vector<SurfaceRun>> runsOf(static_cast<std::size_t>(threads));
#pragma omp parallel num_threads(threads)
	{
		std::vector<Crossing>& crossings = crossingsOf[static_cast<std::size_t>(omp_get_thread_num())];
		std::vector<SurfaceRun>& runs = runsOf[static_cast<std::size_t>(omp_get_thread_num())];
		const bool reporter = omp_get_thread_num() == 0;
#pragma omp for schedule(dynamic, 1024)
		for (std::int64_t f = 0; f < static_cast<std::int64_t>(faces.size()); ++f)
		{
			if (reporter && f % 65536 == 0 && task.wasCanceled())
				cancelled = true;
			if (cancelled.load(std::memory_order_relaxed))
				continue;
			const Mesh::Face& face = faces[static_cast<std::size_t>(f)];
			const ScanVertex& a = scan[static_cast<std::size_t>(face[0])];
			const ScanVertex& b = scan[static_cast<std::size_t>(face[1])];
			const ScanVertex& c = scan[static_cast<std::size_t>(face[2])];
			const std::int64_t jFrom = std::max<std::int64_t>(0, floorDiv(std::min({a.y, b.y, c.y}), unit));
			const std::int64_t jTo = std::min<std::int64_t>(Y - 1, floorDiv(std::max({a.y, b.y, c.y}), unit));
			const std::int64_t kFrom = std::max<std::int64_t>(0, floorDiv(std::min({a.z, b.z, c.z}), unit));
			const std::int64_t kTo = std::min<std::int64_t>(Z - 1, floorDiv(std::max({a.z, b.z, c.z}), unit));
			if (jFrom > jTo || kFrom > kTo)
				continue;
			const Wide area = edgeFunction(a, b, c.y, c.z);
			for (std::int64_t k = kFrom; k <= kTo; ++k)
				for (std::int64_t j = jFrom; j <= jTo; ++j)
				{
					const std::int64_t py = j * unit, pz = k * unit;
					const Wide ea = edgeFunction(b, c, py, pz), eb = edgeFunction(c, a, py, pz), ec = edgeFunction(a, b, py, pz);
					const std::int64_t row = k * Y + j;
					if (area == 0)
					{
						// Seen edge-on: the row meets the triangle, if at all, in a stretch of its
						// surface, made of the points where the row meets its edges.
						double from = HUGE_VAL, to = -HUGE_VAL;
						const ScanVertex* corners[3] = {&a, &b, &c};
						const Wide sides[3] = {ec, ea, eb};
						for (int e = 0; e < 3; ++e)
						{
							const ScanVertex& u = *corners[e];
							const ScanVertex& v = *corners[(e + 1) % 3];
							if (sides[e] != 0 || py < std::min(u.y, v.y) || py > std::max(u.y, v.y) || pz < std::min(u.z, v.z) ||
								pz > std::max(u.z, v.z))
								continue;
							const double dy = static_cast<double>(v.y - u.y), dz = static_cast<double>(v.z - u.z);
							if (dy == 0.0 && dz == 0.0)
							{
								from = std::min({from, u.x, v.x});
								to = std::max({to, u.x, v.x});
								continue;
							}
							const double t = (static_cast<double>(py - u.y) * dy + static_cast<double>(pz - u.z) * dz) / (dy * dy + dz * dz);
							const double x = u.x + t * (v.x - u.x);
							from = std::min(from, x);
							to = std::max(to, x);
						}
						if (from <= to)
							runs.push_back({row, from, to});
						continue;
					}
					const int orientation = area > 0 ? 1 : -1;
					const bool closed = (ea == 0 || (ea > 0) == (orientation > 0)) && (eb == 0 || (eb > 0) == (orientation > 0)) &&
										(ec == 0 || (ec > 0) == (orientation > 0));
					if (!closed)
						continue;
					const bool crossed = perturbedSide(b, c, ea) == orientation && perturbedSide(c, a, eb) == orientation &&
										 perturbedSide(a, b, ec) == orientation;
					const double x =
						(static_cast<double>(ea) * a.x + static_cast<double>(eb) * b.x + static_cast<double>(ec) * c.x) / static_cast<double>(area);
					// On the closed triangle but not crossed: a point of the surface all the same.
					crossings.push_back({row, x, crossed ? orientation : 0});
				}
		}
	}
	if (cancelled || task.wasCanceled())
		return ScanResult::Cancelled;
	task.setCurrentStep(1);

	// The crossings and surface runs by row.
	std::vector<std::int64_t> crossingStart(static_cast<std::size_t>(rows) + 1, 0), runStart(static_cast<std::size_t>(rows) + 1, 0);
	for (const auto& list : crossingsOf)
		for (const Crossing& c : list)
			++crossingStart[static_cast<std::size_t>(c.row) + 1];
	for (const auto& list : runsOf)
		for (const SurfaceRun& r : list)
			++runStart[static_cast<std::size_t>(r.row) + 1];
	for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r)
	{
		crossingStart[r + 1] += crossingStart[r];
		runStart[r + 1] += runStart[r];
	}
	std::vector<Crossing> crossings(static_cast<std::size_t>(crossingStart.back()));
	std::vector<SurfaceRun> runs(static_cast<std::size_t>(runStart.back()));
	{
		std::vector<std::int64_t> next(crossingStart.begin(), crossingStart.end() - 1);
		for (auto& list : crossingsOf)
		{
			for (const Crossing& c : list)
				crossings[static_cast<std::size_t>(next[static_cast<std::size_t>(c.row)]++)] = c;
			std::vector<Crossing>().swap(list);
		}
		next.assign(runStart.begin(), runStart.end() - 1);
		for (auto& list : runsOf)
		{
			for (const SurfaceRun& r : list)
				runs[static_cast<std::size_t>(next[static_cast<std::size_t>(r.row)]++)] = r;
			std::vector<SurfaceRun>().swap(list);
		}
	}

	const auto outsideNear = [&](unsigned char* line, double from, double to) {
		const double first = std::max(std::ceil(from - onSurface), 0.0), last = std::min(std::floor(to + onSurface), double(X - 1));
		for (double i = first; i <= last; ++i)
			line[static_cast<std::int64_t>(i)] = 0;
	};
	const auto scanRow = [&](std::int64_t row) {
		unsigned char* line = inside + row * X;
		std::memset(line, 0, static_cast<std::size_t>(X));
		Crossing* first = crossings.data() + crossingStart[static_cast<std::size_t>(row)];
		Crossing* last = crossings.data() + crossingStart[static_cast<std::size_t>(row) + 1];
		std::sort(first, last, [](const Crossing& p, const Crossing& q) { return p.x < q.x; });
		// Voxel i counts the crossings before it: those with x < i.
		int winding = 0;
		for (Crossing* c = first; c != last; ++c)
		{
			winding += c->sign;
			if (winding == 0 || c + 1 == last)
				continue;
			const double from = std::max(std::floor(c->x) + 1.0, 0.0), to = std::min(std::floor((c + 1)->x), double(X - 1));
			if (from <= to)
				std::memset(line + static_cast<std::int64_t>(from), 1, static_cast<std::size_t>(to - from + 1.0));
		}
		for (Crossing* c = first; c != last; ++c)
			outsideNear(line, c->x, c->x);
		for (std::int64_t r = runStart[static_cast<std::size_t>(row)]; r < runStart[static_cast<std::size_t>(row) + 1]; ++r)
			outsideNear(line, runs[static_cast<std::size_t>(r)].from, runs[static_cast<std::size_t>(r)].to);
	};
	std::atomic<std::int64_t> rowsDone{0};
#pragma omp parallel num_threads(threads)
	{
		const bool reporter = omp_get_thread_num() == 0;
#pragma omp for schedule(dynamic, 64)
		for (std::int64_t row = 0; row < rows; ++row)
		{
			if (cancelled.load(std::memory_order_relaxed))
				continue;
			scanRow(row);
			const std::int64_t done = ++rowsDone;
			if (reporter && done % 256 == 0)
			{
				task.setCurrentStep(static_cast<int>(1 + done / Y));
				if (task.wasCanceled())
					cancelled = true;
			}
		}
	}
	if (cancelled)
		return ScanResult::Cancelled;
	task.setCurrentStep(task.steps());
	return task.wasCanceled() ? ScanResult::Cancelled : ScanResult::Done;
}
}

MeshToLabelMapAlgorithm::MeshToLabelMapAlgorithm(const Mesh* mesh, const SharedImageSet* reference)
	: m_mesh(mesh)
	, m_reference(reference)
{
	if (m_mesh)
		m_mesh->signalDeleted.connect(this, [this](const Data*) { m_mesh = nullptr; });
	if (m_reference)
		m_reference->signalDeleted.connect(this, [this](const Data*) {
			m_reference = nullptr;
			m_referenceDeleted = true;
		});
}

MeshToLabelMapAlgorithm::~MeshToLabelMapAlgorithm()
{
	disconnectFromAllSignals();
}

void MeshToLabelMapAlgorithm::compute()
{
	m_output = OwningDataList();
	m_canceled = false;
	setStatus(Failed);
	if (!m_mesh)
		return failLabelMap("no mesh");
	if (m_referenceDeleted)
		return failLabelMap("the reference image set was deleted");
	// A receiver of the progress may delete the mesh while later frames are still to paint.
	const Mesh mesh = *m_mesh;
	std::vector<ImageDescriptorWorld> grids;
	if (m_reference)
	{
		if (m_reference->empty())
			return failLabelMap("the reference image set has no images");
		for (int i = 0; i < m_reference->size(); ++i)
			grids.push_back(m_reference->get(i)->descriptorWorld());
	}
	else if (const auto own = meshGrid(mesh, 1.0, 1, PixelType::UnsignedByte, maxVoxels, category))
		grids.push_back(*own);
	else
		return;

	if (mesh.faces().empty())
		return failLabelMap("the mesh has no triangles");
	const Eigen::Matrix4d toWorld = mesh.matrixToWorld();
	for (const Eigen::Vector3d& v : mesh.vertices())
		if (!(toWorld.topLeftCorner<3, 3>() * v + toWorld.topRightCorner<3, 1>()).allFinite())
			return failLabelMap("a vertex is not finite in world coordinates");
	// Closed surfaces are scanned row by row; any other keeps the generalised winding number of
	// the point-wise test, which has no exact counterpart along a row.
	const bool closed = closedByIndices(mesh.faces(), mesh.vertices().size());
	std::unique_ptr<MeshSignedDistance> surface;
	const auto pointwise = [&]() -> const MeshSignedDistance* {
		if (!surface)
			surface = std::make_unique<MeshSignedDistance>(mesh);
		return surface->error().empty() ? surface.get() : nullptr;
	};
	if (!closed && !pointwise())
		return failLabelMap(surface->error());

	auto labels = std::make_unique<SharedImageSet>();
	labels->setName(mesh.name().empty() ? "Label map" : mesh.name() + " label map");
	labels->setModality(Data::LabelMapModality);
	for (const ImageDescriptorWorld& grid : grids)
	{
		if (grid.numberOfVoxels() > maxVoxels)
			return failLabelMap(fmt::format("the grid has more than {} voxels", maxVoxels));
		ImageDescriptor layout(PixelType::UnsignedByte, grid.dimensions(), 1);
		layout.setSpacing(grid.spacing(), grid.isMetric());
		auto image = std::make_shared<SharedImage>(layout);
		image->setMatrixToWorld(grid.matrixToWorld());
		auto* memory = dynamic_cast<TypedImage<unsigned char>*>(image->mem());
		if (!memory)
			return failLabelMap("out of memory");
		ScanResult scanned = closed ? scanInside(mesh, grid, memory->pointer(), progress()) : ScanResult::Unsuitable;
		if (scanned == ScanResult::Unsuitable)
		{
			const MeshSignedDistance* exact = pointwise();
			if (!exact)
				return failLabelMap(surface->error());
			MeshSignedDistance::Outputs outputs;
			outputs.inside = memory->pointer();
			scanned = exact->sample({grid.dimensions(), grid.pixelToWorldMatrix()}, outputs, progress(), "Voxelising mesh") ? ScanResult::Done
																														   : ScanResult::Cancelled;
		}
		// The user's cancel, not a failure: no error line.
		if (scanned == ScanResult::Cancelled)
		{
			m_canceled = true;
			return;
		}
		image->setDirtyMem();
		labels->add(std::move(image));
	}
	m_output.add(std::move(labels));
	setStatus(Success);
}

OwningDataList MeshToLabelMapAlgorithm::takeOutput()
{
	return std::move(m_output);
}
}
