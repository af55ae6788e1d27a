#pragma once

#include <Eigen/Core>

#include <string>

namespace Kestrion
{
namespace GL
{
struct ViewState;
}

/// Directions of the patient LPS world in the letters a radiologist reads them by: "L" and "R"
/// for the patient's left (+x) and right, "P" and "A" for posterior (+y) and anterior, "S" and "I"
/// for superior (+z) and inferior.
namespace PatientOrientation
{
/// The letters of a world direction, its largest component first. A component counts when the
/// direction lies within 67.5° of its axis, so a direction along an axis gets one letter and an
/// oblique one two or three ("LA" halfway between left and anterior). Empty for a zero or
/// non-finite direction.
std::string letters(const Eigen::Vector3d& direction);

/// What lies towards each edge of a view's picture.
struct EdgeLetters
{
	std::string left, right, top, bottom;
	bool operator==(const EdgeLetters& other) const
	{
		return left == other.left && right == other.right && top == other.top && bottom == other.bottom;
	}
};
/// The letters at the edges of the picture a camera makes: its right and up directions in the
/// world and their opposites.
EdgeLetters edges(const GL::ViewState& view);
}
}
