#pragma once

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Kestrion
{
/// The built-in font of labels: 5 × 7 pixel glyphs of the printable ASCII characters on a
/// 6 × 8 pixel grid. Texts are UTF-8; every character the font lacks (control characters,
/// anything beyond ASCII, bytes that are not UTF-8) is drawn as "?".
namespace BitmapFont
{
constexpr int glyphWidth = 5;
constexpr int glyphHeight = 7;
constexpr int advance = 6;
constexpr int lineHeight = 8;

/// The text as the font draws it: one character per code point, "?" for those it lacks.
std::string printable(const std::string& utf8);
/// The lit pixels of the text, (x to the right, y down) from its top-left corner.
std::vector<Eigen::Vector2i> pixels(const std::string& utf8);
}
}
