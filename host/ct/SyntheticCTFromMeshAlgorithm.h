#pragma once

#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/ct/DensityVolume.h"
#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
class Mesh;

namespace CT
{
/// A synthetic CT of a closed mesh: density 1 inside and 0 outside on a grid of world axes
/// around it, blended over one voxel at the surface (from the signed distance) so that the
/// images made from it change smoothly as the mesh moves.
class SyntheticCTFromMeshAlgorithm : public Algorithm, public SignalReceiver
{
public:
	/// The mesh is borrowed, may be null, and is watched: once it is deleted the mesh is null.
	explicit SyntheticCTFromMeshAlgorithm(const Mesh* mesh = nullptr);
	~SyntheticCTFromMeshAlgorithm() override;

	const Mesh* mesh() const { return m_mesh; }
	/// Takes another mesh (and lets the former go); the volume follows at the next `update`.
	void setMesh(const Mesh* mesh);
	/// Rebuilds the volume from the mesh as it is now, reporting ("Synthetic CT") and polling the
	/// cancel request per slice; false (volume emptied, reason logged as an error) without a usable
	/// mesh or the memory for the volume, and false at a cancel, which is the user's choice and logged
	/// at Info.
	bool update();
	void compute() override;
	/// True when the last `update` stopped at a cancel request.
	bool canceled() const { return m_canceled; }

	const DensityVolume& volume() const { return m_volume; }

	/// Voxel size in mm.
	Parameter<double> p_spacing{"spacing", 2.0, this};

private:
	const Mesh* m_mesh;
	DensityVolume m_volume;
	bool m_canceled = false;
};
}
}
