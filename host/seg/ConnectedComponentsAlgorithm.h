#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
class SharedImageSet;

/// Connected components of the foreground of one-channel images: the voxels whose intensity
/// (original values) is above `threshold`. Voxels connect across faces (6 neighbours), or with
/// `diagonal` also across edges and corners (26 neighbours). Found by union-find, slices in
/// parallel, then the joins between slices.
///
/// The output is one image set with one image per frame the set held when the run started, on
/// the frame's grid: with `mode` `LargestComponent` an unsigned 8-bit image that is 1 on the
/// largest component (of equal ones, the one reached first in voxel order) and 0 elsewhere, all 0
/// without foreground; with `AllComponents` an unsigned 32-bit image numbering the components
/// 1, 2, ... by decreasing size (ties in voxel order), 0 on the background.
///
/// Configured through plain fields, which emit nothing.
class ConnectedComponentsAlgorithm : public Algorithm, public SignalReceiver
{
public:
	enum Mode : int
	{
		AllComponents = 0,
		LargestComponent = 1
	};

	/// The set is borrowed and watched: once deleted (also by a receiver of the progress during a
	/// run) it is read no more.
	explicit ConnectedComponentsAlgorithm(const SharedImageSet* images);
	~ConnectedComponentsAlgorithm() override;

	/// Success with one image set; Failed, with the reason logged and no output, for no or an
	/// empty set, a frame of several channels or of 2³² voxels or more, a frame whose labelling
	/// does not fit in memory, an unknown mode, a threshold that is not a number, or a set deleted
	/// during the run. A cancel ends with status `Failed`, `canceled` true, no output and no error
	/// line.
	void compute() override;
	OwningDataList takeOutput() override;
	/// True when the last `compute` was ended by the user's cancel.
	bool canceled() const { return m_canceled; }

	float threshold = 0.5f;
	int mode = AllComponents;
	bool diagonal = false;

private:
	const SharedImageSet* m_images;
	OwningDataList m_output;
	bool m_canceled = false;
};
}
