/*
 * Sorts property names into families by prefix and turns an element's own attributes into style
 * declarations. The family tests and the fan-out lists serve rule merging and editor annotation,
 * while the override functions build on each other: one makes the declarations, the other wraps
 * them in a one-rule sheet. The lists are function-local statics, so pointers to them stay valid
 * while styles merge.
 */
#include "anatomy/display/StyleProperty.h"

#include "anatomy/display/StyleSheet.h"
#include "host/core/Properties.h"

namespace Kestrion::AnatomyPlugin::StyleProperty
{
namespace
{
bool isFamilyName(std::string_view name, std::string_view base)
{
	if (name.size() < base.size() || name.compare(0, base.size(), base) != 0)
		return false;
	// The character after the base decides: "color_line" has "_" at index 5 and belongs,
	// "colormap" has "m" there and does not. The size test comes first so that the index stays
	// inside the view.
	return name.size() == base.size() || name[base.size()] == '_';
}
}

bool isColorPropertyName(std::string_view name)
{
	return isFamilyName(name, "color");
}

bool isAlphaPropertyName(std::string_view name)
{
	return isFamilyName(name, "alpha");
}

bool isVisibilityPropertyName(std::string_view name)
{
	return isFamilyName(name, "visibility");
}

const std::vector<std::string>* generalPropertyVariants(std::string_view name)
{
	// The colour list has the wireframe fifth, the others last; merged results do not depend on
	// it, but the order is part of what callers see.
	static const std::vector<std::string> color = {"color", "color_outline", "color_surface", "color_cross_section",
		"color_wireframe", "color_line", "color_point", "color_circle_visualization"};
	static const std::vector<std::string> alpha = {"alpha", "alpha_outline", "alpha_surface", "alpha_cross_section",
		"alpha_line", "alpha_point", "alpha_circle_visualization", "alpha_wireframe"};
	static const std::vector<std::string> visibility = {"visibility", "visibility_outline", "visibility_surface",
		"visibility_cross_section", "visibility_line", "visibility_point", "visibility_circle_visualization",
		"visibility_wireframe"};
	if (name == "color")
		return &color;
	if (name == "alpha")
		return &alpha;
	if (name == "visibility")
		return &visibility;
	return nullptr;
}

std::vector<std::string> propertyNamesToOverwrite(const std::string& name)
{
	if (const std::vector<std::string>* variants = generalPropertyVariants(name))
		return *variants;
	return {name};
}

Properties objectAttributesOverrideDeclarations(const Properties& attributes)
{
	Properties declarations("Declarations");
	declarations.setAttributes({{"label", ""}});
	// The filter compares whole names, so a part-specific attribute such as "color_outline" is not
	// carried over.
	declarations.copyFrom(attributes, Properties::NoSubProperties | Properties::NoAttributes,
		[](const std::string& name) { return name == "color" || name == "alpha"; });
	double outlineWidth = 0.0;
	// An outline width that cannot be read as a number adds neither declaration, so the outline is
	// not switched on without a width.
	if (attributes.param("outlineWidth", outlineWidth))
	{
		declarations.setParam("outline_width", outlineWidth);
		declarations.setParam("visibility_outline", true);
	}
	return declarations;
}

StyleSheet createObjectAttributesOverrideStyle(const Properties& attributes)
{
	StyleSheet sheet;
	// The sheet is still empty, so this call appends the rule and fills it at once.
	sheet.appendOrModify(Selector(), [&attributes](Properties& declarations) {
		declarations.copyFrom(objectAttributesOverrideDeclarations(attributes), Properties::NoAttributes);
	});
	return sheet;
}
}
