#include "anatomy/display/visualisers/GlMeshOutline.h"

#include "host/lib/display/GlView.h"
#include "host/lib/display/MeshGl.h"
#include "host/lib/mesh/Mesh.h"

namespace Kestrion
{
GlMeshOutline::GlMeshOutline(const Mesh& mesh)
{
	setMesh(mesh);
}

GlMeshOutline::~GlMeshOutline() = default;

void GlMeshOutline::setMesh(const Mesh& mesh)
{
	if (!m_meshGl || &m_meshGl->mesh() != &mesh)
		m_meshGl = std::make_unique<MeshGl>(mesh);
}

const Mesh& GlMeshOutline::mesh() const
{
	return m_meshGl->mesh();
}

void GlMeshOutline::draw(const GlView& view)
{
	if (!visible() || (view.viewKind() != GlView::SliceKind && !alwaysVisible()))
		return;
	m_renderer.render(*m_meshGl, m_options, view.viewState(), nullptr);
}

Geometry::AlignedBox GlMeshOutline::bounds() const
{
	return m_meshGl->mesh().bounds();
}
}
