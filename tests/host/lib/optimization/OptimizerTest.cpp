#include "host/lib/optimization/CombinedParameterWrapper.h"
#include "host/lib/optimization/Optimizer.h"
#include "host/lib/optimization/ParameterOptimization.h"
#include "host/lib/optimization/ScalarParameterWrapper.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

using namespace Kestrion;

namespace
{
// Rosenbrock-like valley in (a, b) plus a quadratic bowl in the vector: minimum at a = 1,
// b = 1, v = (−2, 3).
struct Problem
{
	double a = -1.2;
	double b = 1.0;
	std::vector<double> v{0.0, 0.0};
	int evaluations = 0;

	double cost()
	{
		++evaluations;
		return 10.0 * std::pow(b - a * a, 2) + std::pow(1.0 - a, 2) + std::pow(v[0] + 2.0, 2) + std::pow(v[1] - 3.0, 2);
	}

	std::unique_ptr<ParameterOptimization> optimization()
	{
		CombinedParameterWrapper combined;
		ScalarParameterWrapper<double> wa(a, "a");
		ScalarParameterWrapper<double> wb(b, "b");
		ScalarParameterWrapper<std::vector<double>> wv(v, "v");
		combined.addParamWrapper(wa);
		combined.addParamWrapper(wb);
		combined.addParamWrapper(wv);
		return std::make_unique<ParameterOptimization>([this] { return cost(); }, combined);
	}
};
}

TEST(Optimizer, EveryMethodFindsTheKnownMinimumAndLeavesTheTargetsThere)
{
	for (auto method : {Optimizer::NelderMead, Optimizer::Bobyqa, Optimizer::Subplex})
	{
		SCOPED_TRACE(method);
		Problem p;
		auto po = p.optimization();
		auto opt = std::make_shared<Optimizer>(method);
		opt->setMaxEvaluations(5000);
		opt->setRelativeTolerance(1e-10);
		opt = po->setupOptimizer(opt, 0.5, nullptr);
		double* x = po->paramBuffer();
		EXPECT_EQ(x[0], -1.2);
		const auto outcome = opt->run(x);
		EXPECT_TRUE(outcome == Optimizer::Outcome::Converged || outcome == Optimizer::Outcome::EvaluationLimit);
		EXPECT_NEAR(p.a, 1.0, 1e-3);
		EXPECT_NEAR(p.b, 1.0, 2e-3);
		EXPECT_NEAR(p.v[0], -2.0, 1e-3);
		EXPECT_NEAR(p.v[1], 3.0, 1e-3);
		EXPECT_NEAR(po->eval(), 0.0, 1e-5);
		EXPECT_EQ(opt->bestValue(), po->eval());
	}
}

TEST(Optimizer, AToleranceOfZeroSearchesAsFarAsRoundingAllows)
{
	// BOBYQA ends such a search with a rounding limit: the run failed and put the start back.
	for (auto method : {Optimizer::NelderMead, Optimizer::Bobyqa, Optimizer::Subplex})
	{
		SCOPED_TRACE(method);
		Problem p;
		auto po = p.optimization();
		auto opt = std::make_shared<Optimizer>(method);
		opt->setMaxEvaluations(20000);
		opt->setRelativeTolerance(0.0);
		opt = po->setupOptimizer(opt, 0.5, nullptr);
		EXPECT_EQ(opt->run(po->paramBuffer()), Optimizer::Outcome::Converged);
		EXPECT_NEAR(p.a, 1.0, 1e-4);
		EXPECT_NEAR(p.v[1], 3.0, 1e-4);
		EXPECT_EQ(opt->bestValue(), po->eval());
	}
}

TEST(Optimizer, CancelPutsTheStartValuesBackAndReportsProgress)
{
	Problem p;
	p.v = {5.0, 5.0};
	auto po = p.optimization();
	TestProgress progress(10);
	auto opt = po->setupOptimizer(nullptr, 1.0, &progress);
	opt->setProgressText("Fitting");
	double* x = po->paramBuffer();
	EXPECT_EQ(opt->run(x), Optimizer::Outcome::Canceled);
	EXPECT_EQ(x[0], -1.2);
	EXPECT_EQ(x[3], 5.0);
	EXPECT_EQ(p.a, -1.2);
	EXPECT_EQ(p.b, 1.0);
	EXPECT_EQ(p.v, (std::vector<double>{5.0, 5.0}));
	EXPECT_EQ(progress.startedTasks(), std::vector<std::string>{"Fitting"});
	EXPECT_EQ(progress.openTasks(), 0);
}

