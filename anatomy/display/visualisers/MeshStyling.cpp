// Meshes and mesh outlines of a structure visualiser.
#include "anatomy/display/visualisers/AnatomicalStructureVisualiser.h"
#include "anatomy/display/visualisers/ElementStyle.h"

namespace Kestrion
{
using AnatomyPlugin::ContentType;

namespace
{
/// The mesh material modes by their style-sheet names; any other text is uniform without materials.
std::optional<int> meshMaterialMode(const std::string& name)
{
	static const std::pair<const char*, int> modes[] = {{"uniform", GlMesh::Uniform}, {"color", GlMesh::Color},
		{"texture", GlMesh::Texture}, {"shader", GlMesh::Shader}, {"face_label", GlMesh::FaceLabel},
		{"vertex_label", GlMesh::VertexLabel}};
	for (const auto& [text, mode] : modes)
		if (name == text)
			return mode;
	return std::nullopt;
}
}

std::unique_ptr<GlMesh> AnatomicalStructureVisualiser::createGlMesh(const Mesh& mesh)
{
	// The drawable only reads the mesh.
	auto object = std::make_unique<GlMesh>(const_cast<Mesh*>(&mesh));
	// Hidden until updateGlMesh has applied a style, since the mirror creates objects before
	// styling them.
	object->setVisible(false);
	return object;
}

void AnatomicalStructureVisualiser::updateGlMesh(const std::string& key, const Mesh&, GlMesh& object, DataComponentList& components,
	const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner, const Properties& attributes)
{
	const Properties style = ElementStyle::resolve(components, owner, ContentType::Meshes, key, attributes, pseudoClasses);
	// Each of the four switches counts as on when the resolved style lacks it or holds an
	// unreadable value.
	const bool surface = ElementStyle::read(style, "visibility_surface", true);
	const bool lines = ElementStyle::read(style, "visibility_line", true);
	const bool crossSection = ElementStyle::read(style, "visibility_cross_section", true);
	const bool wireframe = ElementStyle::read(style, "visibility_wireframe", true);
	// One visible part is enough to keep the object shown. With all four off, the other settings
	// keep their last values until an update shows it again.
	object.setVisible(surface || lines || crossSection || wireframe);
	if (!object.visible())
		return;
	const Eigen::Vector4d surfaceColor = ElementStyle::color(style, "color_surface");
	const Eigen::Vector4d lineColor = ElementStyle::color(style, "color_line");
	double alpha = surfaceColor.w();
	if (surface && wireframe)
		object.setRenderMode3d(GlMesh::SurfaceAndWireframe);
	else if (wireframe)
		object.setRenderMode3d(GlMesh::Wireframe);
	else
	{
		// Without the wireframe only this mode is left, even when the surface is off but lines or
		// the cross section keep the object visible. The surface is then hidden by its alpha: with
		// color_surface alpha 0.8, surface and wireframe off and lines on, the object gets alpha
		// 0. A wireframe without a surface keeps the 0.8.
		object.setRenderMode3d(GlMesh::Surface);
		if (!surface)
			alpha = 0.0;
	}
	const std::string materialName = ElementStyle::read<std::string>(style, "material_mode", "uniform");
	const std::optional<int> material = meshMaterialMode(materialName);
	object.setMaterialMode(material.value_or(GlMesh::Uniform));
	// Compares the parsed name, not the mode just set: an unknown name leaves the optional empty,
	// which never equals Uniform, so the materials stay as they were. A missing material_mode
	// reads as "uniform" and does set them.
	if (material == GlMesh::Uniform)
	{
		const Eigen::Vector3f rgb = surfaceColor.head<3>().cast<float>();
		const Eigen::Vector3f specular = Eigen::Vector3f::Constant(0.1f);
		object.setFrontMaterial(rgb, rgb, specular, 50.0f);
		object.setBackMaterial(rgb, rgb, specular, 50.0f);
	}
	object.setAlpha(alpha);
	object.setLineColor(lineColor.cast<float>());
	// Hidden lines are expressed as width 0; shown ones are 1 wide unless the style says
	// otherwise.
	object.setLineWidth(lines ? static_cast<float>(ElementStyle::read(style, "line_width", 1.0)) : 0.0f);
	object.setCrossSectionColor(ElementStyle::color(style, "color_cross_section").cast<float>());
	object.setDrawCrossSection(crossSection);
	object.setWireframeColor(ElementStyle::color(style, "color_wireframe").cast<float>());
}

std::unique_ptr<GlMeshOutline> AnatomicalStructureVisualiser::createGlMeshOutline(const Mesh& mesh)
{
	auto object = std::make_unique<GlMeshOutline>(mesh);
	object->setVisible(false);
	return object;
}

void AnatomicalStructureVisualiser::updateGlMeshOutline(const std::string& key, const Mesh& mesh, GlMeshOutline& object,
	DataComponentList& components, const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner,
	const Properties& attributes)
{
	// Resolved as the same content kind as the mesh itself, so one rule can style both. Only
	// visibility_outline decides here, so an outline can show while its mesh object is hidden.
	const Properties style = ElementStyle::resolve(components, owner, ContentType::Meshes, key, attributes, pseudoClasses);
	object.setVisible(ElementStyle::read(style, "visibility_outline", true));
	// Bound before the visibility check, so a hidden outline also follows the entry's current
	// mesh; for an unchanged mesh this is just a pointer comparison.
	object.setMesh(mesh);
	if (!object.visible())
		return;
	// A listener to the options may drop the mesh, and the outline with it.
	ElementStyle::writeWhileAlive(mesh, {
		[&] { object.options().color = ElementStyle::color(style, "color_outline"); },
		[&] { object.options().lineWidth = ElementStyle::read(style, "outline_width", 0.0); },
	});
}
}
