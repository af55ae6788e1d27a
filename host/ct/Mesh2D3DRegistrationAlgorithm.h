#pragma once

#include "host/core/SignalImpl.h"
#include "host/ct/SyntheticCTFromMeshAlgorithm.h"
#include "host/ct/XRay2D3DRegistrationAlgorithm.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/algorithm/AlgorithmActions.h"

namespace Kestrion
{
class Mesh;
class SharedImageSet;

namespace CT
{
/// Compares a mesh with X-ray images: a synthetic CT made from the mesh, and the X-ray part that
/// compares its radiographs with the images level by level.
class Mesh2D3DRegistrationAlgorithm : public Algorithm, public AlgorithmActions
{
public:
	/// Both are borrowed; the mesh can be replaced through the synthetic CT's `setMesh`.
	Mesh2D3DRegistrationAlgorithm(SharedImageSet& xray, Mesh& mesh);
	~Mesh2D3DRegistrationAlgorithm() override;

	SyntheticCTFromMeshAlgorithm& syntheticCT() { return m_ct; }
	XRay2D3DRegistrationAlgorithm& xray2D3D() { return m_xray2d3d; }

	/// Rebuilds the synthetic CT and evaluates the current level.
	void compute() override;
	/// Also the synthetic CT's: its sampling is the long part of `compute`, where a cancel stops it.
	void setProgress(Progress* progress) override;

	/// Emitted by users of this algorithm after they changed the mesh or the parameters.
	SignalImpl<0> signalUpdate;

private:
	SyntheticCTFromMeshAlgorithm m_ct;
	XRay2D3DRegistrationAlgorithm m_xray2d3d;
};
}
}
