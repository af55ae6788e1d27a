#pragma once

#include "host/core/DestructionWatch.h"
#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/image/ImageDescriptorWorld.h"

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class ASCDeformation;
class AnatomicalStructure;
class AnatomicalStructureCollection;
class AnatomicalStructureDeformation;
class Deformation;
class ScaledIso3;
class SharedImageSet;
namespace GL
{
class ProgramCache;
}
namespace Random
{
class Generator;
}

/// Makes an image set follow a deformation of anatomical structures, without resampling it: the
/// global similarity part moves the image set's placement, the rest becomes a dense displacement
/// field (`GlDenseDeformation`) attached to the image set and filled on the GPU (on the CPU when
/// no GPU program can be had, with the same values).
///
/// The field is the blend of a cloud of warp samples (`DeformationData`): every sample is a point
/// with a local affine map, and a point x goes to T(x) = Σ wᵢ·M·(x + dᵢ) / Σ wᵢ with
/// wᵢ = 1 / clamp(|pᵢ − x|, 1e-4, 1000)⁴. Each field texel holds T(x) − x.
///
/// As an algorithm it takes one image set and two collections, registers the second collection
/// onto the first and warps the image set by the inverse of the result; its warp operations
/// (`applyDeformation`, `applyDeformationSingleAS`) also serve the collection registration and
/// other callers. Logs under "AnatomyPlugin.ApplyASCDeformation". One thread at a time.
class ApplyASCDeformation : public Algorithm, public SignalReceiver
{
	class WarpedState;

public:
	/// An image set as it was before a warp, for a caller that must take back a warp that
	/// succeeded once a later step of its own fails. It holds the frames' deformations, so that the
	/// warp fills a new field instead of refilling the one to be put back. Follows the image set's
	/// deletion: nothing is put back then.
	class Undo : public SignalReceiver
	{
	public:
		explicit Undo(SharedImageSet& images);
		~Undo() override;
		Undo(const Undo&) = delete;
		Undo& operator=(const Undo&) = delete;
		/// Puts every frame's placement and deformation back, when the image set still exists.
		void restore();

	private:
		SharedImageSet* m_images;
		std::unique_ptr<WarpedState> m_state;
		std::vector<std::shared_ptr<Deformation>> m_deformations;
	};

	/// Warp samples in the single-precision layout that the GPU reads directly.
	struct DeformationData
	{
		/// x, y, z in world coordinates; the fourth value is the sample's group index.
		std::vector<Eigen::Vector4f> positions;
		/// dx, dy, dz; the fourth value is 1.
		std::vector<Eigen::Vector4f> displacements;
		/// One affine map M per sample group (samples of one mesh, one point cloud or one keypoint).
		std::vector<Eigen::Matrix4f> matrices;
		/// M⁻¹ per group; only the CPU inverse (`mapBackward`) reads them.
		std::vector<Eigen::Matrix4f> inverseMatrices;

		std::size_t size() const { return positions.size(); }
		bool empty() const { return positions.empty(); }
	};

	/// Registers `moving` onto `fixed` for `compute` (the collection registration with its
	/// automatic method, reporting to `progress`) and stores the deformation that carries the
	/// moving collection onto the fixed one in `result`; returns the algorithm status (0 success).
	/// The collection registration installs it (`setRegistration`), since it lives above the
	/// deformations and itself warps images through this class.
	using Registration = std::function<int(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving,
										   Progress* progress, ASCDeformation& result)>;

	/// Spacing of the displacement field grid, in world units on all three axes: above 0, at most
	/// `maxResolution`.
	Parameter<double> resolution{"resolution", 1.0, this};
	/// Coarser, the field of an image falls to a point or two per axis and carries no deformation.
	static constexpr double maxResolution = 100.0;
	/// The values "resolution" takes, and with it the collection registration's field resolution.
	static ParameterRange<double> resolutionRange() { return {0.0, maxResolution, true, false}; }
	/// Empty when a field `resolution` apart can be made over the image of `images` that the field
	/// is fitted to (the last); otherwise why not. Known before any registration runs.
	static std::string resolutionTooFine(const SharedImageSet& images, double resolution);
	/// How many vertices each mesh contributes to the samples; point clouds contribute all points.
	Parameter<int> approximateVerticesPerMesh{"approximateVerticesPerMesh", 100, this};

	ApplyASCDeformation();
	/// Warps `images` by the inverse of the registration of `moving` onto `fixed` when computed.
	/// The three are watched: once one is deleted, before or during a run, the run fails naming it.
	ApplyASCDeformation(SharedImageSet& images, AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving);
	~ApplyASCDeformation() override;
	ApplyASCDeformation(const ApplyASCDeformation&) = delete;
	ApplyASCDeformation& operator=(const ApplyASCDeformation&) = delete;

	/// Exactly one image set and exactly two collections (the first one is the fixed one).
	static bool createCompatible(const DataList& data, Algorithm** algorithm);
	/// What `createCompatible` accepts, for people.
	static std::string inputsDescription();
	/// Which image is warped where, for people.
	static std::string description();

	/// The warp changes the image set in place and hands out nothing.
	Outcome outcome() const override { return Outcome::ChangedInputs; }
	/// The image set, once the algorithm has one and while it exists.
	DataList changedInputs() const override;
	/// The image set and the two collections, those that still exist.
	DataList usedInputs() const override;

