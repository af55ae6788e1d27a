#pragma once

#include <Eigen/Core>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Kestrion
{
class Properties;
}

namespace Kestrion::AnatomyPlugin
{
class StyleSheet;

/// What the style machinery knows about property names and values beyond plain text: named
/// colours, the part-specific property families and the element-attribute override.
namespace StyleProperty
{
/// The 148 extended colour keywords ("aliceblue" ... "yellowgreen") as RGBA in 0..1, alpha 1.
/// Lookup is exact and case-sensitive. Built once, on first use.
const std::unordered_map<std::string, Eigen::Vector4d>& namedColors();

/// A name belongs to a family when it is the base name or starts with the base name and "_".
bool isColorPropertyName(std::string_view name);
bool isAlphaPropertyName(std::string_view name);
bool isVisibilityPropertyName(std::string_view name);

/// The names a declaration writes: "color", "alpha" and "visibility" fan out to themselves and
/// their seven part-specific variants; any other name writes only itself.
std::vector<std::string> propertyNamesToOverwrite(const std::string& name);
/// The fan-out of a general name as a lasting list; null for every other name, which writes only
/// itself. Saves the per-declaration copies when styles are merged.
const std::vector<std::string>* generalPropertyVariants(std::string_view name);

/// The declarations that let an element's own attributes win over the sheets: its "color" and
/// "alpha" when present, and for a numeric "outlineWidth" the "outline_width" with
/// "visibility_outline" true.
Properties objectAttributesOverrideDeclarations(const Properties& attributes);

/// An unnamed sheet with one rule (empty selector) holding `objectAttributesOverrideDeclarations`.
/// It is merged unfiltered after all other rules.
StyleSheet createObjectAttributesOverrideStyle(const Properties& attributes);
}
}
