#pragma once

#include <string>
#include <vector>

namespace Kestrion
{
class CostFunction;
class Progress;

/// Derivative-free local minimisation of a `CostFunction`, started from the values in a buffer.
///
/// `run` reports one progress step per evaluation under the progress text; a cancel stops the
/// search and puts the start values back into the buffer, and the cost function's last
/// evaluation is at the values the buffer ends with, so whatever the cost function writes
/// reflects the outcome.
class Optimizer
{
public:
	enum Method : int
	{
		NelderMead = 0,
		Bobyqa = 1,
		Subplex = 2
	};

	enum class Outcome
	{
		/// The tolerance was met, or rounding stopped the search first; the buffer holds the best
		/// values found.
		Converged,
		/// Stopped at the evaluation limit; the buffer holds the best values found.
		EvaluationLimit,
		/// Cancelled; the buffer holds the start values.
		Canceled,
		/// No cost function, a method other than the three, a step size that is zero or not finite, a relative tolerance that is
		/// negative or not finite, fewer than 1 evaluation allowed, a non-finite start value or cost (the evaluation at the end included), or a
		/// failing search; buffer unchanged. A
		/// cost function replaced during the run fails it with no evaluation at the end; one
		/// deleted during it (the last evaluation included) fails it too, is let go of and not
		/// called again, and the buffer is not written after the deletion.
		Failed
	};

	explicit Optimizer(Method method = Bobyqa);

	/// Not owned; set by the parameter optimisation that adopts this optimiser.
	void setCostFunction(CostFunction* cost) { m_cost = cost; }
	CostFunction* costFunction() const { return m_cost; }

	Outcome run(double* x);

	/// The lowest cost the last run found.
	double bestValue() const { return m_best; }
	int evaluations() const { return m_evaluations; }

	Method method() const { return m_method; }
	void setMethod(Method method) { m_method = method; }
	int maxEvaluations() const { return m_maxEvaluations; }
	void setMaxEvaluations(int n) { m_maxEvaluations = n; }
	/// Initial step in every parameter, in the parameters' own units.
	double stepSize() const { return m_stepSize; }
	void setStepSize(double step) { m_stepSize = step; }
	/// The search stops when a step changes the cost by less than this fraction; 0 searches as far
	/// as rounding allows.
	double relativeTolerance() const { return m_relativeTolerance; }
	void setRelativeTolerance(double tol) { m_relativeTolerance = tol; }

	void setProgress(Progress* progress) { m_progress = progress; }
	Progress* progress() const { return m_progress; }
	void setProgressText(std::string text) { m_progressText = std::move(text); }
	const std::string& progressText() const { return m_progressText; }
	/// Logs every improvement of the cost at level 2 (for runs a user watches).
	void setLogImprovements(bool on) { m_logImprovements = on; }
	bool logImprovements() const { return m_logImprovements; }

private:
	Method m_method;
	CostFunction* m_cost = nullptr;
	int m_maxEvaluations = 500;
	double m_stepSize = 1.0;
	double m_relativeTolerance = 1e-6;
	Progress* m_progress = nullptr;
	std::string m_progressText = "Optimizing";
	bool m_logImprovements = false;
	double m_best = 0.0;
	int m_evaluations = 0;
};
}
