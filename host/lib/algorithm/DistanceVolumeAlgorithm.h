#pragma once

#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

#include <optional>

namespace Kestrion
{
class ImageDescriptorWorld;
class Mesh;
class SharedImage;

/// The distance volume of a triangle mesh: at every voxel centre the exact distance in
/// millimetres to the nearest triangle (in world coordinates), negative inside when signed. The
/// inside test is `MeshSignedDistance`'s: pseudo-normals on surfaces that bound a solid, the
/// winding number on any other.
///
/// `compute` samples the mesh on a grid of its own: world axes, "spacing" millimetres, the
/// mesh's box plus two voxels on every side. `computeDistanceVolumeGPU` samples exactly the
/// grid of a given image instead, into its GPU texture when it has one, else into its memory.
///
/// Far from the surface the search can stop early: with "truncate", distances beyond
/// "truncationVoxels" voxels (of the largest spacing, at least one) are written as that band,
/// sign kept; a band that is not a finite number fails the run.
class DistanceVolumeAlgorithm : public Algorithm, public SignalReceiver
{
public:
	/// The mesh is borrowed; null serves `computeDistanceVolumeGPU`. A run samples a copy of its
	/// surface taken at its start, so that a receiver of the progress may delete the mesh; a later
	/// run finds it missing.
	explicit DistanceVolumeAlgorithm(const Mesh* mesh);
	~DistanceVolumeAlgorithm() override;

	/// Success with one image set of one float image; Failed, with the reason logged and no
	/// output, for a missing or unusable mesh, a bad spacing or truncation band, or a grid past the
	/// voxel limit. A cancel ends with status `Failed`, `canceled` true, no output and no error line.
	void compute() override;
	OwningDataList takeOutput() override;
	/// True when the last `compute` or `computeDistanceVolumeGPU` was ended by the user's cancel.
	bool canceled() const { return m_canceled; }

	/// Samples `mesh` on the grid of `distances` (single-channel float; a GPU image of an R32F
	/// texture or a memory image) and, with `writeIndices`, the nearest triangle into `indices`
	/// (single-channel 32-bit integer on the same grid; −1 beyond the band). With
	/// `signedDistance` the inside is negative. `voxelLimit` caps the grid (unset: the host's own
	/// cap). Failed, with the reason logged and both images untouched, for an unusable mesh or
	/// truncation band, a grid of the wrong layout or without voxels, or a grid past the limit;
	/// Failed, with `canceled` true, both images untouched and no error line, for a cancel.
	Status computeDistanceVolumeGPU(const Mesh& mesh, SharedImage& indices, SharedImage& distances, bool signedDistance,
		bool writeIndices, std::optional<unsigned long long> voxelLimit);

	/// The voxel cap this object passes on; unset by default.
	std::optional<unsigned long long> voxelLimit() const { return m_voxelLimit; }
	void setVoxelLimit(std::optional<unsigned long long> limit) { m_voxelLimit = limit; }

	Parameter<double> spacing{"spacing", 1.0, this};
	/// Sign the distances of `compute` (negative inside).
	Parameter<bool> signedDistance{"signedDistance", false, this};
	Parameter<bool> truncate{"truncate", true, this};
	Parameter<double> truncationVoxels{"truncationVoxels", 3.0, this};

private:
	/// The truncation band in millimetres for a grid of that spacing; infinite when off.
	double band(const Eigen::Vector3d& gridSpacing) const;

	const Mesh* m_mesh;
	std::optional<unsigned long long> m_voxelLimit;
	OwningDataList m_output;
	bool m_canceled = false;
};
}
