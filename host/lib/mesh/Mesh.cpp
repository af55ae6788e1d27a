#include "host/lib/mesh/Mesh.h"

#include "host/core/Log.h"
#include "host/core/ParallelPieces.h"
#include "host/lib/math/PowerOfTwoScale.h"
#include "host/lib/mesh/AffineMap.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <limits>

namespace Kestrion
{
namespace
{
const char* const kCategory = Mesh::logCategory;

Eigen::Vector3d nanVector()
{
	return Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
}

Eigen::Vector3d unitOrZero(const Eigen::Vector3d& v)
{
	const double n = v.norm();
	if (!(n > 0.0) || !std::isfinite(n))
		return Eigen::Vector3d::Zero();
	return v / n;
}

/// Half the side of a face from its first corner to corner `c`: halved before the difference, so
/// that corners further apart than the largest double still give a finite side.
Eigen::Vector3d halfSide(const std::vector<Eigen::Vector3d>& vertices, const Mesh::Face& face, std::size_t c)
{
	return 0.5 * vertices[static_cast<std::size_t>(face[c])] - 0.5 * vertices[static_cast<std::size_t>(face[0])];
}

/// The largest coordinate of the face's two half sides from its first corner.
double faceHalfSize(const std::vector<Eigen::Vector3d>& vertices, const Mesh::Face& face)
{
	return std::max(halfSide(vertices, face, 1).cwiseAbs().maxCoeff(), halfSide(vertices, face, 2).cwiseAbs().maxCoeff());
}
}

Mesh::Mesh(const std::string& name)
	: UpdatableData(name)
{
}

Mesh::~Mesh()
{
	announceDeletion();
}

Geometry::AlignedBox Mesh::bounds() const
{
	const AffineMap toWorld(matrixToWorld());
	return boundsOfPoints(m_vertices, [](const Eigen::Vector3d& p) { return p; }, &toWorld);
}

Geometry::AlignedBox Mesh::boundsLocal() const
{
	return boundsOfPoints(m_vertices, [](const Eigen::Vector3d& p) { return p; });
}

std::string Mesh::describe() const
{
	return fmt::format("Mesh '{}' ({} vertices, {} faces)", name(), numberOfVertices(), numberOfFaces());
}

bool Mesh::checkVertexIndex(Index i, const char* action) const
{
	if (i >= 0 && i < numberOfVertices())
		return true;
	Log::logf(Log::Error, kCategory, "Failed to {} of mesh '{}': vertex index {} is out of range ({} vertices)", action,
		name(), i, numberOfVertices());
	return false;
}

bool Mesh::checkFaceIndex(Index f, const char* action) const
{
	if (f >= 0 && f < numberOfFaces())
		return true;
	Log::logf(Log::Error, kCategory, "Failed to {} of mesh '{}': face index {} is out of range ({} faces)", action, name(),
		f, numberOfFaces());
	return false;
}

Eigen::Vector3d Mesh::vertex(Index i) const
{
	if (!checkVertexIndex(i, "read a vertex"))
		return nanVector();
	return m_vertices[static_cast<std::size_t>(i)];
}

bool Mesh::setVertex(Index i, const Eigen::Vector3d& v)
{
	if (!checkVertexIndex(i, "set a vertex"))
		return false;
	if (v.hasNaN())
	{
		Log::logf(Log::Error, kCategory, "Failed to set vertex {} of mesh '{}': a coordinate is NaN", i, name());
		return false;
	}
	m_vertices[static_cast<std::size_t>(i)] = v;
	return true;
}

Mesh::Index Mesh::addVertex(const Eigen::Vector3d& v)
{
	if (v.hasNaN())
	{
		Log::logf(Log::Error, kCategory, "Failed to add a vertex to mesh '{}': a coordinate is NaN", name());
		return -1;
	}
	// Room in every list first: running out of memory then leaves the mesh as it was.
	reserveMore(m_vertices, 1);
	m_vertexNormals.reserveElement();
	m_vertexColors.reserveElement();
	m_vertices.push_back(v);
	m_vertexNormals.append();
	m_vertexColors.append();
	return numberOfVertices() - 1;
}

Mesh::Face Mesh::faceVertices(Index f) const
{
	if (!checkFaceIndex(f, "read a face"))
		return Face{-1, -1, -1};
	return m_faces[static_cast<std::size_t>(f)];
}

Mesh::Index Mesh::addFace(Index a, Index b, Index c)
{
	const Index n = numberOfVertices();
	for (Index v : {a, b, c})
		if (v < 0 || v >= n)
		{
			Log::logf(Log::Error, kCategory, "Failed to add face ({}, {}, {}) to mesh '{}': vertex index {} is out of range ({} vertices)",
				a, b, c, name(), v, n);
			return -1;
		}
	if (a == b || b == c || a == c)
	{
		Log::logf(Log::Error, kCategory, "Failed to add face ({}, {}, {}) to mesh '{}': a face needs three distinct vertices",
			a, b, c, name());
		return -1;
	}
	// Room in every list first: running out of memory then leaves the mesh as it was.
	reserveMore(m_faces, 1);
	m_faceNormals.reserveElement();
	m_faceLabels.reserveElement();
	m_halfedgeColors.reserveElement();
	m_faces.push_back(Face{a, b, c});
	if (m_faceNormals.present())
		m_faceNormals.append(unitOrZero(faceCross(m_faces.back())));
	m_faceLabels.append();
	m_halfedgeColors.append();
	return numberOfFaces() - 1;
}

namespace
{
// Bitwise, not short-circuit, like the face test below.
bool nanVertex(const Eigen::Vector3d& v)
{
	return (int(v.x() != v.x()) | int(v.y() != v.y()) | int(v.z() != v.z())) != 0;
}

bool invalidFace(const Mesh::Face& face, Mesh::Index vertices)
{
	// Bitwise, not short-circuit: the loop over all faces then runs without branches. A negative
	// index is a huge one unsigned, so one comparison per index covers both ends.
	const auto count = static_cast<std::uint64_t>(vertices);
	return (int(static_cast<std::uint64_t>(face[0]) >= count) | int(static_cast<std::uint64_t>(face[1]) >= count) |
			   int(static_cast<std::uint64_t>(face[2]) >= count) | int(face[0] == face[1]) | int(face[1] == face[2]) |
			   int(face[0] == face[2])) != 0;
}
}

std::string Mesh::geometryProblem(const std::vector<Eigen::Vector3d>& vertices, const std::vector<Face>& faces)
{
	// Every load checks every element: one pass without early exits, on a few threads for large
	// meshes (a load waits for it), and only when something is wrong a second one for the first
	// culprit, which the message names.
	constexpr std::size_t piece = std::size_t(1) << 18;
	constexpr std::size_t threads = 4;
	const auto n = static_cast<Index>(vertices.size());
	const bool nan = !forEachPieceInParallel(vertices.size(), piece, threads, [&](std::size_t begin, std::size_t length) {
		bool found = false;
		for (std::size_t i = begin; i < begin + length; ++i)
			found |= nanVertex(vertices[i]);
		return !found;
	});
	if (nan)
		for (std::size_t i = 0; i < vertices.size(); ++i)
			if (nanVertex(vertices[i]))
				return fmt::format("vertex {} has a NaN coordinate", i);
	const bool invalid = !forEachPieceInParallel(faces.size(), piece, threads, [&](std::size_t begin, std::size_t length) {
		bool found = false;
		for (std::size_t f = begin; f < begin + length; ++f)
			found |= invalidFace(faces[f], n);
		return !found;
	});
	if (invalid)
		for (std::size_t f = 0; f < faces.size(); ++f)
			if (invalidFace(faces[f], n))
				return fmt::format("face {} ({}, {}, {}) is invalid for {} vertices", f, faces[f][0], faces[f][1], faces[f][2], n);
	return {};
}

bool Mesh::setGeometry(std::vector<Eigen::Vector3d> vertices, std::vector<Face> faces)
{
	std::string problem;
	if (setGeometry(std::move(vertices), std::move(faces), problem))
		return true;
	Log::logf(Log::Error, kCategory, "Failed to set the geometry of mesh '{}': {}", name(), problem);
	return false;
}

bool Mesh::setGeometry(std::vector<Eigen::Vector3d> vertices, std::vector<Face> faces, std::string& problem)
{
	problem = geometryProblem(vertices, faces);
	if (!problem.empty())
		return false;
	m_vertices = std::move(vertices);
	m_faces = std::move(faces);
	m_faceNormals.clear();
	m_vertexNormals.clear();
	m_faceLabels.clear();
	m_halfedgeColors.clear();
	m_vertexColors.clear();
	return true;
}

template <typename T>
bool Mesh::replaceAttribute(ElementAttribute<T>& target, std::vector<T> values, Index elements, const char* what)
{
	const std::size_t count = values.size();
	if (target.replace(std::move(values), static_cast<std::size_t>(elements)))
		return true;
	Log::logf(Log::Error, kCategory, "Failed to set the {} of mesh '{}': {} values where {} are needed", what, name(), count,
		static_cast<Index>(target.perElement()) * elements);
	return false;
}

bool Mesh::setFaceNormals(std::vector<Eigen::Vector3d> normals)
{
	return replaceAttribute(m_faceNormals, std::move(normals), numberOfFaces(), "face normals");
}

bool Mesh::setVertexNormals(std::vector<Eigen::Vector3d> normals)
{
	return replaceAttribute(m_vertexNormals, std::move(normals), numberOfVertices(), "vertex normals");
}

bool Mesh::setFaceLabels(std::vector<unsigned> labels)
{
	return replaceAttribute(m_faceLabels, std::move(labels), numberOfFaces(), "face labels");
}

bool Mesh::setHalfedgeColors(std::vector<Eigen::Vector4f> colors)
{
	return replaceAttribute(m_halfedgeColors, std::move(colors), numberOfFaces(), "half-edge colours");
}

bool Mesh::setVertexColors(std::vector<Eigen::Vector4f> colors)
{
	return replaceAttribute(m_vertexColors, std::move(colors), numberOfVertices(), "vertex colours");
}

Eigen::Vector3d Mesh::faceCross(const Face& face, std::optional<double> scale) const
{
	const double s = scale ? *scale : powerOfTwoScale(faceHalfSize(m_vertices, face));
	return (halfSide(m_vertices, face, 1) * s).cross(halfSide(m_vertices, face, 2) * s);
}

void Mesh::computeFaceNormals()
{
	std::vector<Eigen::Vector3d> normals(m_faces.size());
	for (std::size_t f = 0; f < m_faces.size(); ++f)
		normals[f] = unitOrZero(faceCross(m_faces[f]));
	m_faceNormals.replace(std::move(normals), m_faces.size());
}

void Mesh::computeVertexNormals()
{
	// The cross product's length is twice the face area, so summing it weights by area. Each
	// vertex sums its faces at one scale, that of its largest face, which keeps their weights in
	// proportion: one scale for the whole mesh would leave a small face no digits beside a huge one
	// elsewhere, and the mesh's extent (a vertex on no face far off, or at infinity) would leave all
	// faces none.
	// First the size of each vertex's largest face, then the scale for it.
	std::vector<double> vertexScale(m_vertices.size(), 0.0);
	for (const Face& face : m_faces)
		if (const double size = faceHalfSize(m_vertices, face); std::isfinite(size))
			for (Index v : face)
				vertexScale[static_cast<std::size_t>(v)] = std::max(vertexScale[static_cast<std::size_t>(v)], size);
	for (double& scale : vertexScale)
		scale = powerOfTwoScale(scale);
	std::vector<Eigen::Vector3d> sums(m_vertices.size(), Eigen::Vector3d::Zero());
	for (const Face& face : m_faces)
	{
		const double own = powerOfTwoScale(faceHalfSize(m_vertices, face));
		const Eigen::Vector3d cross = faceCross(face, own);
		// A degenerate face adds nothing (and is measured at scale 1, which may lie above its
		// vertices' own).
		if (!cross.allFinite() || cross == Eigen::Vector3d::Zero())
			continue;
		for (Index v : face)
		{
			// A power of two not above 1: the face at its vertex's scale, rounded only where it
			// vanishes beside the vertex's largest face.
			const double ratio = vertexScale[static_cast<std::size_t>(v)] / own;
			sums[static_cast<std::size_t>(v)] += cross * (ratio * ratio);
		}
	}
	for (auto& s : sums)
		s = unitOrZero(s);
	m_vertexNormals.replace(std::move(sums), m_vertices.size());
}

Eigen::Vector3d Mesh::faceNormal(Index f) const
{
	return m_faceNormals.get(f, [&] { return checkFaceIndex(f, "read a face normal"); });
}

Eigen::Vector3d Mesh::vertexNormal(Index i) const
{
	return m_vertexNormals.get(i, [&] { return checkVertexIndex(i, "read a vertex normal"); });
}

unsigned Mesh::faceLabel(Index f) const
{
	return m_faceLabels.get(f, [&] { return checkFaceIndex(f, "read a face label"); });
}

bool Mesh::setFaceLabel(Index f, unsigned label, bool createLabels)
{
	if (!checkFaceIndex(f, "set a face label"))
		return false;
	if (!m_faceLabels.present() && !createLabels)
	{
		Log::logf(Log::Error, kCategory, "Failed to set the label of face {} of mesh '{}': the mesh has no face labels", f, name());
		return false;
	}
	m_faceLabels.set(f, label, m_faces.size());
	return true;
}

void Mesh::clearFaceLabels()
{
	m_faceLabels.clear();
}

int Mesh::cornerOf(Index vertex, Index face) const
{
	const Face& corners = m_faces[static_cast<std::size_t>(face)];
	for (int c = 0; c < 3; ++c)
		if (corners[static_cast<std::size_t>(c)] == vertex)
			return c;
	Log::logf(Log::Error, kCategory, "Failed to find the half-edge of face {} of mesh '{}' at vertex {}: not a corner of the face",
		face, name(), vertex);
	return -1;
}

Eigen::Vector4f Mesh::halfedgeColor(Index vertex, Index face) const
{
	if (!m_halfedgeColors.present() || !checkFaceIndex(face, "read a half-edge colour"))
		return Eigen::Vector4f::Zero();
	const int corner = cornerOf(vertex, face);
	if (corner < 0)
		return Eigen::Vector4f::Zero();
	return m_halfedgeColors.values()[static_cast<std::size_t>(3 * face + corner)];
}

bool Mesh::setHalfedgeColor(Index vertex, Index face, const Eigen::Vector4f& color)
{
	if (!checkFaceIndex(face, "set a half-edge colour"))
		return false;
	const int corner = cornerOf(vertex, face);
	if (corner < 0)
		return false;
	m_halfedgeColors.set(3 * face + corner, color, m_faces.size());
	return true;
}

void Mesh::clearHalfedgeColors()
{
	m_halfedgeColors.clear();
}

Eigen::Vector4f Mesh::vertexColor(Index i) const
{
	return m_vertexColors.get(i, [&] { return checkVertexIndex(i, "read a vertex colour"); });
}

bool Mesh::setVertexColor(Index i, const Eigen::Vector4f& color)
{
	if (!checkVertexIndex(i, "set a vertex colour"))
		return false;
	m_vertexColors.set(i, color, m_vertices.size());
	return true;
}

void Mesh::clearVertexColors()
{
	m_vertexColors.clear();
}

bool Mesh::checkEdges(bool requireOppositeOrientation, bool logReason) const
{
	if (m_faces.empty())
	{
		if (logReason)
			Log::logf(Log::Detail, kCategory, "Mesh '{}' is not closed: it has no faces", name());
		return false;
	}
	// Every directed edge of every face, sorted so that the uses of one undirected edge are adjacent.
	struct EdgeUse
	{
		Index low;
		Index high;
		bool forward; // runs from low to high
	};
	std::vector<EdgeUse> uses;
	uses.reserve(3 * m_faces.size());
	for (const Face& face : m_faces)
		for (int c = 0; c < 3; ++c)
		{
			const Index from = face[static_cast<std::size_t>(c)];
			const Index to = face[static_cast<std::size_t>((c + 1) % 3)];
			uses.push_back(EdgeUse{std::min(from, to), std::max(from, to), from < to});
		}
	std::sort(uses.begin(), uses.end(),
		[](const EdgeUse& x, const EdgeUse& y) { return x.low != y.low ? x.low < y.low : x.high < y.high; });
	for (std::size_t begin = 0; begin < uses.size();)
	{
		std::size_t end = begin + 1;
		while (end < uses.size() && uses[end].low == uses[begin].low && uses[end].high == uses[begin].high)
			++end;
		if (end - begin != 2)
		{
			if (logReason)
				Log::logf(Log::Detail, kCategory, "Mesh '{}' is not closed: edge ({}, {}) is shared by {} faces", name(),
					uses[begin].low, uses[begin].high, end - begin);
			return false;
		}
		if (requireOppositeOrientation && uses[begin].forward == uses[begin + 1].forward)
		{
			if (logReason)
				Log::logf(Log::Detail, kCategory,
					"Mesh '{}' is not consistently oriented: both faces run along edge ({}, {}) in the same direction", name(),
					uses[begin].low, uses[begin].high);
			return false;
		}
		begin = end;
	}
	return true;
}

bool Mesh::isClosed() const
{
	return checkEdges(false, false);
}

bool Mesh::isWatertight(bool logReason) const
{
	return checkEdges(true, logReason);
}
}
