#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Kestrion
{
namespace GL
{
struct ViewState;
}

/// What a view draws over its picture so that a person can read it: its title at the top left
/// and the patient's directions, as letters at the middle of each edge of a 2D picture or as the
/// world's axes with their letters in the bottom-left corner of a 3D one. Everything is drawn in
/// one colour, text on a dark shadow; the size grows with the picture.
namespace ViewOverlay
{
enum class Orientation
{
	None,
	/// "R", "L", "A", ... at the edges: what lies that way (see `PatientOrientation::edges`).
	EdgeLetters,
	/// Lines along +x, +y and +z from one point, ended by "L", "P" and "S".
	Axes
};

/// The colour of the overlay, 8-bit red, green and blue.
constexpr std::array<std::uint8_t, 3> colorBytes = {255, 200, 40};

/// Picture pixels per font pixel: 1 below 512 pixels on the shorter side, 2 up to 767, and so on.
int scale(const Eigen::Vector2i& viewport);

/// A text of the overlay and the pixel of its top-left corner.
struct Placement
{
	std::string text;
	Eigen::Vector2d topLeft;
};
/// Every text the overlay draws in a picture of that camera, the title first when there is one.
std::vector<Placement> placements(const GL::ViewState& view, const std::string& title, Orientation orientation);

/// Draws the overlay over whatever the current frame buffer holds; nothing without GL.
void draw(const GL::ViewState& view, const std::string& title, Orientation orientation);
}
}
