#pragma once

namespace Kestrion
{
/// Base of the handles through which the user moves an annotation's object in the views. An
/// interactive object owns its manipulator.
class Manipulator
{
public:
	Manipulator() = default;
	Manipulator(const Manipulator&) = delete;
	Manipulator& operator=(const Manipulator&) = delete;
	virtual ~Manipulator() = default;
};
}
