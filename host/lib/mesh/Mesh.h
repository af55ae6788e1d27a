#pragma once

#include "host/core/AlignedBox.h"
#include "host/lib/data/UpdatableData.h"
#include "host/lib/mesh/ElementAttribute.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
/// Triangle mesh: vertices in the mesh's local coordinates (placed in the world by the `Data`
/// matrix), faces of three distinct vertex indices, and optional per-element attributes: face
/// and vertex normals, face labels, vertex colours and half-edge colours (one colour per face
/// corner, the half-edge leaving that corner's vertex).
///
/// Indices and counts are 64-bit. A bad index or a NaN coordinate is refused with a logged error
/// and leaves the mesh as it was; reads at a bad index log an error and return a NaN vertex, a
/// zero normal or colour, or label 0.
///
/// Edits emit nothing themselves (see `UpdatableData`). Normals are derived data: vertex edits leave them stale until `computeFaceNormals` /
/// `computeVertexNormals` run again.
class Mesh : public UpdatableData<Mesh>
{
public:
	using Index = std::int64_t;
	using Face = std::array<Index, 3>;

	explicit Mesh(const std::string& name = {});
	/// Deep copy of geometry and attributes (see `UpdatableData` for the rest).
	Mesh(const Mesh& other) = default;
	~Mesh() override;

	static constexpr const char* logCategory = "Lib.Mesh";
	static constexpr const char* logNoun = "mesh";

	Kind kind() const override { return MeshKind; }
	/// Box of the vertices mapped to world (exact, not the mapped local box).
	Geometry::AlignedBox bounds() const override;
	std::string describe() const override;
	/// Box of the vertices in the mesh's own coordinates.
	Geometry::AlignedBox boundsLocal() const;

	Index numberOfVertices() const { return static_cast<Index>(m_vertices.size()); }
	Index numberOfFaces() const { return static_cast<Index>(m_faces.size()); }
	const std::vector<Eigen::Vector3d>& vertices() const { return m_vertices; }
	const std::vector<Face>& faces() const { return m_faces; }

	/// Vertex in local coordinates; NaN components for a bad index.
	Eigen::Vector3d vertex(Index i) const;
	bool setVertex(Index i, const Eigen::Vector3d& v);
	/// Index of the new vertex, or −1 for a NaN coordinate. Present vertex attributes grow with
	/// a zero entry.
	Index addVertex(const Eigen::Vector3d& v);

	/// The three vertex indices of a face; {−1, −1, −1} for a bad index.
	Face faceVertices(Index f) const;
	/// Index of the new face, or −1 when an index is out of range or repeated. Present face
	/// attributes grow: label 0, zero half-edge colours, the face's normal.
	Index addFace(Index a, Index b, Index c);

	/// Replaces the whole geometry after checking all of it (no NaN vertex, every face of three
	/// distinct valid indices); on failure logs the first problem and changes nothing. All
	/// attributes are dropped, since they described the old elements.
	bool setGeometry(std::vector<Eigen::Vector3d> vertices, std::vector<Face> faces);
	/// The same, checked once, with the problem handed back in `problem` instead of logged (for
	/// readers whose own caller reports it).
	bool setGeometry(std::vector<Eigen::Vector3d> vertices, std::vector<Face> faces, std::string& problem);
	/// Why `setGeometry` would refuse these (a NaN vertex, a face index out of range or repeated);
	/// empty when it would not.
	static std::string geometryProblem(const std::vector<Eigen::Vector3d>& vertices, const std::vector<Face>& faces);

	/// Unit normal per face, by the right-hand rule on the face's vertex order; zero for a
	/// degenerate face.
	void computeFaceNormals();
	/// Unit normal per vertex: the area-weighted sum of its faces' normals; zero for a vertex on
	/// no face or only on degenerate ones.
	void computeVertexNormals();
	bool hasFaceNormals() const { return m_faceNormals.present(); }
	bool hasVertexNormals() const { return m_vertexNormals.present(); }
	Eigen::Vector3d faceNormal(Index f) const;
	Eigen::Vector3d vertexNormal(Index i) const;

