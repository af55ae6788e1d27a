#pragma once

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/registration/AnatomicalStructureRegistration.h"
#include "host/core/EnumValues.h"
#include "host/core/Parameter.h"
#include "host/reg/FollowedInput.h"

#include <Eigen/Core>

#include <memory>
#include <optional>

namespace Kestrion
{
class SharedImageSet;

namespace AnatomicalStructureRegistrations
{
/// Refines the pose and shape of one structure by registering the images around it: both
/// images are cropped to a box around the structure (in the moving image's frame, the fixed one
/// brought there by the first guess), optionally turned into modality-independent descriptors
/// with a distance channel of the structure, registered (demons on descriptors, or an affine
/// registration of the crops), and the movement found becomes a deformation of the structure:
/// a similarity, per-vertex displacements of each mesh and a displacement per keypoint.
///
/// The moving structure must lie on the moving image, and the first guess (its linear part)
/// maps the moving image's frame to the fixed one's. Crops and descriptors are cached in the
/// two structures' image stores ("Kestrion.Crop", "Kestrion.DISADescriptor") and reused while
/// the crop grid, the moving crop's place in the moving image (attribute "cropInMovingImage":
/// a structure moved whole carries its crop along) and the distance setting stay the same.
class ASImageBasedRefine : public AnatomicalStructureRegistration
{
public:
	enum AlignmentMethod : int
	{
		DISA = 0, ///< demons registration of descriptors
		LNCC = 1, ///< affine registration of the crops, local correlation
		NONE = 2, ///< no image registration: the first guess alone
		LC2 = 3,  ///< affine registration of the crops, local linear combination
		NCC = 4   ///< affine registration of the crops, correlation
	};

	/// Neither image set is owned. One the host deletes is let go of: every refinement from then
	/// on fails with an error naming it.
	ASImageBasedRefine(SharedImageSet& fixedImages, SharedImageSet& movingImages);
	ASImageBasedRefine(const ASImageBasedRefine& other);
	ASImageBasedRefine(ASImageBasedRefine&& other);
	ASImageBasedRefine& operator=(const ASImageBasedRefine&) = delete;
	~ASImageBasedRefine() override;

	/// What a refinement of one pair found.
	struct Refinement
	{
		/// The deformation that maps the moving structure onto the fixed image; empty when none
		/// could be computed.
		std::optional<AnatomicalStructureDeformation> deformation;
		/// The registration's own cost (lower is better) of the images at the first guess and
		/// where the registration ended: the similarity of the crops over the fixed structure and
		/// 10 mm around it, or for DISA the squared differences of the descriptors. Empty in NONE
		/// mode and where the images cannot be compared.
		std::optional<double> firstGuessCost, refinedCost;
		/// The registration ended where the images agree less than at the first guess, so the
		/// deformation is the first guess's.
		bool keptFirstGuess = false;
	};

	/// The deformation mapping `moving` onto the fixed image, or empty when a setting lies outside
	/// its range, the caches cannot be made, an image registration fails, or DISA finds no weight
	/// for the moving structure. When the registration makes the images agree less than the first
	/// guess did, the first guess's deformation, with a warning. Stores caches in both structures.
	std::optional<AnatomicalStructureDeformation> computeRegistration(const StructurePair& structures) const override;
	/// As `computeRegistration`, without the warning, with the costs it compared.
	Refinement refine(const StructurePair& structures) const;
	/// "fixed" or "moving" once that image set was deleted, when no refinement can run any more;
	/// null while both are there.
	const char* deletedImageSet() const;
	/// True when every setting lies inside its range; otherwise false with an error naming them.
	bool settingsAccepted() const;
	/// True when both structures hold the crop cache, and for DISA the descriptor cache too.
	bool canRegister(const StructurePair& structures) const override;
	/// `Deformable`, whatever the configuration.
	RegistrationType registrationType() const override;
	std::string name() const override { return "Image-based refine"; }

	/// Makes or reuses the crops (and for DISA the descriptors) of the pair: reused only while they
	/// hold what this call samples from its images with this first guess. True when both
	/// structures hold caches valid for the current settings afterwards; false with an error when
	/// the crop lies wholly outside the moving image set, or outside the fixed one where the first
	/// guess puts it, and once a receiver of a cache's announcement deleted either structure, which
	/// is not read after that.
	bool computeCropsAndDISA(AnatomicalStructure& fixed, AnatomicalStructure& moving, const AnatomicalStructureDeformation* initial) const;
	/// The descriptor of a crop; null when it cannot be computed.
	std::unique_ptr<SharedImageSet> computeDISADescriptor(SharedImageSet& crop) const;
	/// The descriptor as one image per channel, with the structure's distance channel
	/// 1 − clamp(d, 0, 4) / 4 appended when `withDistance` and the structure holds a mesh; null
	/// on failure, and without a log line when cancelled or when a receiver of the progress
	/// deletes the structure.
	std::unique_ptr<SharedImageSet> addDistanceChannel(SharedImageSet& descriptor, const AnatomicalStructure& structure,
		bool withDistance) const;
	/// exp(−s / weightDecay) with s = d beyond weightMargin from the surface and 0 within it, on
	/// the structure's bounding grid; null without a mesh, when its distance image fails, is
	/// cancelled or loses the structure to a receiver of the progress, or when a setting lies
	/// outside its range.
	std::unique_ptr<SharedImageSet> computeWeightImage(const AnatomicalStructure& structure) const;

	Parameter<AlignmentMethod> similarityMeasure;
	/// Voxel size of the crops in mm, above 0 and at most `maxCropResolution`.
	Parameter<double> cropResolution;
	/// Margin of the crops around the meshes in mm, 0 to `maxCropMargin`.
	Parameter<double> cropMargin;
	Parameter<double> weightMargin;
	/// Length of the weight's fall-off in mm, at least `minWeightDecay`.
	Parameter<double> weightDecay;
	Parameter<bool> useDistanceVolumesAsTargetChannel;

	/// Coarser, the crop of a vertebra is a voxel or two across and its registration moves nothing.
	static constexpr double maxCropResolution = 10.0;
	/// Far below any voxel; a decay of a subnormal size overflows the exponent's factor.
	static constexpr double minWeightDecay = 1e-3;
	/// A metre on every side holds any structure's surroundings; far past it the crop's extent is
	/// no longer finite.
	static constexpr double maxCropMargin = 1000.0;

private:
	/// Whether an image set went, logging then why refining `identifier` fails.
	bool imagesDeleted(const std::string& identifier) const;

	// A receiver of the progress reports may delete either set while a refinement runs.
	FollowedInput<SharedImageSet> m_fixedImages;
	FollowedInput<SharedImageSet> m_movingImages;
};
KESTRION_ENUM_VALUES(ASImageBasedRefine::AlignmentMethod, ASImageBasedRefine::DISA, ASImageBasedRefine::NCC)
}
}
