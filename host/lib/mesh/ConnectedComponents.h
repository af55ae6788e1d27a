#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Kestrion
{
class Mesh;
}

namespace Kestrion::MeshProcessing
{
/// Connected components of a mesh: vertices joined by faces belong together, and a vertex on no
/// face is a component of its own.
class ConnectedComponents
{
public:
	/// Component number of every vertex, and the vertex count of every component. Components
	/// are numbered in the order of their lowest vertex index, so the numbering is the same for
	/// every run and every face order.
	struct Labelling
	{
		std::vector<int> vertexLabels;
		std::vector<std::int64_t> vertexCounts;

		int numComponents() const { return static_cast<int>(vertexCounts.size()); }
	};

	/// Labels the components of the mesh; an empty labelling for a mesh without vertices.
	static Labelling labelConnectedComponents(const Mesh& mesh);

	/// One new mesh per selected component (every component, in label order, when `selection` is
	/// empty; otherwise the listed labels in the listed order). Each holds the component's
	/// vertices and faces in their original order with the attributes the mesh has for them
	/// (normals, face labels, colours), and takes the mesh's name and matrix, so it lies where the
	/// component lay. A labelling that does not fit the mesh (another vertex count,
	/// counts other than those of its labels), or a label out of range, is refused with an error
	/// and gives an empty list.
	static std::vector<std::unique_ptr<Mesh>> splitConnectedComponents(const Mesh& mesh, const std::vector<int>& selection,
																	   const Labelling& labelling);
};
}
