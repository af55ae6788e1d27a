/*
 * Draws where a slice cuts a mesh, through a GPU form bound to one mesh at a time. The form is
 * dropped when that mesh signals its deletion, and the bounds then fall back to a default box.
 */
#include "anatomy/display/visualisers/GlMeshOutline.h"

#include "host/core/SignalConnection.h"
#include "host/lib/display/GlView.h"
#include "host/lib/display/MeshGl.h"
#include "host/lib/mesh/Mesh.h"

namespace Kestrion
{
GlMeshOutline::GlMeshOutline(const Mesh& mesh)
{
	setMesh(mesh);
}

GlMeshOutline::~GlMeshOutline()
{
	disconnectFromAllSignals();
}

void GlMeshOutline::setMesh(const Mesh& mesh)
{
	if (m_meshGl && &m_meshGl->mesh() == &mesh)
		return;
	// The previous mesh may live on; its later deletion, still connected, would drop the form made
	// for the new one.
	if (m_meshWatch)
		m_meshWatch->disconnect();
	m_meshGl = std::make_unique<MeshGl>(mesh);
	m_meshWatch = mesh.signalDeleted.connect(this, [this](const Data*) {
		m_meshGl.reset();
		m_meshWatch.reset();
	});
}

const Mesh* GlMeshOutline::mesh() const
{
	return m_meshGl ? &m_meshGl->mesh() : nullptr;
}

void GlMeshOutline::draw(const GlView& view)
{
	if (!visible() || !m_meshGl || (view.viewKind() != GlView::SliceKind && !alwaysVisible()))
		return;
	m_renderer.render(*m_meshGl, m_options, view.viewState(), nullptr);
}

Geometry::AlignedBox GlMeshOutline::bounds() const
{
	return m_meshGl ? m_meshGl->mesh().bounds() : Geometry::AlignedBox();
}
}
