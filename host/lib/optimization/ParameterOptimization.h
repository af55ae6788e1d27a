#pragma once

#include "host/lib/optimization/CostFunction.h"

#include <functional>
#include <memory>
#include <vector>

namespace Kestrion
{
class Optimizer;
class ParameterWrapperBase;
class Progress;

/// Joins a cost computed from the state of some objects with a wrapper of that state: an
/// evaluation writes the parameters into the objects through the wrapper and asks the cost.
class ParameterOptimization : public CostFunction
{
public:
	/// Keeps a clone of the wrapper (writing the same targets).
	ParameterOptimization(std::function<double()> cost, ParameterWrapperBase& wrapper);
	~ParameterOptimization() override;

	int dim() const override;
	double evaluate(int n, const double* x, double* gradient) override;

	/// The optimiser to use, made to minimise this cost: the given one (a new one when none),
	/// with this initial step size and, when given, this progress receiver.
	std::shared_ptr<Optimizer> setupOptimizer(std::shared_ptr<Optimizer> optimizer, double stepSize, Progress* progress);

	/// The parameter vector, filled from the current state of the wrapped objects.
	double* paramBuffer();
	/// The cost at the current state, without writing any parameters.
	double eval() const { return m_cost(); }

	ParameterWrapperBase& wrapper() { return *m_wrapper; }

private:
	std::function<double()> m_cost;
	std::unique_ptr<ParameterWrapperBase> m_wrapper;
	std::vector<double> m_buffer;
};
}
