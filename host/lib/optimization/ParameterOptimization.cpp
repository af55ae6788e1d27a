/*
 * Turns a cost that takes no arguments into one over a parameter vector: an evaluation first
 * writes x through the cloned wrapper and then calls the cost, so the wrapped objects keep the
 * last values tried.
 */
#include "host/lib/optimization/ParameterOptimization.h"

#include "host/lib/optimization/Optimizer.h"
#include "host/lib/optimization/ParameterWrapperBase.h"

#include <algorithm>
#include <limits>

namespace Kestrion
{
ParameterOptimization::ParameterOptimization(std::function<double()> cost, ParameterWrapperBase& wrapper)
	: m_cost(std::move(cost))
	, m_wrapper(wrapper.clone())
{
}

ParameterOptimization::~ParameterOptimization() = default;

int ParameterOptimization::dim() const
{
	return m_wrapper->dim();
}

double ParameterOptimization::evaluate(int n, const double* x, double* gradient)
{
	if (n != dim())
		return std::numeric_limits<double>::quiet_NaN();
	m_wrapper->deserialize(x);
	const double value = m_cost();
	if (gradient)
		std::fill(gradient, gradient + n, 0.0);
	return value;
}

std::shared_ptr<Optimizer> ParameterOptimization::setupOptimizer(std::shared_ptr<Optimizer> optimizer, double stepSize, Progress* progress)
{
	if (!optimizer)
		optimizer = std::make_shared<Optimizer>();
	// The optimizer holds a bare pointer, so this object must still exist when a run starts.
	optimizer->setCostFunction(this);
	optimizer->setStepSize(stepSize);
	if (progress)
		optimizer->setProgress(progress);
	return optimizer;
}

double* ParameterOptimization::paramBuffer()
{
	// A later call refills the same vector, so an earlier pointer sees the new values or, after
	// growth, may dangle.
	m_buffer.assign(static_cast<size_t>(dim()), 0.0);
	m_wrapper->serialize(m_buffer.data());
	return m_buffer.data();
}
}
