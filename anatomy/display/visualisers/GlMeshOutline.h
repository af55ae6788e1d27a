#pragma once

#include "host/lib/display/GlMeshRendererContours.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/display/GlObject.h"

#include <memory>

namespace Kestrion
{
class Mesh;
class MeshGl;

/// The contour of a mesh in 2D slice views: where the slice cuts the mesh, drawn as lines of the
/// contour options' colour and width. It draws nothing in other views unless always visible.
/// It refers to its mesh and never owns it; a mesh that goes leaves it drawing nothing.
class GlMeshOutline : public GlObject, public SignalReceiver
{
public:
	explicit GlMeshOutline(const Mesh& mesh);
	~GlMeshOutline() override;

	/// Binds the outline to `mesh`; a new GPU form is made only for another mesh object.
	void setMesh(const Mesh& mesh);
	/// Null once the mesh went.
	const Mesh* mesh() const;
	GlMeshRendererContours::DisplayOptions& options() { return m_options; }
	const GlMeshRendererContours::DisplayOptions& options() const { return m_options; }

	void draw(const GlView& view) override;
	Geometry::AlignedBox bounds() const override;
	std::string typeName() const override { return "GlMeshOutline"; }

private:
	std::unique_ptr<MeshGl> m_meshGl;
	std::shared_ptr<SignalConnection> m_meshWatch;
	GlMeshRendererContours m_renderer;
	GlMeshRendererContours::DisplayOptions m_options;
};
}
