/*
 * Places text and lines given in view pixels straight into normalised device coordinates and draws
 * them with a camera whose matrices stay identity. A string is reduced to printable characters,
 * cut to the columns in view and turned into one point per glyph pixel, drawn as a square. Callers
 * may keep the result of `vertices` in a vertex array and draw it repeatedly, but viewport and
 * scale are baked into the positions, so a change of either needs new vertices.
 */
#include "host/lib/display/ScreenText.h"

#include "host/gl/VertexArray.h"
#include "host/lib/display/BitmapFont.h"
#include "host/lib/display/DisplayPrograms.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kestrion::ScreenText
{
namespace
{
/// A camera that leaves normalised device coordinates as they are.
GL::ViewState screen(const Eigen::Vector2i& viewport)
{
	GL::ViewState state;
	state.viewportSize = viewport.cwiseMax(1);
	return state;
}

// Maps a pixel position to −1 … 1 and turns y over, as pixels count downwards. In a 200 × 100
// view, pixel (50, 25) becomes (−0.5, 0.5). The viewport must have no zero side; callers raise it
// to at least 1.
void appendPixel(std::vector<float>& values, const Eigen::Vector2d& pixel, double depth, const Eigen::Vector2i& viewport)
{
	values.push_back(static_cast<float>(pixel.x() / viewport.x() * 2.0 - 1.0));
	values.push_back(static_cast<float>(1.0 - pixel.y() / viewport.y() * 2.0));
	values.push_back(static_cast<float>(depth));
}
}

Eigen::Vector2i extent(const std::string& utf8, int scale)
{
	// Worked out in double, which is exact here, and held to what an int holds: a title may be
	// millions of characters long.
	const auto held = [](double pixels) {
		// The clamp has to come before the cast: converting a double beyond the int range is
		// undefined behaviour.
		return static_cast<int>(std::clamp(pixels, static_cast<double>(std::numeric_limits<int>::min()),
			static_cast<double>(std::numeric_limits<int>::max())));
	};
	const auto characters = static_cast<double>(BitmapFont::printable(utf8).size());
	return Eigen::Vector2i(held(characters * BitmapFont::advance * scale), held(static_cast<double>(BitmapFont::lineHeight) * scale));
}

std::vector<float> vertices(const std::string& utf8, const Eigen::Vector2d& topLeft, int scale, double depth,
	const Eigen::Vector2i& viewport)
{
	const Eigen::Vector2i size = viewport.cwiseMax(1);
	// Only the characters that can reach the view: a text may be far longer than any view is
	// wide, and each character drawn costs its pixels in memory and on the GPU.
	const std::string text = BitmapFont::printable(utf8);
	const double cell = static_cast<double>(BitmapFont::advance) * scale;
	const double line = static_cast<double>(BitmapFont::lineHeight) * scale;
	// Leaves before the divisions below, which a scale of 0 would turn into divisions by zero.
	// Text wholly above or below the view has no vertices either.
	if (text.empty() || scale < 1 || !topLeft.allFinite() || topLeft.y() >= size.y() || topLeft.y() + line <= 0.0)
		return {};
	const double characters = static_cast<double>(text.size());
	// With cells 12 pixels wide, a left edge at −30 and a view 100 wide, the range is 2 up to but
	// excluding 11, and drawing starts at −30 + 24 = −6. Text wholly beside the view gives an
	// empty range, as `end` is held to at least `first`.
	const double first = std::clamp(std::floor(-topLeft.x() / cell), 0.0, characters);
	const double end = std::clamp(std::ceil((size.x() - topLeft.x()) / cell), first, characters);
	const Eigen::Vector2d start(topLeft.x() + first * cell, topLeft.y());
	std::vector<float> values;
	// The half moves from a font pixel's corner to its centre, where the point is drawn: at scale
	// 2, font pixel (0, 0) is centred 1 view pixel right of and below the start.
	for (const Eigen::Vector2i& pixel : BitmapFont::pixels(text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first))))
		appendPixel(values, start + (pixel.cast<double>() + Eigen::Vector2d::Constant(0.5)) * scale, depth, size);
	return values;
}

// The scale doubles as the point size, so neighbouring glyph pixels touch without gaps. It must be
// the scale the vertices were made with.
void drawText(const Eigen::Vector2i& viewport, const GL::VertexArray& glyphPixels, int scale, const Eigen::Vector4f& rgba)
{
	DisplayPrograms::DrawSettings settings;
	settings.color = rgba;
	DisplayPrograms::drawPoints(screen(viewport), settings, glyphPixels, static_cast<float>(scale), DisplayPrograms::PointShape::Square);
}

void drawText(const Eigen::Vector2i& viewport, const std::string& utf8, const Eigen::Vector2d& topLeft, int scale,
	const Eigen::Vector4f& rgba)
{
	GL::VertexArray glyphs;
	if (glyphs.setAttribute(DisplayPrograms::PositionAttribute, vertices(utf8, topLeft, scale, 0.0, viewport), 3))
		drawText(viewport, glyphs, scale, rgba);
}

void drawLines(const Eigen::Vector2i& viewport, const std::vector<Eigen::Vector2d>& ends, float width, const Eigen::Vector4f& rgba)
{
	const Eigen::Vector2i size = viewport.cwiseMax(1);
	std::vector<float> values;
	for (const Eigen::Vector2d& end : ends)
		appendPixel(values, end, 0.0, size);
	GL::VertexArray lines;
	if (!lines.setAttribute(DisplayPrograms::PositionAttribute, values, 3))
		return;
	DisplayPrograms::DrawSettings settings;
	settings.color = rgba;
	DisplayPrograms::drawLines(screen(size), settings, lines, GL::VertexArray::Primitive::Lines, width);
}
}
