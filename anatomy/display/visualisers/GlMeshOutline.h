#pragma once

#include "host/lib/display/GlMeshRendererContours.h"
#include "host/lib/display/GlObject.h"

#include <memory>

namespace Kestrion
{
class Mesh;
class MeshGl;

/// The contour of a mesh in 2D slice views: where the slice cuts the mesh, drawn as lines of the
/// contour options' colour and width. It draws nothing in other views unless always visible.
/// It refers to its mesh and never owns it.
class GlMeshOutline : public GlObject
{
public:
	explicit GlMeshOutline(const Mesh& mesh);
	~GlMeshOutline() override;

	/// Binds the outline to `mesh`; a new GPU form is made only for another mesh object.
	void setMesh(const Mesh& mesh);
	const Mesh& mesh() const;
	GlMeshRendererContours::DisplayOptions& options() { return m_options; }
	const GlMeshRendererContours::DisplayOptions& options() const { return m_options; }

	void draw(const GlView& view) override;
	Geometry::AlignedBox bounds() const override;
	std::string typeName() const override { return "GlMeshOutline"; }

private:
	std::unique_ptr<MeshGl> m_meshGl;
	GlMeshRendererContours m_renderer;
	GlMeshRendererContours::DisplayOptions m_options;
};
}
