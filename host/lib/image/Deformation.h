#pragma once

namespace Kestrion
{
/// A non-linear deformation attached to a frame of an image set (for example a dense
/// displacement field). Frames hold deformations by shared pointer; copies of a set share them.
class Deformation
{
public:
	virtual ~Deformation() = default;

protected:
	Deformation() = default;
	Deformation(const Deformation&) = default;
	Deformation& operator=(const Deformation&) = default;
};
}
