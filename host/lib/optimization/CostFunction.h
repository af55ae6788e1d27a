#pragma once

namespace Kestrion
{
/// What an optimiser minimises: a value of `dim()` parameters. Derivative-free optimisers pass a
/// null gradient buffer.
class CostFunction
{
public:
	virtual ~CostFunction() = default;
	virtual int dim() const = 0;
	virtual double evaluate(int n, const double* x, double* gradient) = 0;
};
}
