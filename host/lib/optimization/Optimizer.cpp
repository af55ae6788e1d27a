#include "host/lib/optimization/Optimizer.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/lib/optimization/CostFunction.h"

#include <nlopt.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace Kestrion
{
namespace
{
const char* const category = "Optimizer";
const char* const nonFiniteCost = "The cost function returned a value that is not finite; the optimization stopped";

nlopt::algorithm nloptAlgorithm(Optimizer::Method method, int n)
{
	// BOBYQA needs at least two parameters; Nelder-Mead handles one.
	if (method == Optimizer::Bobyqa && n >= 2)
		return nlopt::LN_BOBYQA;
	if (method == Optimizer::Subplex)
		return nlopt::LN_SBPLX;
	return nlopt::LN_NELDERMEAD;
}

struct RunState
{
	Optimizer* optimizer = nullptr;
	CostFunction* cost = nullptr;
	Progress::Task* task = nullptr;
	bool canceled = false;
	bool nonFinite = false;
	bool costDeleted = false;
	double best = std::numeric_limits<double>::infinity();
	int evaluations = 0;
	std::vector<double> bestX;
};

double objective(unsigned n, const double* x, double* gradient, void* data)
{
	auto& s = *static_cast<RunState*>(data);
	// Receivers of the evaluation and of the progress may delete the cost: it is not called again.
	const DestructionWatch watch(s.cost->destruction());
	const auto costGone = [&] {
		if (watch.destroyed())
			s.costDeleted = true;
		return watch.destroyed();
	};
	const bool canceled = s.task->wasCanceled();
	if (costGone())
		throw nlopt::forced_stop();
	if (canceled)
	{
		s.canceled = true;
		throw nlopt::forced_stop();
	}
	double v = s.cost->evaluate(static_cast<int>(n), x, gradient);
	++s.evaluations;
	s.task->setCurrentStep(s.evaluations);
	if (costGone())
		throw nlopt::forced_stop();
	// An infinite cost is no minimum either: the search would take it as converged.
	if (!std::isfinite(v))
	{
		s.nonFinite = true;
		throw nlopt::forced_stop();
	}
	if (v < s.best)
	{
		s.best = v;
		s.bestX.assign(x, x + n);
		if (s.optimizer->logImprovements())
			Log::logf(Log::Info, category, "Evaluation {}: cost {}", s.evaluations, v);
	}
	return v;
}
}

Optimizer::Optimizer(Method method)
	: m_method(method)
{
}

Optimizer::Outcome Optimizer::run(double* x)
{
	m_evaluations = 0;
	if (!m_cost)
	{
		Log::log(Log::Error, category, "The optimizer has no cost function");
		return Outcome::Failed;
	}
	// A method read from elsewhere (a number in a dialog or a file) would otherwise search as
	// Nelder-Mead unseen.
	if (m_method != NelderMead && m_method != Bobyqa && m_method != Subplex)
	{
		Log::logf(Log::Error, category, "The optimization method must be 0 (Nelder-Mead), 1 (BOBYQA) or 2 (Subplex), not {}",
			static_cast<int>(m_method));
		return Outcome::Failed;
	}
	// NLopt throws on a zero step and takes an evaluation limit below 1 as none at all.
	if (!std::isfinite(m_stepSize) || m_stepSize == 0.0)
	{
		Log::logf(Log::Error, category, "The step size of the optimization must be finite and not zero, not {}", m_stepSize);
		return Outcome::Failed;
	}
	// NLopt never meets a tolerance that is no number or negative (the search runs out its budget)
	// and meets an infinite one at the first step.
	if (!std::isfinite(m_relativeTolerance) || m_relativeTolerance < 0.0)
	{
		Log::logf(Log::Error, category, "The relative tolerance of the optimization must be finite and not negative, not {}",
			m_relativeTolerance);
		return Outcome::Failed;
	}
	if (m_maxEvaluations < 1)
	{
		Log::logf(Log::Error, category, "The optimization needs at least 1 evaluation, not {}", m_maxEvaluations);
		return Outcome::Failed;
	}
	const int n = m_cost->dim();
	std::vector<double> start(x, x + n);
	if (std::any_of(start.begin(), start.end(), [](double v) { return !std::isfinite(v); }))
	{
		Log::log(Log::Error, category, "The start values of the optimization are not finite");
		return Outcome::Failed;
	}

	Progress::Task task(m_progress, m_maxEvaluations, m_progressText);
	RunState state;
	state.optimizer = this;
	state.cost = m_cost;
	state.task = &task;
	Outcome outcome = Outcome::Converged;
	// Deleted by a receiver during the run, and the buffer may have gone with it.
	const auto costDeleted = [&] {
		Log::log(Log::Error, category, "The cost function of the optimization was deleted during the run");
		if (m_cost == state.cost)
			m_cost = nullptr;
		m_evaluations = state.evaluations;
		m_best = std::numeric_limits<double>::quiet_NaN();
		return Outcome::Failed;
	};
	// One evaluation outside the search, which a receiver of it may end by deleting the cost.
	const auto evaluateOnce = [&](const double* at) -> std::optional<double> {
		const DestructionWatch watch(state.cost->destruction());
		const double value = state.cost->evaluate(n, at, nullptr);
		return watch.destroyed() ? std::nullopt : std::optional<double>(value);
	};
	if (n == 0)
	{
		const std::optional<double> value = evaluateOnce(x);
		if (!value)
			return costDeleted();
		m_best = *value;
		if (!std::isfinite(m_best))
		{
			Log::log(Log::Error, category, nonFiniteCost);
			outcome = Outcome::Failed;
		}
	}
	else
	{
		nlopt::opt opt(nloptAlgorithm(m_method, n), static_cast<unsigned>(n));
		opt.set_min_objective(objective, &state);
		opt.set_maxeval(m_maxEvaluations);
		opt.set_ftol_rel(m_relativeTolerance);
		opt.set_xtol_rel(m_relativeTolerance);
		opt.set_initial_step(std::vector<double>(n, m_stepSize));
		std::vector<double> values = start;
		double value = 0.0;
		try
		{
			nlopt::result r = opt.optimize(values, value);
			if (r == nlopt::MAXEVAL_REACHED)
				outcome = Outcome::EvaluationLimit;
		}
		catch (const nlopt::forced_stop&)
		{
			outcome = state.canceled ? Outcome::Canceled : Outcome::Failed;
		}
		catch (const nlopt::roundoff_limited&)
		{
			// BOBYQA's end of a search that rounding stops before the tolerance (one of 0, say):
			// as far as the search can go, where the other methods report convergence.
		}
		catch (const std::exception& e)
		{
			Log::logf(Log::Error, category, "Optimization failed: {}", e.what());
			outcome = Outcome::Failed;
		}
		if (state.nonFinite)
			Log::log(Log::Error, category, nonFiniteCost);
		if (state.costDeleted)
			return costDeleted();
		if (m_cost != state.cost)
		{
			// Set anew by a receiver of an evaluation: the run's cost, and the buffer that came
			// with it, may be gone, and the new one is not what was searched.
			Log::log(Log::Error, category, "The cost function of the optimization was replaced during the run");
			m_evaluations = state.evaluations;
			m_best = std::numeric_limits<double>::quiet_NaN();
			return Outcome::Failed;
		}
		const bool keep = (outcome == Outcome::Converged || outcome == Outcome::EvaluationLimit) && !state.bestX.empty();
		const std::vector<double>& final = keep ? state.bestX : start;
		std::copy(final.begin(), final.end(), x);
		// The cost function writes what it evaluates: end on the values the buffer holds.
		std::optional<double> last = evaluateOnce(x);
		if (!last)
			return costDeleted();
		// What the cost depends on may have gone since the search's last evaluation: the best values
		// found are no result then, and the start goes back.
		if (keep && !std::isfinite(*last))
		{
			Log::log(Log::Error, category, nonFiniteCost);
			outcome = Outcome::Failed;
			std::copy(start.begin(), start.end(), x);
			if (!(last = evaluateOnce(x)))
				return costDeleted();
		}
		m_best = *last;
	}
	m_evaluations = state.evaluations;
	return outcome;
}
}
