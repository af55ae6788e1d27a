/*
 * Builds the style sheets that a collection starts with. Each builder creates a sheet under its
 * name from the header and fills it rule by rule: a selector says which elements are meant, and a
 * lambda writes the declarations into the rule's properties. Four sheets take their selectors from
 * fixed texts, the fifth from the anatomies table. The last function collects them in their fixed
 * order.
 */
#include "anatomy/display/DefaultStyleSheets.h"

#include "anatomy/display/AnatomiesInfo.h"

#include <Eigen/Core>

namespace Kestrion::AnatomyPlugin
{
namespace
{
// The texts are fixed and valid; `value()` would throw on a typo, which the tests would catch.
Selector sel(std::optional<Selector> selector)
{
	return selector.value();
}

Eigen::Vector4f rgba(float red, float green, float blue, float alpha)
{
	return Eigen::Vector4f(red, green, blue, alpha);
}
}

StyleSheet defaultValuesStyleSheet()
{
	StyleSheet sheet(defaultValuesSheetName);
	// The lambdas capture these two colours by reference, so they must run before this function
	// returns.
	const Eigen::Vector4f white = rgba(1, 1, 1, 1);
	const Eigen::Vector4f yellow = rgba(1, 1, 0, 1);
	// "*" sets no content type, so it also matches an element that has none. The colour is given
	// as text here, while the rules for single kinds pass four numbers.
	sheet.appendOrModify(sel("*"_sel), [](Properties& p) {
		p.setParam("color", std::string("white"));
		p.setParam("alpha", 1.0);
		p.setParam("visibility", true);
		p.setParam("allow_object_attributes_override", true);
	});
	sheet.appendOrModify(sel("Meshes"_sel), [&](Properties& p) {
		p.setParam("color", white);
		p.setParam("visibility_surface", true);
		p.setParam("color_surface", white);
		p.setParam("visibility_line", true);
		p.setParam("color_line", white);
		p.setParam("visibility_cross_section", false);
		// Text in the minus-percent form that CompareASCAlgorithm::alphaText writes for a share to
		// fade away: "-90%" stands for a share of 0.9, which leaves a tenth.
		p.setParam("alpha_cross_section", std::string("-90%"));
		p.setParam("color_cross_section", white);
		p.setParam("visibility_wireframe", false);
		p.setParam("color_wireframe", white);
		p.setParam("color_outline", white);
		p.setParam("line_width", 1.0);
		p.setParam("visibility_outline", false);
		p.setParam("outline_width", 2.0);
		p.setParam("material_mode", std::string("uniform"));
	});
	sheet.appendOrModify(sel("Planes"_sel), [&](Properties& p) {
		p.setParam("show_only_plane_normals", false);
		p.setParam("show_label_text", false);
		p.setParam("color", yellow);
		p.setParam("plane_normal_length", 10.0);
		p.setParam("visibility", false);
	});
	sheet.appendOrModify(sel("Keypoints"_sel), [&](Properties& p) {
		p.setParam("color", yellow);
		p.setParam("show_label_text", false);
		p.setParam("show_label_text_debug", false);
		p.setParam("as_crosshair", false);
		p.setParam("point_size", 5.0f);
		p.setParam("label_pixel_offset", Eigen::Vector2d(6.0, 0.0));
		p.setParam("visibility", true);
	});
	sheet.appendOrModify(sel("Graphs"_sel), [&](Properties& p) {
		p.setParam("point_size", 8.0);
		p.setParam("line_width", 3.0);
		p.setParam("visibility_point", true);
		p.setParam("visibility_line", true);
		p.setParam("visibility_circle_visualization", true);
		p.setParam("color", yellow);
		p.setParam("color_point", rgba(1, 0, 0, 1));
		p.setParam("color_line", rgba(0, 0, 1, 1));
		p.setParam("color_circle_visualization", rgba(0, 1, 0, 1));
		p.setParam("circle_visualization_feature_name", std::string("diameter"));
		p.setParam("line_blending_edge_feature_name", std::string());
		p.setParam("line_blending_node_feature_name", std::string());
		p.setParam("only_draw_nontrivial_nodes", true);
		p.setParam("draw_direction_on_lines", false);
		p.setParam("colormap", std::string("Grayscale"));
	});
	sheet.appendOrModify(sel("PointClouds"_sel), [&](Properties& p) {
		p.setParam("color", yellow);
		p.setParam("show_label_text", false);
		p.setParam("point_size", 5.0f);
		p.setParam("visibility", true);
	});
	sheet.appendOrModify(sel("Splines"_sel), [](Properties& p) {
		p.setParam("color", rgba(1, 0.5f, 0.5f, 1));
		p.setParam("smooth_spline", true);
		p.setParam("tube_thickness", 0.0);
		p.setParam("tube_end_t", 1.0);
		p.setParam("show_label_text", false);
		p.setParam("point_size", 0.0f);
		p.setParam("line_width", 1.0);
		p.setParam("visibility", true);
	});
	sheet.appendOrModify(sel("Images"_sel), [](Properties& p) { p.setParam("visibility", false); });
	return sheet;
}

StyleSheet selectionBehaviorStyleSheet()
{
	StyleSheet sheet(selectionBehaviorSheetName);
	sheet.appendOrModify(sel("*:focus"_sel), [](Properties& p) { p.setParam("visibility_outline", true); });
	// Both pseudo-classes must hold. An element with only "any-selected" is dimmed; one that has
	// "selected" as well is not, and neither is one with no pseudo-class at all.
	sheet.appendOrModify(sel("*:!selected:any-selected"_sel), [](Properties& p) {
		p.setParam("alpha", std::string("-75%"));
	});
	sheet.appendOrModify(sel("Keypoints:focus"_sel), [](Properties& p) {
		p.setParam("color", Eigen::Vector4d(1.0, 0.5, 0.0, 1.0));
		p.setParam("show_label_text", true);
	});
	sheet.appendOrModify(sel("Images:focus"_sel), [](Properties& p) { p.setParam("visibility", false); });
	return sheet;
}

StyleSheet hiddenAttributesStyleSheet()
{
	StyleSheet sheet(hiddenAttributesSheetName);
	// Single brackets test the structure's attributes, double brackets those of the element
	// itself, so each case needs its own rule. The value is compared by meaning as well as by
	// text: an attribute stored as "1" or "TRUE" matches too.
	sheet.appendOrModify(sel(R"(*[hidden="true"])"_sel), [](Properties& p) { p.setParam("visibility", false); });
	sheet.appendOrModify(sel(R"(*[[hidden="true"]])"_sel), [](Properties& p) { p.setParam("visibility", false); });
	// Turns off the surface alone; lines, outlines and "visibility" itself are not touched by this
	// rule.
	sheet.appendOrModify(sel(R"(Meshes[[hidden_3d="true"]])"_sel), [](Properties& p) {
		p.setParam("visibility_surface", false);
	});
	sheet.appendOrModify(sel(R"(Meshes[hidden_3d="true"])"_sel), [](Properties& p) {
		p.setParam("visibility_surface", false);
	});
	return sheet;
}

StyleSheet projectiveVisualizationStyleSheet()
{
	StyleSheet sheet(projectiveVisualizationSheetName);
	// The pseudo-class has to follow the bracketed test, because the selector pattern accepts the
	// parts in one order only.
	sheet.appendOrModify(sel(R"(*[hidden_xrays="true"]:projective)"_sel), [](Properties& p) {
		p.setParam("visibility", false);
	});
	sheet.appendOrModify(sel("Meshes:projective"_sel), [](Properties& p) {
		p.setParam("alpha_surface", 0.1);
		p.setParam("outline_width", 2.0);
		p.setParam("visibility_outline", true);
	});
	return sheet;
}

StyleSheet defaultAnatomyColorsStyleSheet()
{
	StyleSheet sheet(defaultAnatomyColorsSheetName);
	for (const auto& [identifier, entry] : AnatomiesInfo::instance().anatomiesMap())
	{
		// Built from its parts instead of from text, so the identifier need not fit the selector
		// pattern. Identifiers match at dots: an entry "a" also colours the meshes of a structure
		// "a.b".
		const Selector selector(SelectorElem(ContentType::Meshes, identifier));
		// A named local, because C++17 does not let a lambda capture the structured binding
		// `entry`.
		const Eigen::Vector4f color = entry.color;
		sheet.appendOrModify(selector, [&color](Properties& p) { p.setParam("color", color); });
	}
	return sheet;
}

std::vector<StyleSheet> defaultStyleSheets()
{
	std::vector<StyleSheet> sheets;
	// Matches the five sheets added below. It only spares reallocations, so a further sheet would
	// still fit.
	sheets.reserve(5);
	sheets.push_back(defaultValuesStyleSheet());
	sheets.push_back(selectionBehaviorStyleSheet());
	sheets.push_back(hiddenAttributesStyleSheet());
	sheets.push_back(projectiveVisualizationStyleSheet());
	sheets.push_back(defaultAnatomyColorsStyleSheet());
	return sheets;
}
}
