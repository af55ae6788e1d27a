#include "host/lib/mesh/MeshSignedDistance.h"

#include "host/core/Progress.h"
#include "host/lib/mesh/Mesh.h"

#include <Eigen/Geometry>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <unordered_map>

namespace Kestrion
{
namespace
{
std::vector<Eigen::Vector3d> worldVertices(const Mesh& mesh)
{
	const Eigen::Matrix4d m = mesh.matrixToWorld();
	std::vector<Eigen::Vector3d> out;
	out.reserve(mesh.vertices().size());
	for (const Eigen::Vector3d& v : mesh.vertices())
		out.push_back(m.topLeftCorner<3, 3>() * v + m.topRightCorner<3, 1>());
	return out;
}

std::vector<TriangleTree::Triangle> worldTriangles(const Mesh& mesh)
{
	const bool reflects = mesh.matrixToWorld().topLeftCorner<3, 3>().determinant() < 0.0;
	std::vector<TriangleTree::Triangle> out(mesh.faces().begin(), mesh.faces().end());
	if (reflects)
		for (auto& t : out)
			std::swap(t[1], t[2]);
	return out;
}

/// Union-find over faces, for the connected parts of a surface.
struct FaceSets
{
	std::vector<std::int64_t> parent;
	explicit FaceSets(std::size_t n)
		: parent(n)
	{
		std::iota(parent.begin(), parent.end(), 0);
	}
	std::int64_t find(std::int64_t x)
	{
		while (parent[static_cast<std::size_t>(x)] != x)
		{
			parent[static_cast<std::size_t>(x)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
			x = parent[static_cast<std::size_t>(x)];
		}
		return x;
	}
	void join(std::int64_t a, std::int64_t b) { parent[static_cast<std::size_t>(find(a))] = find(b); }
};
}

MeshSignedDistance::MeshSignedDistance(const Mesh& mesh, bool withSign)
	: MeshSignedDistance(worldVertices(mesh), worldTriangles(mesh), withSign)
{
}

MeshSignedDistance::MeshSignedDistance(std::vector<Eigen::Vector3d> vertices, std::vector<TriangleTree::Triangle> triangles, bool withSign)
{
	if (triangles.empty())
		m_error = "the mesh has no triangles";
	else if (triangles.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
		m_error = "the mesh has more triangles than 32-bit indices hold";
	else
		for (const Eigen::Vector3d& v : vertices)
			if (!v.allFinite())
			{
				m_error = "a vertex is not finite in world coordinates";
				break;
			}
	if (!m_error.empty())
	{
		m_tree = std::make_unique<TriangleTree>(std::vector<Eigen::Vector3d>{}, std::vector<TriangleTree::Triangle>{});
		return;
	}
	m_tree = std::make_unique<TriangleTree>(std::move(vertices), std::move(triangles));
	if (withSign)
		prepareSign();
}

MeshSignedDistance::~MeshSignedDistance() = default;

void MeshSignedDistance::prepareSign()
{
	const auto& vertices = m_tree->vertices();
	const auto& triangles = m_tree->triangles();
	const std::size_t n = triangles.size();
	m_winding = std::make_unique<WindingNumber>(*m_tree);
	m_closedChain = m_winding->closed();
	m_signMethod = SignMethod::WindingNumber;
	if (!m_closedChain || vertices.size() >= (std::size_t(1) << 32))
		return;

	// Twins: the face across each directed edge; every edge must run once in each direction.
	std::unordered_map<std::uint64_t, std::int64_t> edgeOwner;
	edgeOwner.reserve(3 * n);
	const auto key = [](std::int64_t from, std::int64_t to) { return (static_cast<std::uint64_t>(from) << 32) | static_cast<std::uint64_t>(to); };
	for (std::size_t t = 0; t < n; ++t)
		for (int e = 0; e < 3; ++e)
			if (!edgeOwner.emplace(key(triangles[t][static_cast<std::size_t>(e)], triangles[t][static_cast<std::size_t>((e + 1) % 3)]),
							   static_cast<std::int64_t>(3 * t + static_cast<std::size_t>(e)))
					 .second)
				return;
	std::vector<std::int64_t> twin(3 * n);
	for (std::size_t t = 0; t < n; ++t)
		for (int e = 0; e < 3; ++e)
		{
			const auto it = edgeOwner.find(key(triangles[t][static_cast<std::size_t>((e + 1) % 3)], triangles[t][static_cast<std::size_t>(e)]));
			if (it == edgeOwner.end())
				return;
			twin[3 * t + static_cast<std::size_t>(e)] = it->second;
		}
	edgeOwner = {};

	// Every vertex a single fan: walking around it from one face visits all of its faces.
	std::vector<std::int64_t> degree(vertices.size(), 0), someCorner(vertices.size(), -1);
	for (std::size_t t = 0; t < n; ++t)
		for (int k = 0; k < 3; ++k)
		{
			const auto v = static_cast<std::size_t>(triangles[t][static_cast<std::size_t>(k)]);
			++degree[v];
			someCorner[v] = static_cast<std::int64_t>(3 * t + static_cast<std::size_t>(k));
		}
	for (std::size_t v = 0; v < vertices.size(); ++v)
	{
		if (someCorner[v] < 0)
			continue;
		std::int64_t corner = someCorner[v], steps = 0;
		do
		{
			// The edge entering v in this face leads, through its twin, to the next face around v.
			const std::int64_t face = corner / 3, k = corner % 3;
			const std::int64_t across = twin[static_cast<std::size_t>(3 * face + (k + 2) % 3)];
			corner = across; // the twin starts at v
			++steps;
		} while (corner != someCorner[v] && steps <= degree[v]);
		if (steps != degree[v])
			return;
	}

	// A face flat to a line or a point (up to rounding) has no normal of its own, and the edge and
	// vertex normals beside it would lack that side: the nearest feature can then point the wrong
	// way. Such surfaces keep the winding number, which such a face leaves alone.
	for (const TriangleTree::Triangle& t : triangles)
		if (isSliverTriangle(vertices[static_cast<std::size_t>(t[0])], vertices[static_cast<std::size_t>(t[1])],
				vertices[static_cast<std::size_t>(t[2])]))
			return;

	// Normals: unit face normals, angle-weighted vertex normals, edge normals as face sums.
	m_faceNormals.resize(n);
	std::vector<double> areas(n);
	m_vertexNormals.assign(vertices.size(), Eigen::Vector3d::Zero());
	for (std::size_t t = 0; t < n; ++t)
	{
		const Eigen::Vector3d& a = vertices[static_cast<std::size_t>(triangles[t][0])];
		const Eigen::Vector3d& b = vertices[static_cast<std::size_t>(triangles[t][1])];
		const Eigen::Vector3d& c = vertices[static_cast<std::size_t>(triangles[t][2])];
		const Eigen::Vector3d cross = (b - a).cross(c - a);
		areas[t] = 0.5 * cross.norm();
		m_faceNormals[t] = areas[t] > 0.0 ? Eigen::Vector3d(cross.normalized()) : Eigen::Vector3d::Zero();
		const Eigen::Vector3d* corners[3] = {&a, &b, &c};
		for (int k = 0; k < 3; ++k)
		{
			const Eigen::Vector3d u = *corners[(k + 1) % 3] - *corners[k], w = *corners[(k + 2) % 3] - *corners[k];
			const double angle = std::atan2(u.cross(w).norm(), u.dot(w));
			m_vertexNormals[static_cast<std::size_t>(triangles[t][static_cast<std::size_t>(k)])] += angle * m_faceNormals[t];
		}
	}
	m_edgeNormals.resize(n);
	for (std::size_t t = 0; t < n; ++t)
		for (int e = 0; e < 3; ++e)
			m_edgeNormals[t][static_cast<std::size_t>(e)] = m_faceNormals[t] + m_faceNormals[static_cast<std::size_t>(twin[3 * t + static_cast<std::size_t>(e)] / 3)];

	// Each connected part must have empty space in front of its faces and solid behind them (an
	// inside-out part fails here).
	FaceSets parts(n);
	for (std::size_t i = 0; i < 3 * n; ++i)
		parts.join(static_cast<std::int64_t>(i / 3), twin[i] / 3);
	struct Part
	{
		std::int64_t largest;
		Eigen::Vector3d lo, hi;
	};
	std::unordered_map<std::int64_t, Part> partOf;
	for (std::size_t t = 0; t < n; ++t)
	{
		Eigen::Vector3d lo = vertices[static_cast<std::size_t>(triangles[t][0])], hi = lo;
		for (int k = 1; k < 3; ++k)
		{
			lo = lo.cwiseMin(vertices[static_cast<std::size_t>(triangles[t][static_cast<std::size_t>(k)])]);
			hi = hi.cwiseMax(vertices[static_cast<std::size_t>(triangles[t][static_cast<std::size_t>(k)])]);
		}
		auto [it, added] = partOf.emplace(parts.find(static_cast<std::int64_t>(t)), Part{static_cast<std::int64_t>(t), lo, hi});
		Part& part = it->second;
		if (added)
			continue;
		if (areas[t] > areas[static_cast<std::size_t>(part.largest)])
			part.largest = static_cast<std::int64_t>(t);
		part.lo = part.lo.cwiseMin(lo);
		part.hi = part.hi.cwiseMax(hi);
	}
	// Parts whose boxes meet may touch or nest, where the nearest feature of one part can lie
	// on the wrong side for another: such surfaces keep the winding number.
	std::vector<Part> sorted;
	for (const auto& entry : partOf)
		sorted.push_back(entry.second);
	std::sort(sorted.begin(), sorted.end(), [](const Part& a, const Part& b) { return a.lo.x() < b.lo.x(); });
	for (std::size_t i = 0; i < sorted.size(); ++i)
		for (std::size_t j = i + 1; j < sorted.size() && sorted[j].lo.x() <= sorted[i].hi.x(); ++j)
			if ((sorted[j].lo.array() <= sorted[i].hi.array()).all() && (sorted[i].lo.array() <= sorted[j].hi.array()).all())
				return;
	std::vector<std::int64_t> probes;
	for (const Part& part : sorted)
		probes.push_back(part.largest);
	bool solid = true;
#pragma omp parallel for reduction(&& : solid) if (probes.size() > 16)
	for (std::int64_t i = 0; i < static_cast<std::int64_t>(probes.size()); ++i)
	{
		const auto t = static_cast<std::size_t>(probes[static_cast<std::size_t>(i)]);
		if (!(areas[t] > 0.0))
		{
			solid = false;
			continue;
		}
		const Eigen::Vector3d centre = (vertices[static_cast<std::size_t>(triangles[t][0])] + vertices[static_cast<std::size_t>(triangles[t][1])] +
										   vertices[static_cast<std::size_t>(triangles[t][2])]) /
									   3.0;
		const Eigen::Vector3d offset = 1e-3 * std::sqrt(areas[t]) * m_faceNormals[t];
		const double front = m_winding->at(centre + offset), back = m_winding->at(centre - offset);
		solid = solid && std::abs(front) < 0.1 && std::abs(back - 1.0) < 0.1;
	}
	if (solid)
		m_signMethod = SignMethod::PseudoNormals;
}

bool MeshSignedDistance::insideByNormal(const Eigen::Vector3d& p, const TriangleTree::Hit& hit) const
{
	const auto t = static_cast<std::size_t>(hit.triangle);
	const auto& corners = m_tree->triangles()[t];
	Eigen::Vector3d normal = m_faceNormals[t];
	switch (hit.feature)
	{
	case TriangleFeature::VertexA: normal = m_vertexNormals[static_cast<std::size_t>(corners[0])]; break;
	case TriangleFeature::VertexB: normal = m_vertexNormals[static_cast<std::size_t>(corners[1])]; break;
	case TriangleFeature::VertexC: normal = m_vertexNormals[static_cast<std::size_t>(corners[2])]; break;
	case TriangleFeature::EdgeAB: normal = m_edgeNormals[t][0]; break;
	case TriangleFeature::EdgeBC: normal = m_edgeNormals[t][1]; break;
	case TriangleFeature::EdgeCA: normal = m_edgeNormals[t][2]; break;
	case TriangleFeature::Face: break;
	}
	return (p - hit.point).dot(normal) < 0.0;
}

bool MeshSignedDistance::insideByWinding(const Eigen::Vector3d& p) const
{
	return std::abs(m_winding->at(p)) > 0.5;
}

bool MeshSignedDistance::insideNear(const Eigen::Vector3d& p, const TriangleTree::Hit& hit) const
{
	// A closed surface holds nothing beyond its box; far beyond it (1e100), the nearest feature
	// and the solid angles would be lost to overflow.
	if (m_closedChain && TriangleTree::squaredDistanceToBox(m_tree->nodes().front(), p) > 0.0)
		return false;
	// A NaN point, or one so far off that its squared distances overflow, has no nearest feature:
	// the winding number, which every signed surface has, decides.
	return m_signMethod == SignMethod::PseudoNormals && hit.triangle >= 0 ? insideByNormal(p, hit) : insideByWinding(p);
}

bool MeshSignedDistance::inside(const Eigen::Vector3d& p) const
{
	switch (m_signMethod)
	{
	case SignMethod::PseudoNormals: return insideNear(p, m_tree->closest(p));
	case SignMethod::WindingNumber: return insideNear(p, TriangleTree::Hit());
	case SignMethod::None: break;
	}
	return false;
}

bool MeshSignedDistance::sample(const Grid& grid, const Outputs& outputs, Progress* progress, const std::string& description) const
{
	const bool wantInside = outputs.inside || (outputs.distances && outputs.signedDistance);
	if (!m_error.empty() || (wantInside && m_signMethod == SignMethod::None))
		return false;
	const Eigen::Vector3i dims = grid.dimensions;
	if ((dims.array() <= 0).any())
		return true;
	const Eigen::Matrix4d& m = grid.pixelToWorld;
	const Eigen::Vector3d stepX = m.col(0).head<3>();
	// A hair longer than the step, so that rounding never carries a sign across the surface.
	const double step = stepX.norm() * (1.0 + 1e-9);
	const bool truncated = std::isfinite(outputs.band);
	const double bandSquared = truncated ? outputs.band * outputs.band : std::numeric_limits<double>::infinity();
	const bool carrySign = m_closedChain;

	// One parallel region for the whole grid: rows are handed out one by one, and only the
	// first thread talks to the progress task (which is not thread-safe) and polls the cancel.
	const std::int64_t rows = std::int64_t(dims.y()) * dims.z();
	std::atomic<std::int64_t> rowsDone{0};
	std::atomic<bool> cancelled{false};
	Progress::Task task(progress, dims.z(), description);
	const auto sampleRow = [&](std::int64_t row) {
		const int y = static_cast<int>(row % dims.y()), z = static_cast<int>(row / dims.y());
		const Eigen::Vector3d rowStart = (m * Eigen::Vector4d(0.0, y, z, 1.0)).head<3>();
		std::int64_t hint = -1;
		// What the previous voxel of the row left: a lower bound of its distance (negative when
		// unknown) and its side.
		double previousLower = -1.0;
		bool previousInside = false;
		for (int x = 0; x < dims.x(); ++x)
		{
			const Eigen::Vector3d p = rowStart + static_cast<double>(x) * stepX;
			const std::size_t index = static_cast<std::size_t>(row * dims.x() + x);
			const double lower = previousLower - step;
			// No surface within `previousLower` of the previous voxel, and this one lies in that
			// ball: both are on the same side.
			const bool sideKnown = carrySign && lower > 0.0;
			double distance;
			std::int32_t triangle = -1;
			bool in = false;
			if (truncated && lower >= outputs.band)
			{
				distance = outputs.band;
				if (wantInside)
					in = sideKnown ? previousInside : inside(p);
				previousLower = lower;
			}
			else
			{
				const TriangleTree::Hit hit = m_tree->closest(p, bandSquared, hint);
				if (hit.triangle >= 0)
				{
					distance = std::sqrt(hit.squaredDistance);
					triangle = static_cast<std::int32_t>(hit.triangle);
					hint = hit.triangle;
					if (wantInside)
						in = sideKnown ? previousInside : insideNear(p, hit);
					previousLower = distance;
				}
				else
				{
					distance = outputs.band;
					if (wantInside)
						in = sideKnown ? previousInside : inside(p);
					previousLower = outputs.band;
				}
			}
			previousInside = in;
			if (outputs.distances)
				outputs.distances[index] = static_cast<float>(outputs.signedDistance && in ? -distance : distance);
			if (outputs.triangles)
				outputs.triangles[index] = triangle;
			if (outputs.inside)
				outputs.inside[index] = in ? 1 : 0;
		}
	};
	// Small grids are not worth a thread team.
	const bool parallel = rows > 1 && static_cast<double>(rows) * dims.x() * std::log2(2.0 + static_cast<double>(m_tree->triangles().size())) > 2e4;
#pragma omp parallel if (parallel)
	{
		const bool reporter = omp_get_thread_num() == 0;
#pragma omp for schedule(dynamic, 1)
		for (std::int64_t row = 0; row < rows; ++row)
		{
			if (cancelled.load(std::memory_order_relaxed))
				continue;
			sampleRow(row);
			const std::int64_t done = ++rowsDone;
			if (reporter)
			{
				task.setCurrentStep(static_cast<int>(done / dims.y()));
				if (task.wasCanceled())
					cancelled = true;
			}
		}
	}
	task.setCurrentStep(dims.z());
	if (cancelled || task.wasCanceled())
		return false;
	return true;
}
}
