#pragma once

#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

#include <vector>

namespace Kestrion
{
class SharedImageSet;

/// Surfaces of the current frame of an image set by marching cubes (see `MarchingCubes`),
/// as meshes in world coordinates.
///
/// With "multiLabel" (an unsigned 8-bit label map) one pass over the volume gives one mesh per
/// label of "labels" (empty: every non-zero value present), in ascending label order; voxels
/// outside the volume count as background, so every mesh is closed and outward, and its vertices
/// sit halfway between voxel centres: voxelised on the same grid it gives back its label's voxels
/// exactly. A mesh is named by the label's name in the set's `LabelDataComponent`, else "Label" +
/// the value; a label without voxels gives no mesh.
///
/// Otherwise the image (one channel, any pixel type, original intensities) gives one mesh where
/// it crosses "isoValue", named after the set (or "Iso-surface"), with vertices interpolated
/// along the voxel edges. Its inside is the side of the iso value away from most voxels of the
/// volume's border (those that are numbers): above it for a mask padded with zeros, below it for
/// a signed distance volume. Voxels that are not numbers are outside.
/// The volume is not extended, so a surface that reaches the border stays open there.
///
/// "smoothing" runs that many shrink-free smoothing iterations on every mesh. Voxels where the
/// optional mask (an unsigned 8-bit image of the same dimensions) is 0 count as outside; where
/// the mask cuts an iso-surface, its vertices sit halfway between voxel centres.
class LabelToMeshAlgorithm : public Algorithm, public SignalReceiver
{
public:
	/// Both are borrowed and watched: once deleted (also by a receiver of the progress during a
	/// run) they are read no more. The mask may be null.
	LabelToMeshAlgorithm(const SharedImageSet* images, const SharedImageSet* mask);
	~LabelToMeshAlgorithm() override;

	/// Success with the meshes (none when no surface was found); Failed, with the reason logged
	/// and no output, for no or an empty set, an image of several channels, a multi-label image
	/// that is not unsigned 8-bit, an unusable mask, an iso value that is not finite, negative
	/// smoothing, a code volume or surfaces that do not fit in memory, or an image or mask
	/// deleted before or during the run. A cancel ends with status `Failed`, `canceled` true, no
	/// output and no error line.
	void compute() override;
	OwningDataList takeOutput() override;
	/// True when the last `compute` was ended by the user's cancel.
	bool canceled() const { return m_canceled; }

	Parameter<bool> multiLabel{"multiLabel", false, this};
	Parameter<std::vector<unsigned char>> labels{"labels", {}, this};
	Parameter<double> isoValue{"isoValue", 0.5, this};
	Parameter<int> smoothing{"smoothing", 0, this};

private:
	const SharedImageSet* m_images;
	const SharedImageSet* m_mask;
	bool m_maskDeleted = false;
	OwningDataList m_output;
	bool m_canceled = false;
};
}
