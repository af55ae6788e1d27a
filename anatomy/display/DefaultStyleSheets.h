#pragma once

#include "anatomy/display/StyleSheet.h"

#include <vector>

namespace Kestrion::AnatomyPlugin
{
/// Names of the five sheets every collection starts with; the display options find the first two
/// by name.
inline constexpr const char* defaultValuesSheetName = "Default Values";
inline constexpr const char* selectionBehaviorSheetName = "Kestrion System Selection behavior";
inline constexpr const char* hiddenAttributesSheetName = "Kestrion System Hidden Attributes";
inline constexpr const char* projectiveVisualizationSheetName = "Kestrion System Projective visualization";
inline constexpr const char* defaultAnatomyColorsSheetName = "Kestrion System Default Anatomy Colors";

/// One rule per content kind with the plain defaults of every drawn element.
StyleSheet defaultValuesStyleSheet();
/// Focus outline, dimming of what is not selected, focused keypoints in orange.
StyleSheet selectionBehaviorStyleSheet();
/// The attributes "hidden" and "hidden_3d" on structures and elements.
StyleSheet hiddenAttributesStyleSheet();
/// Projective (X-ray) views: "hidden_xrays" and outlined, nearly clear mesh surfaces.
StyleSheet projectiveVisualizationStyleSheet();
/// The mesh colour of every entry of the standard-anatomies table, in identifier order.
StyleSheet defaultAnatomyColorsStyleSheet();

/// The five sheets above, in the order a new collection holds them.
std::vector<StyleSheet> defaultStyleSheets();
}
