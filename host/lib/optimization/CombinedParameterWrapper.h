#pragma once

#include "host/lib/optimization/ParameterWrapperBase.h"

#include <memory>
#include <vector>

namespace Kestrion
{
/// Several wrappers one after the other in one vector, in the order they were added.
class CombinedParameterWrapper : public ParameterWrapperBase
{
public:
	CombinedParameterWrapper() = default;
	CombinedParameterWrapper(const CombinedParameterWrapper& other);

	/// Keeps a clone of the wrapper, which writes the same target.
	void addParamWrapper(ParameterWrapperBase& wrapper);
	int numWrappers() const { return static_cast<int>(m_wrappers.size()); }

	int dim() const override;
	void deserialize(const double* x) override;
	void serialize(double* x) const override;
	std::string name(int index) override;
	std::unique_ptr<ParameterWrapperBase> clone() override;

private:
	std::vector<std::unique_ptr<ParameterWrapperBase>> m_wrappers;
};
}
