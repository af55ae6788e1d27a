/*
 * Unrolls an indexed mesh into flat float arrays, with separate corners for each face, and keeps
 * them in one vertex array. A change of the mesh merely clears a flag; the work waits for the next
 * call of `triangles`, which also rebuilds when other colours are asked for than those last built.
 * As one vertex array serves all colourings, the reference from an earlier call shows the colours
 * of the latest one.
 */
#include "host/lib/display/MeshGl.h"

#include "host/gl/VertexArray.h"
#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/mesh/Mesh.h"

#include <Eigen/Geometry>
#include <cmath>

namespace Kestrion
{
MeshGl::MeshGl(const Mesh& mesh)
	: m_mesh(&mesh)
{
	mesh.signalChanged.connect(this, [this] { m_built = false; });
}

// Defined here, where `GL::VertexArray` is a complete type: the header just declares it, and the
// `unique_ptr` needs the full type to delete it.
MeshGl::~MeshGl() = default;

bool MeshGl::hasColors(Colors colors) const
{
	switch (colors)
	{
	case Colors::Vertex: return m_mesh->hasVertexColors();
	case Colors::FaceLabel: return m_mesh->hasFaceLabels();
	default: return true;
	}
}

void MeshGl::labelColor(unsigned label, float rgb[3])
{
	if (label == 0)
	{
		rgb[0] = rgb[1] = rgb[2] = 0.5f;
		return;
	}
	// Golden-ratio steps around the hue circle keep neighbouring labels apart.
	const double hue = std::fmod(label * 0.618033988749895, 1.0) * 6.0;
	// The fraction within the hue sector blends between two pure colours. Label 1 gives hue 3.708,
	// so sector 3 with f = 0.708 and q = 0.292: the colour (0, 0.292, 1), a blue.
	const double f = hue - std::floor(hue);
	const float q = static_cast<float>(1.0 - f);
	const float t = static_cast<float>(f);
	const float table[6][3] = {{1, t, 0}, {q, 1, 0}, {0, 1, t}, {0, q, 1}, {t, 0, 1}, {1, 0, q}};
	const int sector = static_cast<int>(hue) % 6;
	for (int i = 0; i < 3; ++i)
		rgb[i] = table[sector][i];
}

const GL::VertexArray& MeshGl::triangles(Colors colors)
{
	// Falls back before the cache test, so that repeated requests for colours the mesh lacks match
	// buffers built as `None` instead of rebuilding them on each call.
	if (!hasColors(colors))
		colors = Colors::None;
	if (!m_triangles)
		m_triangles = std::make_unique<GL::VertexArray>();
	if (m_built && colors == m_builtColors)
		return *m_triangles;
	const Mesh& mesh = *m_mesh;
	const std::size_t corners = static_cast<std::size_t>(mesh.numberOfFaces()) * 3;
	std::vector<float> positions, normals, rgba;
	positions.reserve(corners * 3);
	normals.reserve(corners * 3);
	if (colors != Colors::None)
		rgba.reserve(corners * 4);
	const bool smooth = mesh.hasVertexNormals();
	const std::vector<Eigen::Vector3d>& vertices = mesh.vertices();
	for (Mesh::Index f = 0; f < mesh.numberOfFaces(); ++f)
	{
		const Mesh::Face& face = mesh.faces()[static_cast<std::size_t>(f)];
		const Eigen::Vector3d& a = vertices[static_cast<std::size_t>(face[0])];
		// Not of unit length: the cross product is as long as twice the face's area, and zero for
		// a degenerate face. It points to the side from which the corners run counter-clockwise.
		const Eigen::Vector3d flat = (vertices[static_cast<std::size_t>(face[1])] - a).cross(vertices[static_cast<std::size_t>(face[2])] - a);
		float label[3] = {0, 0, 0};
		if (colors == Colors::FaceLabel)
			labelColor(mesh.faceLabel(f), label);
		for (Mesh::Index v : face)
		{
			const Eigen::Vector3d& p = vertices[static_cast<std::size_t>(v)];
			const Eigen::Vector3d n = smooth ? mesh.vertexNormal(v) : flat;
			for (int i = 0; i < 3; ++i)
			{
				positions.push_back(static_cast<float>(p[i]));
				normals.push_back(static_cast<float>(n[i]));
			}
			if (colors == Colors::Vertex)
			{
				const Eigen::Vector4f c = mesh.vertexColor(v);
				rgba.insert(rgba.end(), c.data(), c.data() + 4);
			}
			else if (colors == Colors::FaceLabel)
				rgba.insert(rgba.end(), {label[0], label[1], label[2], 1.0f});
		}
	}
	m_triangles->setAttribute(DisplayPrograms::NormalAttribute, normals, 3);
	// Without colours their attribute goes off: left on, it would read the old colours' buffer,
	// shorter than the vertices now drawn.
	if (colors != Colors::None)
		m_triangles->setAttribute(DisplayPrograms::ColorAttribute, rgba, 4);
	else
		m_triangles->disableAttribute(DisplayPrograms::ColorAttribute);
	m_triangles->setAttribute(DisplayPrograms::PositionAttribute, positions, 3);
	m_built = true;
	m_builtColors = colors;
	return *m_triangles;
}
}