	/// Registers the moving collection onto the fixed one, then warps the image set by the inverse
	/// of the result. Status 1 on missing input, no installed registration, a "resolution" too
	/// fine for the image set (`resolutionTooFine`, refused before the registration) or a failed
	/// or canceled warp; the registration's own status when it fails. Only a success changes the
	/// image set.
	void compute() override;

	/// Warps `images` by `deformation`, whose identifiers name structures of `source`. Structures of
	/// `reference` (same identifiers) stand in for meshes and point clouds that the source lacks or
	/// holds empty. With `invert`, warps by the inverse. `matrix` goes to `applyScaledIso3` with
	/// the global part. Returns 0 on success, 1 on failure (logged) or when the `progress` given to
	/// the algorithm is canceled while the field is filled; then the image set keeps its
	/// placements and deformations, and a field it held keeps its grid and values.
	/// Receivers of the image set's signals may delete it, `source` or `reference`: the warp then
	/// fails at once, touching nothing that is gone (a surviving image set is put back). One that
	/// takes every frame out fails it with "No image to warp".
	int applyDeformation(SharedImageSet& images, const AnatomicalStructureCollection& source,
						 const ASCDeformation& deformation, const AnatomicalStructureCollection* reference = nullptr,
						 bool invert = false, const Eigen::Matrix4d* matrix = nullptr);
	/// The same for one structure: `globalPart` stands in front of the structure's deformation as
	/// a collection's global part does. A failure leaves the image set as it was as well.
	int applyDeformationSingleAS(SharedImageSet& images, const AnatomicalStructure& structure, const ScaledIso3& globalPart,
								 const AnatomicalStructureDeformation& deformation,
								 const AnatomicalStructure* reference = nullptr, bool invert = false,
								 const Eigen::Matrix4d* matrix = nullptr);

	/// Every later warp fills its field on this grid instead of one fitted to the image.
	void setDeformationDomain(const ImageDescriptorWorld& grid) { m_domain = grid; }
	const std::optional<ImageDescriptorWorld>& deformationDomain() const { return m_domain; }

	/// The samples of a collection deformation: per identifier, in ascending order, the samples of
	/// the source structure of that identifier. Nothing (error logged) when a structure's samples
	/// cannot be built; an identifier that no source structure carries is skipped with a warning.
	std::optional<DeformationData> buildDeformationData(const AnatomicalStructureCollection& source,
														const ASCDeformation& deformation,
														const AnatomicalStructureCollection* reference) const;

	/// Turns forward samples into backward ones (and back): positions move to where the samples
	/// map them, maps lead back.
	static void invertDeformationData(DeformationData& samples);
	/// Applies S after every sample's local map.
	static void leftMultiply(const ScaledIso3& s, DeformationData& samples);
	/// The blend T(x) of the samples' local maps; NaN for empty samples.
	static Eigen::Vector3d mapForward(const Eigen::Vector3d& x, const DeformationData& samples);
	/// The blend of the samples' closed-form inverses; NaN for empty samples.
	static Eigen::Vector3d mapBackward(const Eigen::Vector3d& y, const DeformationData& samples);
	/// Empty when the samples are usable (same counts of positions and displacements, every group
	/// index names a group, finite values); otherwise what is wrong.
	static std::string checkDeformationData(const DeformationData& samples);

	/// The compiled variants of the warp shader, one per group count.
	GL::ProgramCache* programCache() const { return m_programCache.get(); }

	/// Installs the registration that `compute` runs; an empty function removes it.
	static void setRegistration(Registration registration);

private:
	class InputsWatch;

	/// Appends the samples of one structure, starting at group `group`; the next free group index,
	/// or nothing (error logged) on failure.
	std::optional<int> addToDeformationData(int group, Random::Generator& generator, int verticesPerMesh,
											DeformationData& samples, const AnatomicalStructure& structure,
											const ScaledIso3& globalPart, AnatomicalStructureDeformation deformation,
											const AnatomicalStructure* reference) const;
	/// False, with the error that `compute` gives, when `approximateVerticesPerMesh` lies outside its
	/// range: set by code, where nothing checks it, it would leave meshes without samples.
	bool samplingInRange() const;
	/// Steps after the global part and the shortcut: orientation, grid, field, fill.
	int warpWithSamples(SharedImageSet& images, DeformationData samples, const ScaledIso3& globalPart, bool invert,
						const InputsWatch& watch);
	/// What `warp` returns; the image set as it was before unless that is success (or the image
	/// set was deleted meanwhile).
	static int keepingStateOnFailure(SharedImageSet& images, const InputsWatch& watch, const std::function<int()>& warp);

	SharedImageSet* m_images = nullptr;
	AnatomicalStructureCollection* m_fixed = nullptr;
	AnatomicalStructureCollection* m_moving = nullptr;
	/// What the host deleted first, for the error.
	std::optional<std::string> m_deleted;
	std::unique_ptr<GL::ProgramCache> m_programCache;
	std::optional<ImageDescriptorWorld> m_domain;
	/// Receivers of a run's progress and of the image set's move may delete an input, and the host
	/// closes this algorithm then.
	DestructionNotice m_destruction;
};
}
