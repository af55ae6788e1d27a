#include "host/reg/VolumeBasedMeshRegistrationAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/SignalConnection.h"
#include "host/lib/math/FitAffineTransform.h"
#include "host/lib/math/NearestNeighborSearch.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/reg/DisplacementGrid.h"
#include "host/lib/mesh/ClosestPointOnTriangle.h"
#include "host/reg/DistanceField.h"

#include <Eigen/Geometry>

#include <cmath>
#include <functional>
#include <limits>
#include <new>

namespace Kestrion
{
namespace
{
const char* const category = "Reg.VolumeBasedMeshRegistration";
// Nodes added around the meshes' box, so that interpolation and smoothing near the surfaces
// never reach the grid's border.
constexpr int gridPad = 4;
constexpr int startIterations = 30;
constexpr int surfaceIterations = 50;
// Pulls are spread over about this many nodes (σ) before they enter the field.
constexpr double spreadSigma = 1.5;
// The largest grid built; beyond it the fields would not fit in memory.
constexpr double maxGridNodes = 2147483648.0;

// Below these sizes a loop is cheaper on one thread than waking the others.
constexpr std::size_t parallelVertices = 20000;
constexpr std::int64_t parallelNodes = 1 << 18;

using Points = std::vector<Eigen::Vector3d>;

Points worldPoints(const Points& local, const Eigen::Matrix4d& toWorld)
{
	Points world(local.size());
	for (std::size_t i = 0; i < local.size(); ++i)
		world[i] = (toWorld * local[i].homogeneous()).head<3>();
	return world;
}

Points transformed(const Points& points, const Eigen::Matrix4d& m)
{
	return worldPoints(points, m);
}

void boundsOf(const Points& points, Eigen::Vector3d& lo, Eigen::Vector3d& hi)
{
	for (const Eigen::Vector3d& p : points)
	{
		lo = lo.cwiseMin(p);
		hi = hi.cwiseMax(p);
	}
}

bool invertible(const Eigen::Matrix4d& m)
{
	return m.allFinite() && m.determinant() != 0.0 && m.inverse().allFinite();
}

Eigen::Vector3d centroid(const Points& points)
{
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	for (const Eigen::Vector3d& p : points)
		sum += p;
	return points.empty() ? sum : Eigen::Vector3d(sum / static_cast<double>(points.size()));
}

/// The motion of the start's kind that best takes `sources` onto `targets`; empty when the fit
/// fails or would flip space.
std::optional<Eigen::Matrix4d> fitStart(const Points& sources, const Points& targets,
										VolumeBasedMeshRegistrationAlgorithm::InitializationMode mode)
{
	if (sources.empty())
		return std::nullopt;
	if (mode == VolumeBasedMeshRegistrationAlgorithm::AffineInitialization)
	{
		if (sources.size() < 4)
			return std::nullopt;
		const std::optional<Eigen::Matrix4d> fit = Math::fitAffineTransform(sources, targets);
		if (!fit || !fit->allFinite() || !(fit->block<3, 3>(0, 0).determinant() > 0.0))
			return std::nullopt;
		return fit;
	}
	const Eigen::Map<const Eigen::Matrix<double, 3, Eigen::Dynamic>> src(sources.front().data(), 3, Eigen::Index(sources.size()));
	const Eigen::Map<const Eigen::Matrix<double, 3, Eigen::Dynamic>> dst(targets.front().data(), 3, Eigen::Index(targets.size()));
	const Eigen::Matrix4d fit = Eigen::umeyama(src, dst, mode == VolumeBasedMeshRegistrationAlgorithm::SimilarityInitialization);
	if (!fit.allFinite() || !(fit.block<3, 3>(0, 0).determinant() > 0.0))
		return std::nullopt;
	return fit;
}

/// Closest points on a triangle surface, through the triangles whose centres lie nearest.
class SurfaceSearch
{
public:
	SurfaceSearch(const Points& vertices, const std::vector<Mesh::Face>& faces)
		: m_vertices(vertices)
		, m_faces(faces)
	{
		Points centres;
		centres.reserve(faces.size());
		for (const Mesh::Face& f : faces)
			centres.push_back((corner(f, 0) + corner(f, 1) + corner(f, 2)) / 3.0);
		m_centres.buildIndex(centres);
	}

