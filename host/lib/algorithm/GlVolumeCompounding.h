#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/image/ImageDescriptorWorld.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Kestrion
{
class SharedImage;
class SharedImageSet;

/// Fuses every frame of several image sets into one image on a grid that covers them all.
///
/// Maximum mode (the one mode there is): the grid has the orientation of the first frame and
/// covers the extents of all frames; its spacing is the finest per axis when every frame shares
/// that orientation, otherwise the finest spacing of any axis on all three. Each voxel takes the
/// largest intensity that any frame covering it gives by trilinear interpolation (infinities
/// included; no number only where no covering frame gives one); voxels that no frame covers are
/// 0. Frames must have the same number of channels. The output keeps the frames' pixel type and
/// intensity mapping when all share them (integer values rounded and clamped to the type),
/// otherwise it is float with the identity mapping.
class GlVolumeCompounding : public Algorithm, public SignalReceiver
{
public:
	enum Mode : int
	{
		Maximum = 3
	};

	/// The sets are borrowed; null entries are skipped. A run holds the elements of the frames it
	/// fuses, so that a receiver of the progress may delete a set; a later run fails finding it
	/// missing.
	explicit GlVolumeCompounding(std::vector<const SharedImageSet*> images);
	~GlVolumeCompounding() override;

	/// False, with an error and nothing changed, for a mode other than `Maximum`.
	bool setMode(int mode);
	int mode() const { return m_mode; }

	/// Success with one image set of one frame; Failed, with the reason logged and no output, for
	/// no frames, differing channel counts, unreadable frames, a deleted set or a grid past
	/// `maxVoxels`. A cancel ends with status `Failed`, `canceled` true, no output and no error line.
	void compute() override;
	OwningDataList takeOutput() override;
	/// True when the last `compute` was ended by the user's cancel.
	bool canceled() const { return m_canceled; }

	/// The grid `compute` fills, or nothing (with the reason logged) when the frames give none.
	std::optional<ImageDescriptorWorld> unionGrid() const;

	/// No fused image may have more voxels than this.
	static constexpr std::uint64_t maxVoxels = std::uint64_t(1) << 31;

private:
	std::vector<const SharedImage*> frames() const;

	std::vector<const SharedImageSet*> m_images;
	bool m_setDeleted = false;
	int m_mode = Maximum;
	OwningDataList m_output;
	bool m_canceled = false;
};
}
