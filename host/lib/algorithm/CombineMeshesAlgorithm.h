#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

#include <vector>

namespace Kestrion
{
class Mesh;

/// Joins meshes into one mesh in world placement: the vertices of every input mapped to the
/// world by its matrix, the faces following in input order with their indices shifted (and their
/// last two corners swapped where a matrix mirrors, so that they still face out), the output's
/// matrix the identity. Face labels, vertex colours and half-edge colours are kept when
/// every input has them and dropped otherwise; normals are computed afresh, or (with
/// `recomputeNormals` off) carried over, turned into the world, where every input has them.
/// The output takes the first input's name.
class CombineMeshesAlgorithm : public Algorithm, public SignalReceiver
{
public:
	/// The meshes are borrowed; null entries are skipped. One deleted, also by a receiver of the
	/// progress during `compute`, fails that run and every later one.
	explicit CombineMeshesAlgorithm(std::vector<const Mesh*> meshes);
	~CombineMeshesAlgorithm() override;

	/// Success with one mesh; Failed, with the reason logged and no output, when no mesh is given,
	/// a matrix cannot place vertices in the world or a vertex (an infinite one) comes out NaN
	/// there, or a mesh was deleted. A cancel ends with status `Failed`, `canceled` true, no
	/// output and no error line.
	void compute() override;
	OwningDataList takeOutput() override;
	/// True when the last `compute` was ended by the user's cancel.
	bool canceled() const { return m_canceled; }

	/// Off: keep the inputs' normals (where all have them) instead of computing them again.
	bool recomputeNormals = true;

private:
	std::vector<const Mesh*> m_meshes;
	bool m_meshDeleted = false;
	OwningDataList m_output;
	bool m_canceled = false;
};
}