TEST(Optimizer, RefusesWhatItCannotRunWithoutTouchingTheBuffer)
{
	Optimizer lonely;
	double y[1] = {3.0};
	EXPECT_EQ(lonely.run(y), Optimizer::Outcome::Failed);
	EXPECT_EQ(y[0], 3.0);

	Problem p;
	p.a = NAN;
	auto po = p.optimization();
	auto opt = po->setupOptimizer(nullptr, 1.0, nullptr);
	double* x = po->paramBuffer();
	EXPECT_EQ(opt->run(x), Optimizer::Outcome::Failed);
	EXPECT_EQ(p.evaluations, 0);

	// A cost that turns NaN mid-search stops it and restores the start.
	Problem q;
	auto qo = std::make_unique<ParameterOptimization>(
		[&q] { return q.evaluations++ > 5 ? NAN : q.cost(); }, *q.optimization()->wrapper().clone());
	auto qopt = qo->setupOptimizer(nullptr, 1.0, nullptr);
	double* qx = qo->paramBuffer();
	EXPECT_EQ(qopt->run(qx), Optimizer::Outcome::Failed);
	EXPECT_EQ(q.a, -1.2);
}

TEST(Optimizer, AnyNonFiniteCostFailsAndRestoresTheStart)
{
	// Infinite costs were taken as converged, with the infinite value as the best one.
	for (double bad : {double(INFINITY), -double(INFINITY), double(NAN)})
	{
		Problem q;
		auto qo = std::make_unique<ParameterOptimization>(
			[&q, bad] { return q.evaluations++ > 5 ? bad : q.cost(); }, *q.optimization()->wrapper().clone());
		auto qopt = qo->setupOptimizer(nullptr, 1.0, nullptr);
		EXPECT_EQ(qopt->run(qo->paramBuffer()), Optimizer::Outcome::Failed) << bad;
		EXPECT_EQ(q.a, -1.2) << bad;
		EXPECT_EQ(q.b, 1.0) << bad;
	}

	// Nothing to search: the one evaluation still has to be a cost.
	std::vector<double> none;
	ScalarParameterWrapper<std::vector<double>> empty(none);
	for (double bad : {double(INFINITY), double(NAN)})
	{
		ParameterOptimization po([bad] { return bad; }, empty);
		EXPECT_EQ(po.setupOptimizer(nullptr, 1.0, nullptr)->run(po.paramBuffer()), Optimizer::Outcome::Failed) << bad;
	}
	ParameterOptimization fine([] { return 2.0; }, empty);
	auto opt = fine.setupOptimizer(nullptr, 1.0, nullptr);
	EXPECT_EQ(opt->run(fine.paramBuffer()), Optimizer::Outcome::Converged);
	EXPECT_EQ(opt->bestValue(), 2.0);
}

TEST(Optimizer, ANonFiniteCostAtTheEndFailsAndRestoresTheStart)
{
	// The search ends at its evaluation limit; what it depends on goes meanwhile (a receiver of the
	// last progress step deletes it), and the evaluation at the best values is no number.
	Problem q;
	auto qo = std::make_unique<ParameterOptimization>(
		[&q] { return q.evaluations >= 10 ? (++q.evaluations, NAN) : q.cost(); }, *q.optimization()->wrapper().clone());
	auto qopt = qo->setupOptimizer(nullptr, 1.0, nullptr);
	qopt->setMaxEvaluations(10);
	double* x = qo->paramBuffer();
	EXPECT_EQ(qopt->run(x), Optimizer::Outcome::Failed);
	EXPECT_EQ(x[0], -1.2);
	EXPECT_EQ(q.a, -1.2);
	EXPECT_EQ(q.b, 1.0);
	EXPECT_EQ(q.v, (std::vector<double>{0.0, 0.0}));
}

