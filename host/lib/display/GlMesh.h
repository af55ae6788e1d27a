#pragma once

#include "host/core/EnumValues.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/GlObject.h"

#include <Eigen/Core>

#include <memory>

namespace Kestrion
{
class Mesh;
class MeshGl;
class GlMeshRendererContours;

/// Drawable of a mesh that it refers to without owning; a mesh that goes leaves it drawing nothing.
///
/// In 3D views: the lit surface and the wireframe as the render mode says. In slice views: the
/// cross-section (the inside of a closed mesh where the slice cuts it, filled) when switched on,
/// then the lines where the slice cuts the surface, of the line width (none at width 0).
class GlMesh : public GlObject, public SignalReceiver
{
public:
	enum RenderMode3d
	{
		Surface = 0,
		SurfaceAndWireframe = 1,
		Wireframe = 2,
		Intersection = 3
	};

	/// Only uniform, colour and face-label modes have data to show on a `Mesh`: texture, shader
	/// and vertex-label draw as uniform.
	enum MaterialMode
	{
		Uniform = 0,
		Color = 1,
		Texture = 2,
		Shader = 3,
		FaceLabel = 4,
		VertexLabel = 5
	};

	explicit GlMesh(Mesh* mesh);
	~GlMesh() override;

	/// Null once the mesh went.
	Mesh* mesh() const { return m_mesh; }

	void setRenderMode3d(int mode) { m_renderMode = mode; }
	int renderMode3d() const { return m_renderMode; }
	void setMaterialMode(int mode) { m_materialMode = mode; }
	int materialMode() const { return m_materialMode; }
	/// Ambient, diffuse and specular colour and the shininess of the front faces.
	void setFrontMaterial(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse, const Eigen::Vector3f& specular, float shininess);
	void setBackMaterial(const Eigen::Vector3f& ambient, const Eigen::Vector3f& diffuse, const Eigen::Vector3f& specular, float shininess);
	const DisplayPrograms::Material& frontMaterial() const { return m_front; }
	const DisplayPrograms::Material& backMaterial() const { return m_back; }
	void setAlpha(double alpha) { m_alpha = alpha; }
	double alpha() const { return m_alpha; }
	void setLineColor(const Eigen::Vector4f& color) { m_lineColor = color; }
	const Eigen::Vector4f& lineColor() const { return m_lineColor; }
	void setLineWidth(float width) { m_lineWidth = width; }
	float lineWidth() const { return m_lineWidth; }
	void setCrossSectionColor(const Eigen::Vector4f& color) { m_crossSectionColor = color; }
	const Eigen::Vector4f& crossSectionColor() const { return m_crossSectionColor; }
	void setDrawCrossSection(bool draw) { m_drawCrossSection = draw; }
	bool drawCrossSection() const { return m_drawCrossSection; }
	void setWireframeColor(const Eigen::Vector4f& color) { m_wireframeColor = color; }
	const Eigen::Vector4f& wireframeColor() const { return m_wireframeColor; }

	Geometry::AlignedBox bounds() const override;
	void draw(const GlView& view) override;
	std::string typeName() const override { return "GlMesh"; }

private:
	void drawVolume(const GL::ViewState& state);
	void drawSlice(const GL::ViewState& state);
	void fillCrossSection(const GL::ViewState& state);

	Mesh* m_mesh;
	std::unique_ptr<MeshGl> m_meshGl;
	std::unique_ptr<GlMeshRendererContours> m_contours;
	int m_renderMode = Surface;
	int m_materialMode = Uniform;
	DisplayPrograms::Material m_front;
	DisplayPrograms::Material m_back;
	double m_alpha = 1.0;
	Eigen::Vector4f m_lineColor = Eigen::Vector4f::Ones();
	float m_lineWidth = 1.0f;
	Eigen::Vector4f m_crossSectionColor = Eigen::Vector4f::Ones();
	bool m_drawCrossSection = false;
	Eigen::Vector4f m_wireframeColor = Eigen::Vector4f::Ones();
};
KESTRION_ENUM_VALUES(GlMesh::RenderMode3d, GlMesh::Surface, GlMesh::Intersection)
KESTRION_ENUM_VALUES(GlMesh::MaterialMode, GlMesh::Uniform, GlMesh::VertexLabel)
}
