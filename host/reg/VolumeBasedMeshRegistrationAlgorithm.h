#pragma once

#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/reg/FollowedInput.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion
{
class Mesh;
class PointCloud;

/// Deformable registration of a moving mesh onto a fixed one through a displacement field on a
/// regular grid.
///
/// 1. Start: the moving mesh is aligned to the fixed one by closest-vertex ICP with a similarity
///    (the default), a rigid or an affine motion (`initializationMode`), starting from the
///    centroid offset; or left where it is.
/// 2. The fixed surface's closest-triangle field is computed on a grid of `spacing` around both
///    meshes, exact up to `distanceCutoff` and empty beyond it (no attraction from farther away);
///    the coarser levels (`levels`) use multiples of both.
/// 3. Each iteration every moving vertex is pulled along the field (and, `symmetric`, towards
///    the fixed vertices it is closest to); the pulls are spread onto the grid by normalised
///    Gaussian smoothing and added to the displacement field (smoothed again when `smoothing` is
///    set). The levels run coarse to fine, each starting from the field of the one before.
///
/// The moving mesh's vertices (and the attached point cloud's points) are moved in place by the
/// start transform followed by the field; counts and faces are kept. The grid, the memory that
/// dominates, is kept within `memoryLimitMB`: a spacing that would exceed it is coarsened with a
/// warning. Settings that cannot work (spacing or cutoff not positive and finite, a memory limit
/// of 0 or above 1 TiB, missing or empty meshes, a moving mesh or point cloud whose matrix to
/// world cannot be inverted, a point of the cloud that is not finite) make `initialize` fail with
/// an error. A run that could not place every vertex and point, or whose grid does not fit in the
/// memory left, fails and writes none of them.
/// An input deleted meanwhile (a receiver of the progress may delete it) is let go of; a run
/// ends at that with an error naming it. A run registers the meshes as it found them, and fails
/// without writing when the moving mesh was given other vertices meanwhile.
class VolumeBasedMeshRegistrationAlgorithm : public Algorithm, public SignalReceiver
{
public:
	enum InitializationMode : int
	{
		NoInitialization = 0,
		SimilarityInitialization = 1,  ///< rotation, translation and uniform scale; the default
		RigidInitialization = 2,
		AffineInitialization = 3
	};

	/// Largest memory limit taken seriously: anything above is a mistake in the caller's units.
	static constexpr std::uint64_t maxMemoryLimitMB = 1u << 20;
	/// Grid memory per node: closest triangle, displacement, spread pulls and their weights.
	static constexpr std::uint64_t bytesPerNode = sizeof(std::int32_t) + 2 * 3 * sizeof(float) + sizeof(float);

	VolumeBasedMeshRegistrationAlgorithm();
	~VolumeBasedMeshRegistrationAlgorithm() override;

	void setFixed(const Mesh* fixed);
	void setMoving(Mesh* moving);

	/// Checks inputs and settings and sizes the grid; `Success` or `Failed` (also set as status).
	Status initialize();
	/// Runs `initialize` when it has not succeeded yet, or when the spacing or the memory limit
	/// changed since (otherwise checks the inputs and settings again, failing as it would), then
	/// the registration. Reports one step
	/// per iteration ("Registering meshes") and polls the cancel request as often, and at every
	/// iteration of the start alignment; a cancel ends the run with status `Failed`, `canceled`
	/// true and both meshes as they were.
	void compute() override;
	/// True when the last `compute` stopped at a cancel request.
	bool canceled() const { return m_canceled; }

	/// The spacing the grid got (after capping); 0 before `initialize`.
	double gridSpacing() const { return m_gridSpacing; }
	/// Mean distance of the moving vertices to the fixed surface after `compute`, a vertex beyond
	/// the cutoff counted as at the cutoff.
	double finalResidual() const { return m_finalResidual; }
	/// Moving vertices the fixed surface did not reach (beyond the cutoff) after `compute`; a
	/// warning names them when there are any.
	std::size_t unreachedVertices() const { return m_unreachedVertices; }

	/// Moved along with the moving mesh when set; not owned. Turns null when the cloud is deleted.
	FollowedInput<PointCloud> pointCloud{[this] { m_deletedInput = "point cloud"; }};

	Parameter<std::optional<std::uint64_t>> p_memoryLimitMB;
	Parameter<double> p_spacing;
	Parameter<double> p_distanceCutoff;
	Parameter<bool> p_symmetric;
	Parameter<InitializationMode> p_initializationMode;
	Parameter<int> p_iterations;
	/// Extra smoothing of the whole displacement field after each step, σ in grid nodes; 0 (the
	/// default) leaves the field where the smoothed pulls put it, near the surfaces, so that the
	/// work of each step follows the surfaces' size rather than the grid's.
	Parameter<double> p_smoothing;
	/// Resolution levels, coarse to fine: level l runs `iterations` on a grid of 2^l times the
	/// spacing with 2^l times the cutoff, starting from the field of the level above it.
	Parameter<int> p_levels;
	static constexpr int maxLevels = 8;

private:
	/// The work of `compute`, which may run out of memory.
	void run();
	/// Why the inputs and settings cannot be registered, with the status to report; empty when
	/// they can.
	std::optional<std::pair<Status, std::string>> unusable() const;

	FollowedInput<const Mesh> m_fixed{[this] { m_deletedInput = "fixed mesh"; }};
	FollowedInput<Mesh> m_moving{[this] { m_deletedInput = "moving mesh"; }};
	/// The input deleted since `compute` began; null while all are there.
	const char* m_deletedInput = nullptr;
	bool m_initialized = false;
	/// The spacing and memory limit `initialize` sized the grid for.
	double m_sizedSpacing = 0.0;
	std::optional<std::uint64_t> m_sizedMemoryLimitMB;
	bool m_canceled = false;
	double m_gridSpacing = 0.0;
	double m_finalResidual = 0.0;
	std::size_t m_unreachedVertices = 0;
};
KESTRION_ENUM_VALUES(VolumeBasedMeshRegistrationAlgorithm::InitializationMode, VolumeBasedMeshRegistrationAlgorithm::NoInitialization,
	VolumeBasedMeshRegistrationAlgorithm::AffineInitialization)
}
