#include "anatomy/registration/RegistrationImageWarp.h"

#include "anatomy/deformation/ApplyASCDeformation.h"
#include "host/lib/image/SharedImageSet.h"

#include <memory>
#include <vector>

namespace Kestrion
{
namespace
{
/// What a warp changes of an image set: each frame's placement and deformation.
struct WarpedState
{
	explicit WarpedState(const SharedImageSet& images)
	{
		for (int i = 0; i < images.size(); ++i)
		{
			placements.push_back(images.get(i)->matrixToWorld());
			deformations.push_back(images.deformation(i));
		}
	}

	void restore(SharedImageSet& images) const
	{
		bool moved = false;
		for (int i = 0; i < images.size() && i < static_cast<int>(placements.size()); ++i)
		{
			const Eigen::Matrix4d& placement = placements[static_cast<std::size_t>(i)];
			if (images.get(i)->matrixToWorld() != placement)
			{
				images.get(i)->setMatrixToWorld(placement);
				moved = true;
			}
			images.setDeformation(deformations[static_cast<std::size_t>(i)], i);
		}
		if (moved)
			images.signalTransformationChanged.emitSignal(&images);
	}

	std::vector<Eigen::Matrix4d> placements;
	/// Held here, the current field counts as shared: the warp attaches a fresh one instead of
	/// refilling it, so a failure cannot leave it half rewritten.
	std::vector<std::shared_ptr<Deformation>> deformations;
};
}

int warpImageSet(SharedImageSet& images, const AnatomicalStructureCollection& source, const ASCDeformation& deformation,
				 const AnatomicalStructureCollection* reference, bool invert, const std::optional<Eigen::Matrix4d>& matrix,
				 std::optional<double> resolution)
{
	ApplyASCDeformation warp;
	if (resolution)
		warp.resolution = *resolution;
	// A failing warp may already have moved the image set by the global part: put it back.
	const WarpedState before(images);
	const int status = warp.applyDeformation(images, source, deformation, reference, invert, matrix ? &*matrix : nullptr);
	if (status != Algorithm::Success)
		before.restore(images);
	return status;
}
}
