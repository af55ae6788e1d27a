#pragma once

#include "host/core/Parameter.h"
#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
class Mesh;

/// Turns a mesh into a point cloud: its vertices, or points drawn on its surface with a density
/// proportional to area (each face is chosen with probability proportional to its area, then a
/// uniform point inside it). The draws come from a generator seeded by "seed", so a mesh and a
/// seed always give the same points. The cloud keeps the mesh's local coordinates, name and
/// matrix, so it lies where the mesh lies.
class MeshToPointCloudAlgorithm : public Algorithm
{
public:
	enum Sampling : int
	{
		Vertices = 0,
		Surface = 1
	};

	/// The mesh is borrowed and must outlive `compute`.
	explicit MeshToPointCloudAlgorithm(const Mesh& mesh);
	~MeshToPointCloudAlgorithm() override;

	/// Success with one point cloud in the output; Failed, with an error logged and no output,
	/// for a bad "areaPerPoint" or one that would ask for more than `maxPoints` points.
	void compute() override;
	OwningDataList takeOutput() override;

	/// No run may ask for more points than this.
	static constexpr double maxPoints = 5e7;

	Parameter<int> sampling{"sampling", Vertices, this};
	/// Surface area per drawn point, as a fraction of the squared diagonal of the mesh's box: the
	/// point count then does not depend on the mesh's size or unit (a sphere gets about
	/// 1.05 / fraction points).
	Parameter<double> areaPerPoint{"areaPerPoint", 0.001, this};
	Parameter<int> seed{"seed", 0, this};

private:
	const Mesh& m_mesh;
	OwningDataList m_output;
};
}
