#pragma once

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Kestrion
{
namespace GL
{
class VertexArray;
}

/// Text and lines placed in the pixels of a view (x to the right, y down from the top-left
/// corner), in the built-in font; a glyph pixel is a square of `scale` × `scale` view pixels.
namespace ScreenText
{
/// The pixels the text covers at that scale: its advance times the character count wide, one
/// line high, each held to the int range.
Eigen::Vector2i extent(const std::string& utf8, int scale);

/// The vertices (normalised device x, y and `depth`) of the glyph pixels of the text, its
/// top-left corner at `topLeft`, for `drawText`: only those of the characters that reach into
/// the view, whatever the text's length.
std::vector<float> vertices(const std::string& utf8, const Eigen::Vector2d& topLeft, int scale, double depth,
	const Eigen::Vector2i& viewport);

/// Draws glyph pixels made by `vertices` in one colour; nothing without GL.
void drawText(const Eigen::Vector2i& viewport, const GL::VertexArray& glyphPixels, int scale, const Eigen::Vector4f& rgba);

/// Draws the text at `topLeft` in one colour; nothing without GL.
void drawText(const Eigen::Vector2i& viewport, const std::string& utf8, const Eigen::Vector2d& topLeft, int scale,
	const Eigen::Vector4f& rgba);

/// Draws straight segments between pixel positions, taken in pairs, `width` pixels wide.
void drawLines(const Eigen::Vector2i& viewport, const std::vector<Eigen::Vector2d>& ends, float width, const Eigen::Vector4f& rgba);
}
}
