#pragma once

#include "host/core/DestructionWatch.h"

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

	/// Receivers of an evaluation, or of the progress of a run, may delete the cost: a run
	/// watches it through this and stops there.
	DestructionNotice& destruction() { return m_destruction; }

private:
	DestructionNotice m_destruction;
};
}
