#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

#include <cstdint>

namespace Kestrion
{
class Mesh;
class SharedImageSet;

/// Voxelises a mesh: an unsigned 8-bit label map holding 1 at the voxel centres inside the mesh
/// and 0 elsewhere (centres on the surface included), by the inside test of `MeshSignedDistance`,
/// so it agrees voxel for voxel with the sign of `DistanceVolumeAlgorithm` on the same grid.
/// A closed surface (every edge used as often in each direction) is crossed with the grid's rows,
/// in time proportional to its triangles plus the grid's voxels; any other is tested voxel by
/// voxel.
///
/// With a reference image set the output holds one label map per frame on that frame's grid;
/// without one, a single label map on a 1 mm grid of world axes around the mesh's box plus one
/// voxel on every side. The output's modality is the label-map modality.
class MeshToLabelMapAlgorithm : public Algorithm, public SignalReceiver
{
public:
	/// Both are borrowed; the reference may be null. A run works on a copy of the mesh and on the
	/// reference's grids taken at its start, so that a receiver of the progress may delete
	/// either; a later run finds them missing.
	MeshToLabelMapAlgorithm(const Mesh* mesh, const SharedImageSet* reference);
	~MeshToLabelMapAlgorithm() override;

	/// Success with one image set; Failed, with the reason logged and no output, for a missing or
	/// unusable mesh, an empty or deleted reference, or a grid past `maxVoxels`. A cancel ends
	/// with status `Failed`, `canceled` true, no output and no error line.
	void compute() override;
	OwningDataList takeOutput() override;
	/// True when the last `compute` was ended by the user's cancel.
	bool canceled() const { return m_canceled; }

	/// No label map may have more voxels than this.
	static constexpr std::uint64_t maxVoxels = std::uint64_t(1) << 31;

private:
	const Mesh* m_mesh;
	const SharedImageSet* m_reference;
	bool m_referenceDeleted = false;
	OwningDataList m_output;
	bool m_canceled = false;
};
}