	Points closest(const Points& queries) const
	{
		const int k = std::min<int>(candidates, static_cast<int>(m_faces.size()));
		std::vector<int> nearest;
		m_centres.findNearestNeighbors(queries, k, nearest);
		Points out(queries.size());
		for (std::size_t q = 0; q < queries.size(); ++q)
		{
			double best = HUGE_VAL;
			out[q] = queries[q];
			for (int c = 0; c < k; ++c)
			{
				const int f = nearest[q * static_cast<std::size_t>(k) + static_cast<std::size_t>(c)];
				if (f < 0)
					continue;
				const Mesh::Face& face = m_faces[static_cast<std::size_t>(f)];
				const Eigen::Vector3d p = closestPointOnTriangle(queries[q], corner(face, 0), corner(face, 1), corner(face, 2));
				const double d = (p - queries[q]).squaredNorm();
				if (d < best)
				{
					best = d;
					out[q] = p;
				}
			}
		}
		return out;
	}

private:
	static constexpr int candidates = 8;
	const Eigen::Vector3d& corner(const Mesh::Face& f, int c) const { return m_vertices[static_cast<std::size_t>(f[static_cast<std::size_t>(c)])]; }

	const Points& m_vertices;
	const std::vector<Mesh::Face>& m_faces;
	NearestNeighborSearch m_centres;
};

/// ICP from `moving` onto `fixed` from the centroid offset: first between closest vertices in
/// both directions (robust from afar), then from the moving vertices to the closest points of the
/// fixed surface (exact once near: shapes that differ by such a motion are matched exactly).
/// `stop` is asked before every iteration, each of which searches every vertex; none once it
/// said yes.
std::optional<Eigen::Matrix4d> startTransform(const Points& fixed, const std::vector<Mesh::Face>& fixedFaces, const Points& moving,
											  VolumeBasedMeshRegistrationAlgorithm::InitializationMode mode, const std::function<bool()>& stop)
{
	Eigen::Matrix4d start = Eigen::Matrix4d::Identity();
	if (mode == VolumeBasedMeshRegistrationAlgorithm::NoInitialization)
		return start;
	start.block<3, 1>(0, 3) = centroid(fixed) - centroid(moving);
	NearestNeighborSearch fixedSearch;
	fixedSearch.buildIndex(fixed);
	std::vector<int> toFixed, toMoving;
	for (int iteration = 0; iteration < startIterations; ++iteration)
	{
		if (stop())
			return std::nullopt;
		const Points current = transformed(moving, start);
		NearestNeighborSearch movingSearch;
		movingSearch.buildIndex(current);
		fixedSearch.findNearestNeighbors(current, 1, toFixed);
		movingSearch.findNearestNeighbors(fixed, 1, toMoving);
		Points sources, targets;
		sources.reserve(moving.size() + fixed.size());
		targets.reserve(moving.size() + fixed.size());
		for (std::size_t i = 0; i < moving.size(); ++i)
			if (toFixed[i] >= 0)
			{
				sources.push_back(moving[i]);
				targets.push_back(fixed[static_cast<std::size_t>(toFixed[i])]);
			}
		for (std::size_t j = 0; j < fixed.size(); ++j)
			if (toMoving[j] >= 0)
			{
				sources.push_back(moving[static_cast<std::size_t>(toMoving[j])]);
				targets.push_back(fixed[j]);
			}
		const std::optional<Eigen::Matrix4d> next = fitStart(sources, targets, mode);
		if (!next)
			break;
		const double change = (*next - start).norm();
		start = *next;
		if (change < 1e-9)
			break;
	}
	const SurfaceSearch surface(fixed, fixedFaces);
	for (int iteration = 0; iteration < surfaceIterations; ++iteration)
	{
		if (stop())
			return std::nullopt;
		const std::optional<Eigen::Matrix4d> next = fitStart(moving, surface.closest(transformed(moving, start)), mode);
		if (!next)
			break;
		const double change = (*next - start).norm();
		start = *next;
		if (change < 1e-12)
			break;
	}
	return start;
}

/// The spacing whose grid over [lo, hi] stays within `limitBytes` (the given one when it does).
double cappedSpacing(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi, double spacing, std::optional<std::uint64_t> limitMB)
{
	if (!limitMB)
		return spacing;
	const double limitBytes = static_cast<double>(*limitMB) * 1024.0 * 1024.0;
	double capped = spacing;
	for (int attempt = 0; attempt < 100; ++attempt)
	{
		const double bytes = Reg::RegularGrid::nodeCount(lo, hi, capped, gridPad) *
							 static_cast<double>(VolumeBasedMeshRegistrationAlgorithm::bytesPerNode);
		if (bytes <= limitBytes)
			break;
		capped *= std::max(1.01, std::cbrt(bytes / limitBytes));
	}
	return capped;
}
}

VolumeBasedMeshRegistrationAlgorithm::VolumeBasedMeshRegistrationAlgorithm()
	: p_memoryLimitMB("memoryLimitMB", std::nullopt, this)
	, p_spacing("spacing", 1.0, this)
	, p_distanceCutoff("distanceCutoff", 10.0, this)
	, p_symmetric("symmetric", false, this)
	, p_initializationMode("initializationMode", SimilarityInitialization, this)
	, p_iterations("iterations", 60, this)
	, p_smoothing("smoothing", 0.0, this)
	, p_levels("levels", 3, this)
{
	p_initializationMode.setType(8);
	p_initializationMode.setAttribute("values", "None,Similarity,Rigid,Affine");
}

VolumeBasedMeshRegistrationAlgorithm::~VolumeBasedMeshRegistrationAlgorithm()
{
	disconnectFromAllSignals();
}

void VolumeBasedMeshRegistrationAlgorithm::setFixed(const Mesh* fixed)
{
	m_fixed = fixed;
}

void VolumeBasedMeshRegistrationAlgorithm::setMoving(Mesh* moving)
{
	m_moving = moving;
}

std::optional<std::pair<Algorithm::Status, std::string>> VolumeBasedMeshRegistrationAlgorithm::unusable() const
{
	const auto problem = [](Status status, std::string reason) { return std::optional(std::pair(status, std::move(reason))); };
	if (!m_fixed || !m_moving)
		return problem(MissingInput, "fixed or moving mesh missing");
	if (m_fixed->numberOfFaces() == 0)
		return problem(Failed, "fixed mesh has no faces");
	if (m_moving->numberOfVertices() == 0)
		return problem(Failed, "moving mesh has no vertices");
	const double spacing = p_spacing.value();
	if (!std::isfinite(spacing) || spacing <= 0.0)
		return problem(Failed, fmt::format("spacing must be positive and finite, not {}", spacing));
	const double cutoff = p_distanceCutoff.value();
	if (!std::isfinite(cutoff) || cutoff <= 0.0)
		return problem(Failed, fmt::format("distance cutoff must be positive and finite, not {}", cutoff));
	const std::optional<std::uint64_t> limit = p_memoryLimitMB.value();
	if (limit && (*limit == 0 || *limit > maxMemoryLimitMB))
		return problem(Failed, fmt::format("memory limit must be from 1 to {} MB, not {}", maxMemoryLimitMB, *limit));
	if (p_iterations.value() < 0)
		return problem(Failed, fmt::format("iteration count must not be negative, not {}", p_iterations.value()));
	if (p_levels.value() < 1 || p_levels.value() > maxLevels)
		return problem(Failed, fmt::format("levels must be from 1 to {}, not {}", maxLevels, p_levels.value()));
	// The progress counts every iteration of every level, and one step more, in an int.
	if (p_iterations.value() > (std::numeric_limits<int>::max() - 1) / p_levels.value())
		return problem(Failed, fmt::format("{} iterations on each of {} levels are too many", p_iterations.value(), p_levels.value()));
	if (!std::isfinite(p_smoothing.value()) || p_smoothing.value() < 0.0)
		return problem(Failed, fmt::format("smoothing must be finite and not negative, not {}", p_smoothing.value()));
	if (p_initializationMode.value() < NoInitialization || p_initializationMode.value() > AffineInitialization)
		return problem(Failed, fmt::format("unknown initialization mode {}", static_cast<int>(p_initializationMode.value())));
	// The results are written back through these frames: one that cannot be inverted would leave
	// every point unplaced.
	if (!invertible(m_moving->matrixToWorld()))
		return problem(Failed, "the moving mesh's matrix to world cannot be inverted");
	if (pointCloud)
	{
		if (!invertible(pointCloud->matrixToWorld()))
			return problem(Failed, "the point cloud's matrix to world cannot be inverted");
		const Points carried = worldPoints(pointCloud->points(), pointCloud->matrixToWorld());
		for (std::size_t i = 0; i < carried.size(); ++i)
			if (!carried[i].allFinite())
				return problem(Failed, fmt::format("point {} of the point cloud is not finite", i));
	}
	return std::nullopt;
}

Algorithm::Status VolumeBasedMeshRegistrationAlgorithm::initialize()
{
	m_initialized = false;
	m_gridSpacing = 0.0;
	const auto fail = [this](Status status, const std::string& reason) {
		Log::log(Log::Error, category, "Failed to initialize mesh registration: " + reason);
		setStatus(status);
		return status;
	};
	if (const auto problem = unusable())
		return fail(problem->first, problem->second);
	const double spacing = p_spacing.value();
	const std::optional<std::uint64_t> limit = p_memoryLimitMB.value();

	// Size the grid for the fixed mesh and the moving one laid over it; `compute` sizes it again
	// around where the start transform really put the moving mesh.
	const Points fixed = worldPoints(m_fixed->vertices(), m_fixed->matrixToWorld());
	Points moving = worldPoints(m_moving->vertices(), m_moving->matrixToWorld());
	const Eigen::Vector3d shift = centroid(fixed) - centroid(moving);
	for (Eigen::Vector3d& p : moving)
		p += shift;
	Eigen::Vector3d lo = Eigen::Vector3d::Constant(HUGE_VAL), hi = Eigen::Vector3d::Constant(-HUGE_VAL);
	boundsOf(fixed, lo, hi);
	boundsOf(moving, lo, hi);
	if (!lo.allFinite() || !hi.allFinite())
		return fail(Failed, "mesh coordinates are not finite");
	m_gridSpacing = cappedSpacing(lo, hi, spacing, limit);
	// A spacing so fine that its grid cannot even be counted is raised past every number.
	if (!std::isfinite(m_gridSpacing))
		return fail(Failed, fmt::format("the grid spacing {} mm is too fine to be raised to one within the memory limit of {} MB "
										"(raising it gave {}) over {:.6g} x {:.6g} x {:.6g} mm",
								spacing, *limit, m_gridSpacing, hi.x() - lo.x(), hi.y() - lo.y(), hi.z() - lo.z()));
	const double nodes = Reg::RegularGrid::nodeCount(lo, hi, m_gridSpacing, gridPad);
	if (!(nodes < maxGridNodes))
		return fail(Failed, fmt::format("a grid of {} nodes is too large; raise the spacing or set a memory limit", nodes));
	if (m_gridSpacing != spacing)
		Log::logf(Log::Warning, category, "Grid spacing raised from {} to {} to stay within the memory limit of {} MB", spacing,
				  m_gridSpacing, *limit);
	m_sizedSpacing = spacing;
	m_sizedMemoryLimitMB = limit;
	m_initialized = true;
	setStatus(Success);
	return Success;
}

void VolumeBasedMeshRegistrationAlgorithm::compute()
{
	// The grid's fields take about 29 bytes a node, up to gigabytes without a memory limit. Nothing
	// is written before the end.
	try
	{
		run();
	}
	catch (const std::bad_alloc&)
	{
		m_initialized = false;
		Log::log(Log::Error, category, "Failed to register meshes: out of memory");
		setStatus(Failed);
	}
}

void VolumeBasedMeshRegistrationAlgorithm::run()
{
	m_canceled = false;
	m_deletedInput = nullptr;
	// The inputs and settings may have changed since `initialize`.
	if (m_initialized)
	{
		if (const auto problem = unusable())
		{
			m_initialized = false;
			Log::log(Log::Error, category, "Failed to register meshes: " + problem->second);
			setStatus(problem->first);
			return;
		}
		// The grid was sized for the spacing and memory limit of that time: a run on others sizes
		// it again rather than ignore them.
		if (p_spacing.value() != m_sizedSpacing || p_memoryLimitMB.value() != m_sizedMemoryLimitMB)
			m_initialized = false;
	}
	if (!m_initialized && initialize() != Success)
		return;
	const int levels = p_levels.value();
	Progress::Task task(progress(), levels * p_iterations.value() + 1, "Registering meshes");
	m_initialized = false; // the inputs may change before the next run
	setStatus(Failed);
	// A receiver of the progress may delete an input: nothing is read from there on.
	const auto inputDeleted = [this] {
		if (m_deletedInput)
			Log::logf(Log::Error, category, "Failed to register meshes: the {} was deleted during the registration", m_deletedInput);
		return m_deletedInput != nullptr;
	};
	if (inputDeleted())
		return;

	// Taken together before any report: a receiver may give the fixed mesh another surface, whose
	// faces would index vertices the run does not hold.
	const Points fixed = worldPoints(m_fixed->vertices(), m_fixed->matrixToWorld());
	const std::vector<Reg::DistanceField::Triangle> triangles(m_fixed->faces().begin(), m_fixed->faces().end());
	const Points movingVertices = m_moving->vertices();
	const Points moving = worldPoints(movingVertices, m_moving->matrixToWorld());
	// The start searches every vertex some eighty times: on large meshes that takes long enough
	// for the user to cancel it.
	const std::optional<Eigen::Matrix4d> aligned =
		startTransform(fixed, triangles, moving, p_initializationMode.value(), [&] { return m_deletedInput || (m_canceled = task.wasCanceled()); });
	if (!aligned)
	{
		inputDeleted();
		return;
	}
	const Eigen::Matrix4d start = *aligned;
	const Points started = transformed(moving, start);
	task.setCurrentStep(1);
	if (inputDeleted() || (m_canceled = task.wasCanceled()))
		return;

	Eigen::Vector3d lo = Eigen::Vector3d::Constant(HUGE_VAL), hi = Eigen::Vector3d::Constant(-HUGE_VAL);
	boundsOf(fixed, lo, hi);
	boundsOf(started, lo, hi);
	if (!lo.allFinite() || !hi.allFinite())
	{
		Log::log(Log::Error, category, "Failed to register meshes: the start transform is not finite");
		return;
	}
	const double spacing = cappedSpacing(lo, hi, m_gridSpacing, p_memoryLimitMB.value());
	if (!std::isfinite(spacing))
	{
		Log::logf(Log::Error, category, "Failed to register meshes: the grid spacing {} mm cannot be raised to one within the memory limit of {} MB "
										"(raising it gave {})",
				  m_gridSpacing, *p_memoryLimitMB.value(), spacing);
		return;
	}
	// The start may leave the meshes farther apart than `initialize` assumed when it sized the grid.
	const double nodes = Reg::RegularGrid::nodeCount(lo, hi, spacing, gridPad);
	if (!(nodes < maxGridNodes))
	{
		Log::logf(Log::Error, category, "Failed to register meshes: a grid of {} nodes is too large; raise the spacing or set a memory limit",
				  nodes);
		return;
	}
	if (spacing != m_gridSpacing)
		Log::logf(Log::Warning, category, "Grid spacing raised from {} to {} to stay within the memory limit of {} MB", m_gridSpacing,
				  spacing, *p_memoryLimitMB.value());
	m_gridSpacing = spacing;

	const std::size_t n = started.size();
	Points current = started;
	Points force(n);
	std::vector<int> nearest;
	std::vector<double> nearestSquared;
	std::vector<int> hits(n);
	// Pulls are averaged where they land; this floor keeps the average from blowing up far
	// from any vertex, where only the smoothed tails of the weights arrive.
	const float weightFloor = 0.05f;
	Reg::VectorField displacement;
	m_finalResidual = 0.0;
	m_unreachedVertices = 0;
	// Coarse to fine: level l has 2^l times the spacing and the cutoff, so the coarse levels reach
	// and smooth over parts that lie beyond the finest cutoff, and the finest one places the detail.
	for (int level = levels - 1; level >= 0; --level)
	{
		const double factor = std::ldexp(1.0, level);
		const Reg::RegularGrid grid = Reg::RegularGrid::covering(lo, hi, factor * spacing, gridPad);
		const double cutoff = factor * p_distanceCutoff.value();
		Reg::VectorField refined(grid);
		if (!displacement.values().empty())
		{
			// The coarser level's field, read at this level's nodes.
			std::vector<Eigen::Vector3f>& u = refined.values();
#pragma omp parallel for if (grid.size() > parallelNodes)
			for (int k = 0; k < grid.dims.z(); ++k)
				for (int j = 0; j < grid.dims.y(); ++j)
					for (int i = 0; i < grid.dims.x(); ++i)
						u[static_cast<std::size_t>(grid.index(i, j, k))] = displacement.sample(grid.node(i, j, k)).cast<float>();
		}
		displacement = std::move(refined);
		const Reg::DistanceField attraction(grid, fixed, triangles, cutoff);
		// The pulls towards the fixed surface; the mean distance, counting a vertex beyond the
		// cutoff as at the cutoff (it is at least that far), and how many lie there.
		const auto measure = [&](const Points& points, Points& pulls) {
			std::int64_t unreached = 0;
#pragma omp parallel for if (points.size() > parallelVertices) reduction(+ : unreached)
			for (std::int64_t i = 0; i < static_cast<std::int64_t>(points.size()); ++i)
			{
				const Eigen::Vector3d& p = points[static_cast<std::size_t>(i)];
				const std::optional<Eigen::Vector3d> closest = attraction.closestPoint(p);
				pulls[static_cast<std::size_t>(i)] = closest ? Eigen::Vector3d(*closest - p) : Eigen::Vector3d::Zero();
				unreached += closest ? 0 : 1;
			}
			// Summed in order, so that the run does not depend on the thread count.
			double sum = 0.0;
			for (const Eigen::Vector3d& f : pulls)
				sum += f.norm();
			m_unreachedVertices = static_cast<std::size_t>(unreached);
			return (sum + cutoff * static_cast<double>(unreached)) / static_cast<double>(points.size());
		};
		std::vector<Eigen::Vector3f> pulls(static_cast<std::size_t>(grid.size()));
		std::vector<float> weights(static_cast<std::size_t>(grid.size()));
		const double tolerance = 0.01 * factor * spacing;
		for (int iteration = 0; iteration < p_iterations.value(); ++iteration)
		{
			task.setCurrentStep((levels - 1 - level) * p_iterations.value() + iteration + 1);
			// Nothing is written before the loop ends: a cancel leaves both meshes as they were.
			if (inputDeleted() || (m_canceled = task.wasCanceled()))
				return;
			if (!displacement.values().empty() && (level < levels - 1 || iteration > 0))
			{
#pragma omp parallel for if (n > parallelVertices)
				for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i)
					current[static_cast<std::size_t>(i)] = started[static_cast<std::size_t>(i)] + displacement.sample(started[static_cast<std::size_t>(i)]);
			}
			m_finalResidual = measure(current, force);
			if (p_symmetric.value())
			{
				// Fixed vertices pull the moving vertex closest to them: parts of the fixed surface
				// that no moving vertex is near yet still draw the mesh out.
				NearestNeighborSearch search;
				search.buildIndex(current);
				search.findNearestNeighbors(fixed, 1, nearest, &nearestSquared);
				Points extra(n, Eigen::Vector3d::Zero());
				std::fill(hits.begin(), hits.end(), 0);
				for (std::size_t j = 0; j < fixed.size(); ++j)
					if (nearest[j] >= 0 && nearestSquared[j] < cutoff * cutoff)
					{
						const std::size_t i = static_cast<std::size_t>(nearest[j]);
						extra[i] += fixed[j] - current[i];
						++hits[i];
					}
				for (std::size_t i = 0; i < n; ++i)
					if (hits[i] > 0)
						force[i] = 0.5 * (force[i] + extra[i] / hits[i]);
			}
			if (m_finalResidual < tolerance)
				break;

			std::fill(pulls.begin(), pulls.end(), Eigen::Vector3f::Zero());
			std::fill(weights.begin(), weights.end(), 0.0f);
			for (std::size_t i = 0; i < n; ++i)
			{
				std::int64_t nodes[8];
				double w[8];
				if (!Reg::trilinearCell(grid, started[i], nodes, w))
					continue;
				for (int c = 0; c < 8; ++c)
				{
					pulls[static_cast<std::size_t>(nodes[c])] += static_cast<float>(w[c]) * force[i].cast<float>();
					weights[static_cast<std::size_t>(nodes[c])] += static_cast<float>(w[c]);
				}
			}
			Reg::smoothGaussian(grid, pulls, spreadSigma);
			Reg::smoothGaussian(grid, weights, spreadSigma);
			std::vector<Eigen::Vector3f>& u = displacement.values();
#pragma omp parallel for if (grid.size() > parallelNodes)
			for (std::int64_t k = 0; k < grid.size(); ++k)
			{
				const std::size_t s = static_cast<std::size_t>(k);
				u[s] += pulls[s] / std::max(weights[s], weightFloor);
			}
			Reg::smoothGaussian(grid, u, p_smoothing.value());
		}
		if (level == 0)
		{
#pragma omp parallel for if (n > parallelVertices)
			for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i)
				current[static_cast<std::size_t>(i)] = started[static_cast<std::size_t>(i)] + displacement.sample(started[static_cast<std::size_t>(i)]);
			m_finalResidual = measure(current, force);
		}
	}
	if (m_unreachedVertices > 0)
		Log::logf(Log::Warning, category, "{} of {} moving vertices stayed beyond the distance cutoff of {}", m_unreachedVertices, n,
				  p_distanceCutoff.value());

	const auto place = [&](const Eigen::Vector3d& world) {
		const Eigen::Vector3d s = (start * world.homogeneous()).head<3>();
		return Eigen::Vector3d(s + displacement.sample(s));
	};
	// Every position is computed before any is written: a mesh or cloud left half moved, or a
	// point the data refuses, is not a result.
	const auto placeAll = [&](const Points& world, const Eigen::Matrix4d& toWorld, Points& local) {
		const Eigen::Matrix4d fromWorld = toWorld.inverse();
		local.resize(world.size());
		for (std::size_t i = 0; i < world.size(); ++i)
		{
			local[i] = (fromWorld * place(world[i]).homogeneous()).head<3>();
			if (!local[i].allFinite())
				return false;
		}
		return true;
	};
	// A receiver of the progress may have given the moving mesh other vertices: the positions found
	// are those of the ones the run started from.
	if (m_moving->vertices() != movingVertices)
	{
		Log::log(Log::Error, category, "Failed to register meshes: the moving mesh's vertices changed during the registration; the meshes are "
									   "left as they are");
		return;
	}
	Points vertices, points;
	if (!placeAll(moving, m_moving->matrixToWorld(), vertices) ||
		(pointCloud && !placeAll(worldPoints(pointCloud->points(), pointCloud->matrixToWorld()), pointCloud->matrixToWorld(), points)))
	{
		Log::log(Log::Error, category, "Failed to register meshes: a registered position is not finite; the meshes are left as they were");
		return;
	}
	m_moving->beginUpdate();
	for (std::size_t i = 0; i < n; ++i)
		m_moving->setVertex(static_cast<Mesh::Index>(i), vertices[i]);
	m_moving->endUpdate();
	if (pointCloud)
	{
		pointCloud->beginUpdate();
		for (std::size_t i = 0; i < points.size(); ++i)
			pointCloud->setPoint(static_cast<PointCloud::Index>(i), points[i]);
		pointCloud->endUpdate();
	}
	setStatus(Success);
}
}
