#pragma once

#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
class SharedImageSet;

/// Splits an image set into one image set per channel: set c holds channel c of every frame,
/// with the frames' pixel type, intensity mapping, spacing and placement, and the source set's
/// modality and data components; it is named after the source with " channel " + c appended
/// (a one-channel set keeps its name).
class SplitChannelsAlgorithm : public Algorithm
{
public:
	/// The set is borrowed and must outlive `compute`.
	explicit SplitChannelsAlgorithm(const SharedImageSet* images);
	~SplitChannelsAlgorithm() override;

	/// Success with one set per channel; Failed, with the reason logged and no output, for no or
	/// an empty set, frames of different channel counts, or unreadable frames.
	void compute() override;
	OwningDataList takeOutput() override;

private:
	const SharedImageSet* m_images;
	OwningDataList m_output;
};
}
