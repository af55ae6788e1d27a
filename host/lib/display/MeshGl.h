#pragma once

#include "host/core/SignalReceiver.h"

#include <memory>

namespace Kestrion
{
class Mesh;
namespace GL
{
class VertexArray;
}

/// The GPU form of a mesh: its triangles as vertex buffers, built on first use and again after
/// the mesh announces a change (`Mesh::signalChanged`). It refers to the mesh without owning it;
/// the owner keeps the mesh alive as long as this object.
class MeshGl : public SignalReceiver
{
public:
	/// What the vertex colours hold.
	enum class Colors
	{
		None,
		Vertex,
		FaceLabel
	};

	explicit MeshGl(const Mesh& mesh);
	~MeshGl() override;
	MeshGl(const MeshGl&) = delete;
	MeshGl& operator=(const MeshGl&) = delete;

	const Mesh& mesh() const { return *m_mesh; }

	/// Every face as three vertices of its own: positions, normals (the mesh's vertex normals, or
	/// the face normal for flat shading) and colours as asked (`None` when the mesh lacks them).
	const GL::VertexArray& triangles(Colors colors);
	/// Whether `triangles` can give these colours.
	bool hasColors(Colors colors) const;
	/// Forgets the buffers; the next use rebuilds them.
	void invalidate() { m_built = false; }

	/// The colour of a face label: label 0 gray, others spread over the hues.
	static void labelColor(unsigned label, float rgb[3]);

private:
	const Mesh* m_mesh;
	std::unique_ptr<GL::VertexArray> m_triangles;
	bool m_built = false;
	Colors m_builtColors = Colors::None;
};
}
