/*
 * Draws a mesh owned elsewhere, as a surface and wireframe in 3D views or as a cut in slice views.
 * The draw call checks that the mesh and a GL context are there, then picks the path by view kind;
 * the helpers rely on those checks. The passes change global GL state such as depth writes,
 * polygon mode and stencil, and put it back for whatever is drawn next.
 */
#include "host/lib/display/GlMesh.h"

#include "host/gl/Context.h"
#include "host/lib/display/GlMeshRendererContours.h"
#include "host/lib/display/GlView.h"
#include "host/lib/display/MeshGl.h"
#include "host/lib/mesh/Mesh.h"

#include <epoxy/gl.h>

namespace Kestrion
{
GlMesh::GlMesh(Mesh* mesh)
	: m_mesh(mesh)
	, m_contours(std::make_unique<GlMeshRendererContours>())
{
	if (!m_mesh)
		return;
	m_meshGl = std::make_unique<MeshGl>(*m_mesh);
	// The GPU side holds a reference to the mesh, so it is dropped as soon as the mesh announces
	// its end.
	m_mesh->signalDeleted.connect(this, [this](const Data*) {
		m_meshGl.reset();
		m_mesh = nullptr;
	});
}

GlMesh::~GlMesh()
{
	// The connected lambda captures this object and must not run once its members are going.
	disconnectFromAllSignals();
}

void GlMesh::setFrontMaterial(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse, const Eigen::Vector3f& specular, float shininess)
{
	m_front = {ambient, diffuse, specular, shininess};
}

void GlMesh::setBackMaterial(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse, const Eigen::Vector3f& specular, float shininess)
{
	m_back = {ambient, diffuse, specular, shininess};
}

Geometry::AlignedBox GlMesh::bounds() const
{
	return m_mesh ? m_mesh->bounds() : Geometry::AlignedBox();
}

void GlMesh::draw(const GlView& view)
{
	// The GPU side exists only while the mesh does, so testing it first also guards the mesh
	// access that follows.
	if (!visible() || !m_meshGl || m_mesh->numberOfFaces() == 0 || !GL::Context::makeCurrent())
		return;
	const GL::ViewState state = view.viewState();
	if (view.viewKind() == GlView::SliceKind)
		drawSlice(state);
	else
		drawVolume(state);
}

void GlMesh::drawVolume(const GL::ViewState& state)
{
	if (m_renderMode == Intersection)
	{
		drawSlice(state);
		return;
	}
	MeshGl::Colors colors = MeshGl::Colors::None;
	if (m_materialMode == Color)
		colors = MeshGl::Colors::Vertex;
	else if (m_materialMode == FaceLabel)
		colors = MeshGl::Colors::FaceLabel;
	const GL::VertexArray& triangles = m_meshGl->triangles(colors);
	DisplayPrograms::DrawSettings settings;
	settings.model = m_mesh->matrixToWorld();
	if ((m_renderMode == Surface || m_renderMode == SurfaceAndWireframe) && m_alpha > 0.0)
	{
		settings.color = Eigen::Vector4f(1, 1, 1, static_cast<float>(m_alpha));
		// Without colours of the chosen kind on the mesh, the surface falls back to uniform white
		// with the alpha.
		settings.vertexColors = colors != MeshGl::Colors::None && m_meshGl->hasColors(colors);
		// A see-through surface must not hide what lies behind it and is drawn later.
		if (m_alpha < 1.0)
			glDepthMask(GL_FALSE);
		DisplayPrograms::drawSurface(state, settings, triangles, m_front, m_back, true);
		glDepthMask(GL_TRUE);
	}
	if (m_renderMode == SurfaceAndWireframe || m_renderMode == Wireframe)
	{
		settings.color = m_wireframeColor;
		settings.vertexColors = false;
		glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
		// Pulls the lines in front of the surface they lie on.
		glEnable(GL_POLYGON_OFFSET_LINE);
		glPolygonOffset(-1.0f, -1.0f);
		DisplayPrograms::drawSurface(state, settings, triangles, m_front, m_back, false);
		glDisable(GL_POLYGON_OFFSET_LINE);
		glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
	}
}

void GlMesh::drawSlice(const GL::ViewState& state)
{
	// The fill comes first so that the cut lines stay visible on top of it.
	if (m_drawCrossSection)
		fillCrossSection(state);
	GlMeshRendererContours::DisplayOptions options;
	options.color = m_lineColor.cast<double>();
	options.lineWidth = static_cast<double>(m_lineWidth);
	m_contours->render(*m_meshGl, options, state);
}

void GlMesh::fillCrossSection(const GL::ViewState& state)
{
	// Parity of the surface layers behind the slice: a pixel whose ray meets the part of a
	// closed mesh behind the plane an odd number of times lies inside on the plane.
	const GL::VertexArray& triangles = m_meshGl->triangles(MeshGl::Colors::None);
	DisplayPrograms::DrawSettings settings;
	settings.model = m_mesh->matrixToWorld();
	settings.clipPlane = -state.plane;
	settings.flatten = true;
	GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
	// Every layer has to be counted, including those hidden behind something already drawn.
	glDisable(GL_DEPTH_TEST);
	glEnable(GL_STENCIL_TEST);
	// Clearing the stencil obeys the write mask, so all bits are opened beforehand.
	glStencilMask(0xFF);
	glClear(GL_STENCIL_BUFFER_BIT);
	glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
	glStencilFunc(GL_ALWAYS, 0, 0xFF);
	// Each layer flips all bits: one layer leaves 255, two return to 0, three leave 255 again.
	glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
	DisplayPrograms::drawSurface(state, settings, triangles, m_front, m_back, false);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glStencilFunc(GL_NOTEQUAL, 0, 0xFF);
	// Zeroing on the first hit paints each pixel once, however many triangles cover it; a
	// see-through colour would otherwise build up.
	glStencilOp(GL_KEEP, GL_KEEP, GL_ZERO);
	settings.color = m_crossSectionColor;
	DisplayPrograms::drawSurface(state, settings, triangles, m_front, m_back, false);
	glDisable(GL_STENCIL_TEST);
	if (depthTest)
		glEnable(GL_DEPTH_TEST);
}
}
