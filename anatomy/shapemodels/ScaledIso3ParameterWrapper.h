#pragma once

#include "host/lib/optimization/ParameterWrapperBase.h"

#include <string>

namespace Kestrion
{
class ScaledIso3;

/// A similarity as seven optimiser parameters: 10·ln(scale), the translation, and the three Euler
/// angles of its orthogonal part divided by ten. The scaling sets the relative steps an optimiser
/// takes: a unit step is a factor exp(0.1) in scale, 1 mm, or 10° of rotation. Writing leaves the
/// transform's centre as it is. The transform is not owned and must outlive every clone.
class ScaledIso3ParameterWrapper : public ParameterWrapperBase
{
public:
	ScaledIso3ParameterWrapper(std::string namePrefix, ScaledIso3* target);

	int dim() const override { return 7; }
	void deserialize(const double* x) override;
	void serialize(double* x) const override;
	/// The prefix and " scale", " translation X|Y|Z" or " rotation X|Y|Z"; "Invalid Parameter(!)"
	/// outside 0 to 6.
	std::string name(int index) override;
	std::unique_ptr<ParameterWrapperBase> clone() override;

private:
	std::string m_prefix;
	ScaledIso3* m_target;
};
}
