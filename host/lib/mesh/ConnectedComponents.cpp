/*
 * Numbers the connected components of a mesh with a union-find over its faces, and cuts the mesh
 * into one new mesh per component. The split works from a labelling passed in by the caller, which
 * may no longer fit the mesh, so it first compares labels, counts and faces with the mesh as it is
 * now. Only after these checks are labels used as plain indices, and a failed check is logged and
 * returns an empty list before any part is built. The parts are then gathered from per-component
 * lists of vertex and face indices, which carry geometry and attributes over in the same order.
 */
#include "host/lib/mesh/ConnectedComponents.h"

#include "host/core/Log.h"
#include "host/lib/mesh/Mesh.h"

#include <numeric>

namespace Kestrion::MeshProcessing
{
namespace
{
const char* const category = "Lib.ConnectedComponents";

/// The values of the listed elements, `perElement` values each, in the listed order.
template <typename T>
std::vector<T> gather(const std::vector<T>& values, const std::vector<Mesh::Index>& elements, size_t perElement = 1)
{
	std::vector<T> out;
	out.reserve(elements.size() * perElement);
	// With three values per element, element 2 copies values 6, 7 and 8. Nothing is range-checked
	// here, so the listed elements must exist in `values`.
	for (const Mesh::Index e : elements)
		for (size_t k = 0; k < perElement; ++k)
			out.push_back(values[static_cast<size_t>(e) * perElement + k]);
	return out;
}

// Union-find with path halving; the root of a set is always its smallest vertex, which gives
// the numbering by lowest vertex without a sort.
struct DisjointSets
{
	explicit DisjointSets(size_t n)
		: parent(n)
	{
		std::iota(parent.begin(), parent.end(), Mesh::Index(0));
	}
	Mesh::Index find(Mesh::Index v)
	{
		// Each step links v to its grandparent and moves there: with parents 3→2→1→0, find(3) sets
		// the parent of 3 to 1, goes on to 1 and returns 0. A parent is never larger than its
		// child, so the walk ends.
		while (parent[static_cast<size_t>(v)] != v)
		{
			parent[static_cast<size_t>(v)] = parent[static_cast<size_t>(parent[static_cast<size_t>(v)])];
			v = parent[static_cast<size_t>(v)];
		}
		return v;
	}
	void join(Mesh::Index a, Mesh::Index b)
	{
		// Only roots may be linked: giving a new parent to a vertex inside a set would cut it off
		// from its old root. Equal roots need no change.
		a = find(a);
		b = find(b);
		if (a < b)
			parent[static_cast<size_t>(b)] = a;
		else if (b < a)
			parent[static_cast<size_t>(a)] = b;
	}
	std::vector<Mesh::Index> parent;
};
}

ConnectedComponents::Labelling ConnectedComponents::labelConnectedComponents(const Mesh& mesh)
{
	const size_t n = static_cast<size_t>(mesh.numberOfVertices());
	DisjointSets sets(n);
	for (const Mesh::Face& face : mesh.faces())
	{
		// Two joins connect all three corners; the third edge adds nothing.
		sets.join(face[0], face[1]);
		sets.join(face[1], face[2]);
	}
	Labelling labelling;
	labelling.vertexLabels.assign(n, -1);
	for (size_t v = 0; v < n; ++v)
	{
		const size_t root = static_cast<size_t>(sets.find(static_cast<Mesh::Index>(v)));
		// Roots are the smallest vertex of their set, so a root is met before its other vertices.
		if (root == v)
		{
			// The label is the number of components so far, so it must be read before the push
			// below raises it. With five vertices and one face (0, 2, 4), the labels become 0, 1,
			// 0, 2, 0 and the counts 3, 1, 1.
			labelling.vertexLabels[v] = labelling.numComponents();
			labelling.vertexCounts.push_back(0);
		}
		else
			labelling.vertexLabels[v] = labelling.vertexLabels[root];
		++labelling.vertexCounts[static_cast<size_t>(labelling.vertexLabels[v])];
	}
	return labelling;
}

std::vector<std::unique_ptr<Mesh>> ConnectedComponents::splitConnectedComponents(const Mesh& mesh, const std::vector<int>& selection,
																				   const Labelling& labelling)
{
	const size_t n = static_cast<size_t>(mesh.numberOfVertices());
	const int count = labelling.numComponents();
	// This comes first because the checks below look labels up by the mesh's vertex indices.
	if (labelling.vertexLabels.size() != n)
	{
		Log::logf(Log::Error, category, "Failed to split a mesh: the labelling has {} vertices, the mesh {}", labelling.vertexLabels.size(), n);
		return {};
	}
	std::vector<std::int64_t> counted(static_cast<size_t>(count), 0);
	for (int label : labelling.vertexLabels)
	{
		// The range test has to precede the increment, which uses the label as an index.
		if (label < 0 || label >= count)
		{
			Log::logf(Log::Error, category, "Failed to split a mesh: vertex label {} is not one of its {} components", label, count);
			return {};
		}
		++counted[static_cast<size_t>(label)];
	}
	// The pieces are sized by the counts.
	for (int c = 0; c < count; ++c)
		if (labelling.vertexCounts[static_cast<size_t>(c)] != counted[static_cast<size_t>(c)])
		{
			Log::logf(Log::Error, category, "Failed to split a mesh: the labelling counts {} vertices in component {}, its labels {}",
				labelling.vertexCounts[static_cast<size_t>(c)], c, counted[static_cast<size_t>(c)]);
			return {};
		}
	// A face across components (one added since the labelling was made) belongs to no piece.
	for (std::size_t f = 0; f < mesh.faces().size(); ++f)
	{
		const Mesh::Face& face = mesh.faces()[f];
		const int l0 = labelling.vertexLabels[static_cast<size_t>(face[0])];
		const int l1 = labelling.vertexLabels[static_cast<size_t>(face[1])];
		const int l2 = labelling.vertexLabels[static_cast<size_t>(face[2])];
		if (l0 != l1 || l1 != l2)
		{
			Log::logf(Log::Error, category, "Failed to split a mesh: face {} ({}, {}, {}) has its corners in components {}, {} and {}", f,
				face[0], face[1], face[2], l0, l1, l2);
			return {};
		}
	}
	// An empty selection stands for all labels, and a label listed twice gives two separate
	// meshes.
	std::vector<int> wanted = selection;
	if (wanted.empty())
	{
		wanted.resize(static_cast<size_t>(count));
		std::iota(wanted.begin(), wanted.end(), 0);
	}
	for (int label : wanted)
		if (label < 0 || label >= count)
		{
			Log::logf(Log::Error, category, "Failed to split a mesh: component {} asked for, it has {}", label, count);
			return {};
		}

	// Each component's vertices and faces, by their indices in the mesh, in their original order.
	std::vector<std::vector<Mesh::Index>> vertexMembers(static_cast<size_t>(count));
	for (int c = 0; c < count; ++c)
		vertexMembers[static_cast<size_t>(c)].reserve(static_cast<size_t>(labelling.vertexCounts[static_cast<size_t>(c)]));
	// A vertex's position within its own component: for labels 0, 1, 0, 2, 0, vertex 4 gets 2, and
	// face (0, 2, 4) becomes (0, 1, 2) in its part.
	std::vector<Mesh::Index> local(n);
	for (size_t v = 0; v < n; ++v)
	{
		auto& members = vertexMembers[static_cast<size_t>(labelling.vertexLabels[v])];
		local[v] = static_cast<Mesh::Index>(members.size());
		members.push_back(static_cast<Mesh::Index>(v));
	}
	// The first corner's label stands for the whole face, since the check above has shown that all
	// three agree.
	std::vector<std::vector<Mesh::Index>> faceMembers(static_cast<size_t>(count));
	for (std::size_t f = 0; f < mesh.faces().size(); ++f)
		faceMembers[static_cast<size_t>(labelling.vertexLabels[static_cast<size_t>(mesh.faces()[f][0])])].push_back(static_cast<Mesh::Index>(f));

	std::vector<std::unique_ptr<Mesh>> out;
	out.reserve(wanted.size());
	for (int label : wanted)
	{
		const auto& vertexIndices = vertexMembers[static_cast<size_t>(label)];
		const auto& faceIndices = faceMembers[static_cast<size_t>(label)];
		std::vector<Mesh::Face> faces;
		faces.reserve(faceIndices.size());
		for (const Mesh::Index f : faceIndices)
		{
			const Mesh::Face& face = mesh.faces()[static_cast<size_t>(f)];
			faces.push_back({local[static_cast<size_t>(face[0])], local[static_cast<size_t>(face[1])], local[static_cast<size_t>(face[2])]});
		}
		auto part = std::make_unique<Mesh>(mesh.name());
		part->setMatrixToWorld(mesh.matrixToWorld());
		// Geometry goes in before the attributes: `setGeometry` clears them all, and the setters
		// compare their value counts with the part's new vertices and faces.
		part->setGeometry(gather(mesh.vertices(), vertexIndices), std::move(faces));
		// The part's elements keep what the mesh said of them.
		if (mesh.hasFaceNormals())
			part->setFaceNormals(gather(mesh.faceNormals(), faceIndices));
		if (mesh.hasVertexNormals())
			part->setVertexNormals(gather(mesh.vertexNormals(), vertexIndices));
		if (mesh.hasFaceLabels())
			part->setFaceLabels(gather(mesh.faceLabels(), faceIndices));
		// Three colours per face, one for each corner; they still match because the faces above
		// keep their corner order.
		if (mesh.hasHalfedgeColors())
			part->setHalfedgeColors(gather(mesh.halfedgeColors(), faceIndices, 3));
		if (mesh.hasVertexColors())
			part->setVertexColors(gather(mesh.vertexColors(), vertexIndices));
		out.push_back(std::move(part));
	}
	return out;
}
}