	bool hasFaceLabels() const { return m_faceLabels.present(); }
	/// 0 for a bad index or a mesh without labels.
	unsigned faceLabel(Index f) const;
	/// Sets the label of one face. A mesh without labels gets them (all 0) only when
	/// `createLabels` is true; otherwise the call is refused with an error.
	bool setFaceLabel(Index f, unsigned label, bool createLabels);
	void clearFaceLabels();

	bool hasHalfedgeColors() const { return m_halfedgeColors.present(); }
	/// Colour of the half-edge of `face` that leaves `vertex`; zero when the mesh has none, the
	/// face index is bad or the vertex is not a corner of the face.
	Eigen::Vector4f halfedgeColor(Index vertex, Index face) const;
	/// The first call gives the mesh half-edge colours, all zero before this one.
	bool setHalfedgeColor(Index vertex, Index face, const Eigen::Vector4f& color);
	void clearHalfedgeColors();

	bool hasVertexColors() const { return m_vertexColors.present(); }
	/// RGBA; zero when the mesh has no vertex colours or the index is bad.
	Eigen::Vector4f vertexColor(Index i) const;
	/// The first call gives the mesh vertex colours, all zero before this one.
	bool setVertexColor(Index i, const Eigen::Vector4f& color);
	void clearVertexColors();

	/// The stored attributes whole, in element order; empty when absent. For bulk readers and
	/// writers such as the native data file.
	const std::vector<Eigen::Vector3d>& faceNormals() const { return m_faceNormals.values(); }
	const std::vector<Eigen::Vector3d>& vertexNormals() const { return m_vertexNormals.values(); }
	const std::vector<unsigned>& faceLabels() const { return m_faceLabels.values(); }
	/// Three per face, in corner order.
	const std::vector<Eigen::Vector4f>& halfedgeColors() const { return m_halfedgeColors.values(); }
	const std::vector<Eigen::Vector4f>& vertexColors() const { return m_vertexColors.values(); }

	/// Replace one attribute whole, exactly as given (stored normals are not recomputed, so a
	/// mesh read back equals the one written). A list of the wrong length is refused with an
	/// error and changes nothing.
	bool setFaceNormals(std::vector<Eigen::Vector3d> normals);
	bool setVertexNormals(std::vector<Eigen::Vector3d> normals);
	bool setFaceLabels(std::vector<unsigned> labels);
	bool setHalfedgeColors(std::vector<Eigen::Vector4f> colors);
	bool setVertexColors(std::vector<Eigen::Vector4f> colors);

	/// True when every edge is shared by exactly two faces; false for a mesh without faces.
	bool isClosed() const;
	/// Closed, and every edge's two faces run along it in opposite directions (consistent
	/// orientation). With `logReason` the first offending edge is logged at detail level.
	bool isWatertight(bool logReason) const;

private:
	bool checkVertexIndex(Index i, const char* action) const;
	bool checkFaceIndex(Index f, const char* action) const;
	/// Corner 0..2 of `vertex` in `face`, or −1.
	int cornerOf(Index vertex, Index face) const;
	/// The cross product of the face's half sides from its first corner, scaled by `scale` (a
	/// power of two), by default one near the face's own size: the direction survives sizes whose
	/// differences or products would overflow or underflow.
	Eigen::Vector3d faceCross(const Face& face, std::optional<double> scale = std::nullopt) const;
	bool checkEdges(bool requireOppositeOrientation, bool logReason) const;
	template <typename T>
	bool replaceAttribute(ElementAttribute<T>& target, std::vector<T> values, Index elements, const char* what);

	std::vector<Eigen::Vector3d> m_vertices;
	std::vector<Face> m_faces;
	ElementAttribute<Eigen::Vector3d> m_faceNormals;
	ElementAttribute<Eigen::Vector3d> m_vertexNormals;
	ElementAttribute<unsigned> m_faceLabels;
	ElementAttribute<Eigen::Vector4f> m_halfedgeColors{3}; // in corner order
	ElementAttribute<Eigen::Vector4f> m_vertexColors;
};
}
