/*
 * Lays out a view's title and orientation marks and draws them over the picture. `placements`
 * works out the text positions without drawing, and `draw` adds the axis lines and paints each
 * text twice, shadow first. Both take the scale from the viewport and the axes from `axesOf`,
 * which keeps the letters at the ends of their lines. Distances are counted in font pixels and
 * multiplied by the scale, so the overlay keeps its proportions.
 */
#include "host/lib/display/ViewOverlay.h"

#include "host/lib/display/BitmapFont.h"
#include "host/lib/display/PatientOrientation.h"
#include "host/lib/display/ScreenText.h"
#include "host/lib/display/ViewState.h"

#include <algorithm>
#include <cmath>

namespace Kestrion::ViewOverlay
{
namespace
{
/// Font pixels between the overlay and the picture's edge.
constexpr double margin = 3.0;
/// Font pixels of each drawn axis.
constexpr double axisLength = 14.0;
const char* const axisLetters[3] = {"L", "P", "S"};

Eigen::Vector4f color()
{
	return Eigen::Vector4f(colorBytes[0], colorBytes[1], colorBytes[2], 255.0f) / 255.0f;
}

/// Where the axes start, and the picture direction (y down) of each world axis.
struct Axes
{
	Eigen::Vector2d origin;
	std::array<Eigen::Vector2d, 3> directions;
};

// The origin sits 25 font pixels from the left and bottom edges. A line reaches at most 14 of them
// and a letter's centre 19, for a view matrix that does not stretch, which leaves 6 for half the
// letter and the gap to the edge.
Axes axesOf(const GL::ViewState& view, int s)
{
	Axes axes;
	const Eigen::Vector2i size = view.viewportSize.cwiseMax(1);
	const double room = (margin + axisLength + 8.0) * s;
	axes.origin = Eigen::Vector2d(room, size.y() - room);
	// Column i of the view matrix is world axis i in eye coordinates; y is negated because pixels
	// count downwards. Dropping z foreshortens the axes, so one pointing at the eye shrinks to a
	// point.
	for (int i = 0; i < 3; ++i)
		axes.directions[static_cast<std::size_t>(i)] = Eigen::Vector2d(view.viewMatrix(0, i), -view.viewMatrix(1, i));
	return axes;
}
}

int scale(const Eigen::Vector2i& viewport)
{
	// Integer division: a shorter side of 500 gives 1 and one of 768 gives 3. Below 256 it gives
	// 0, which is raised to 1.
	return std::max(1, viewport.minCoeff() / 256);
}

std::vector<Placement> placements(const GL::ViewState& view, const std::string& title, Orientation orientation)
{
	const Eigen::Vector2i size = view.viewportSize.cwiseMax(1);
	const int s = scale(size);
	const double edge = margin * s;
	std::vector<Placement> out;
	if (!title.empty())
		out.push_back({title, Eigen::Vector2d(edge, edge)});
	// The stated return type makes Eigen evaluate the cast at once; a deduced one would be an
	// expression that refers to the temporary extent after it is gone.
	const auto extent = [s](const std::string& text) -> Eigen::Vector2d { return ScreenText::extent(text, s).cast<double>(); };
	if (orientation == Orientation::EdgeLetters)
	{
		const PatientOrientation::EdgeLetters letters = PatientOrientation::edges(view);
		const Eigen::Vector2d middle = 0.5 * size.cast<double>();
		// Skips empty letters and rounds down to whole pixels, since centring can give halves.
		const auto add = [&](const std::string& text, double x, double y) {
			if (!text.empty())
				out.push_back({text, Eigen::Vector2d(std::floor(x), std::floor(y))});
		};
		add(letters.left, edge, middle.y() - 0.5 * extent(letters.left).y());
		add(letters.right, size.x() - edge - extent(letters.right).x(), middle.y() - 0.5 * extent(letters.right).y());
		// Below the title when it reaches the middle of the top edge.
		const double topX = middle.x() - 0.5 * extent(letters.top).x();
		// Asks for one character cell of space after the title. At scale 1, with a title 60 pixels
		// wide and an advance of 6, letters that would start left of 3 + 60 + 6 = 69 move down a
		// line.
		const bool crowded = !title.empty() && edge + extent(title).x() + s * BitmapFont::advance > topX;
		add(letters.top, topX, crowded ? edge + extent(title).y() : edge);
		add(letters.bottom, middle.x() - 0.5 * extent(letters.bottom).x(), size.y() - edge - extent(letters.bottom).y());
	}
	else if (orientation == Orientation::Axes)
	{
		const Axes axes = axesOf(view, s);
		for (std::size_t i = 0; i < 3; ++i)
		{
			// Centres the letter 5 font pixels beyond the end of its line, in the line's own
			// direction.
			const Eigen::Vector2d centre = axes.origin + (axisLength + 5.0) * s * axes.directions[i];
			out.push_back({axisLetters[i], (centre - 0.5 * extent(axisLetters[i])).array().floor().matrix()});
		}
	}
	return out;
}

void draw(const GL::ViewState& view, const std::string& title, Orientation orientation)
{
	const Eigen::Vector2i size = view.viewportSize.cwiseMax(1);
	const int s = scale(size);
	if (orientation == Orientation::Axes)
	{
		const Axes axes = axesOf(view, s);
		std::vector<Eigen::Vector2d> ends;
		for (const Eigen::Vector2d& direction : axes.directions)
		{
			ends.push_back(axes.origin);
			ends.push_back(axes.origin + axisLength * s * direction);
		}
		// Drawn before the texts, so that the letters and their shadows land over the lines.
		ScreenText::drawLines(size, ends, static_cast<float>(s), color());
	}
	// A shadow one font pixel down and right keeps the text readable on bright pictures.
	for (const Placement& placement : placements(view, title, orientation))
	{
		ScreenText::drawText(size, placement.text, placement.topLeft + Eigen::Vector2d::Constant(s), s, Eigen::Vector4f(0, 0, 0, 1));
		ScreenText::drawText(size, placement.text, placement.topLeft, s, color());
	}
}
}