TEST(Optimizer, RefusesSettingsItCannotRunWith)
{
	// A zero step threw out of the run; a limit below 1 searched without any limit; a tolerance
	// that is no number or negative never stopped the search (it ran out its whole budget and
	// reported that), an infinite one stopped it after the first step as converged; a method that
	// is none of the three searched as the first.
	struct Case
	{
		double step;
		int maxEvaluations;
		double tolerance = 1e-6;
		int method = Optimizer::Bobyqa;
	};
	for (const Case& c : {Case{0.0, 500}, Case{double(NAN), 500}, Case{double(INFINITY), 500}, Case{1.0, 0}, Case{1.0, -5},
			 Case{1.0, 500, double(NAN)}, Case{1.0, 500, -1e-6}, Case{1.0, 500, double(INFINITY)}, Case{1.0, 500, 1e-6, 3},
			 Case{1.0, 500, 1e-6, -1}})
	{
		SCOPED_TRACE(::testing::Message() << c.step << " " << c.maxEvaluations << " " << c.tolerance << " " << c.method);
		Problem p;
		auto po = p.optimization();
		auto opt = po->setupOptimizer(nullptr, c.step, nullptr);
		opt->setMethod(static_cast<Optimizer::Method>(c.method));
		opt->setMaxEvaluations(c.maxEvaluations);
		opt->setRelativeTolerance(c.tolerance);
		double* x = po->paramBuffer();
		Optimizer::Outcome outcome = Optimizer::Outcome::Converged;
		Log::ScopedCapture log;
		EXPECT_NO_THROW(outcome = opt->run(x));
		EXPECT_EQ(outcome, Optimizer::Outcome::Failed);
		EXPECT_EQ(p.evaluations, 0);
		EXPECT_EQ(log.texts(Log::Error).size(), 1u);
		EXPECT_EQ(x[0], -1.2);
		EXPECT_EQ(p.a, -1.2);
	}
}

TEST(Optimizer, ACostFunctionReplacedDuringTheRunFailsItWithoutEvaluatingEitherAtTheEnd)
{
	// A receiver of an evaluation set another cost (or none): the run ended with an evaluation
	// through whatever was set then, a cost that is not the run's (or a null one).
	struct Counting : CostFunction
	{
		int evaluations = 0;
		int dim() const override { return 1; }
		double evaluate(int, const double* x, double*) override { return ++evaluations, (x[0] - 2.0) * (x[0] - 2.0); }
	};
	for (bool toNone : {false, true})
	{
		SCOPED_TRACE(toNone);
		Counting other;
		Optimizer opt(Optimizer::NelderMead);
		struct Swapping : Counting
		{
			Optimizer* optimizer = nullptr;
			CostFunction* next = nullptr;
			double evaluate(int n, const double* x, double* g) override
			{
				if (evaluations == 5)
					optimizer->setCostFunction(next);
				return Counting::evaluate(n, x, g);
			}
		} swapping;
		swapping.optimizer = &opt;
		swapping.next = toNone ? nullptr : &other;
		opt.setCostFunction(&swapping);
		double x[1] = {7.0};
		EXPECT_EQ(opt.run(x), Optimizer::Outcome::Failed);
		EXPECT_EQ(x[0], 7.0);
		EXPECT_EQ(other.evaluations, 0);
	}
}

TEST(Optimizer, ACostFunctionDeletedDuringTheRunFailsItAndIsLetGo)
{
	// A receiver of an evaluation or of its progress deleted the cost (the buffer may have gone
	// with it): the search went on calling it, and the run ended with an evaluation of it.
	struct Deleting : CostFunction
	{
		std::function<void()> receiver;
		int evaluations = 0;
		int dim() const override { return 1; }
		double evaluate(int, const double* x, double*) override
		{
			const double value = (x[0] - 2.0) * (x[0] - 2.0);
			if (++evaluations == 5)
				receiver();
			return value;
		}
	};
	for (bool fromProgress : {false, true})
	{
		SCOPED_TRACE(fromProgress);
		Optimizer opt(Optimizer::NelderMead);
		auto* cost = new Deleting;
		// Deletes the cost at the progress step after the evaluation that asks for it.
		struct DeletingProgress : TestProgress
		{
			Deleting** cost = nullptr;
			bool deleteNow = false;
			void taskChanged(const Task& task) override
			{
				TestProgress::taskChanged(task);
				if (std::exchange(deleteNow, false))
					delete *cost;
			}
		} progress;
		progress.cost = &cost;
		opt.setProgress(&progress);
		if (fromProgress)
			cost->receiver = [&progress] { progress.deleteNow = true; };
		else
			cost->receiver = [&cost] { delete cost; };
		opt.setCostFunction(cost);
		double x[1] = {7.0};
		EXPECT_EQ(opt.run(x), Optimizer::Outcome::Failed);
		EXPECT_EQ(x[0], 7.0);
		EXPECT_EQ(opt.evaluations(), 5);
		EXPECT_EQ(opt.costFunction(), nullptr);
	}
	// Without parameters the one evaluation is the last: the run lets go of the cost all the same.
	struct NoParameters : CostFunction
	{
		int dim() const override { return 0; }
		double evaluate(int, const double*, double*) override { return delete this, 1.0; }
	};
	Optimizer opt;
	opt.setCostFunction(new NoParameters);
	double none[1] = {0.0};
	EXPECT_EQ(opt.run(none), Optimizer::Outcome::Failed);
	EXPECT_EQ(opt.costFunction(), nullptr);
}

