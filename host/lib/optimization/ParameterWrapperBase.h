#pragma once

#include <memory>
#include <string>

namespace Kestrion
{
/// Presents some values of an object as a flat vector of doubles to an optimiser: `serialize`
/// reads the current values, `deserialize` writes a vector back. Wrappers refer to their target;
/// they never own it.
class ParameterWrapperBase
{
public:
	// The virtuals keep this slot order: derived wrappers and their callers rely on it.
	virtual ~ParameterWrapperBase() = default;
	virtual int dim() const = 0;
	/// Writes `dim()` values from `x` into the target.
	virtual void deserialize(const double* x) = 0;
	/// Reads `dim()` values of the target into `x`.
	virtual void serialize(double* x) const = 0;
	virtual std::string name(int index) = 0;
	/// A wrapper of the same target.
	virtual std::unique_ptr<ParameterWrapperBase> clone() = 0;
};
}
