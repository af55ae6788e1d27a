#include "ICPTestData.h"
#include "anatomy/registration/icp/SafeguardedExtrapolation.h"

#include <gtest/gtest.h>

using namespace Kestrion::ICPTest;
using namespace Kestrion::ASCRegistrationMethods::ICPUtils;

namespace
{
using Transforms = std::vector<Eigen::Matrix4d>;

Transforms shift(double x, double y = 0.0)
{
	return {affine(Eigen::Matrix3d::Identity(), {x, y, 0.0})};
}

SafeguardedExtrapolation translations()
{
	return SafeguardedExtrapolation(TransformCoding(Translation, {Eigen::Vector3d::Zero()}, {10.0}));
}

/// A plain loop that closes in on x = 10 by 30% of the way a step along x, from x = 0: its steps
/// as (start, result) pairs, in order.
std::vector<std::pair<double, double>> slowSteps(int count)
{
	std::vector<std::pair<double, double>> steps;
	double x = 0.0;
	for (int k = 0; k < count; ++k)
	{
		const double next = x + 0.3 * (10.0 - x);
		steps.emplace_back(x, next);
		x = next;
	}
	return steps;
}
}

TEST(SafeguardedExtrapolation, ReachesAlongTheLineOfTheStepsAsFarAsTheyLead)
{
	SafeguardedExtrapolation extrapolation = translations();
	const auto steps = slowSteps(3);
	int asked = 0;
	const auto energy = [&] {
		++asked;
		return 1.0;
	};
	// One step shows no direction yet; the energy a start must beat is asked only for a start.
	EXPECT_FALSE(extrapolation.propose(shift(steps[0].first), shift(steps[0].second), 100.0, energy));
	EXPECT_EQ(asked, 0);
	extrapolation.propose(shift(steps[1].first), shift(steps[1].second), 100.0, energy);
	const std::optional<Transforms> start = extrapolation.propose(shift(steps[2].first), shift(steps[2].second), 100.0, energy);
	ASSERT_TRUE(start);
	EXPECT_EQ(asked, 2);
	// The combination of a linear iteration is its fixed point, x = 10: further than the plain
	// step, on its line.
	EXPECT_NEAR(start->front()(0, 3), 10.0, 1e-9);
	EXPECT_NEAR(start->front()(1, 3), 0.0, 1e-12);
	// A start is kept when its pairs fit no worse than the plain step's, and dropped otherwise.
	EXPECT_TRUE(extrapolation.keep(1.0));
	EXPECT_FALSE(extrapolation.keep(1.5));
	EXPECT_EQ(extrapolation.rejected(), 1);
}

TEST(SafeguardedExtrapolation, JumpsAreBoundedByTheRobustScaleAndThePathsTurns)
{
	{
		// Two robust scales of 0.5 mm: the start lies 1 mm beyond the plain step.
		SafeguardedExtrapolation extrapolation = translations();
		std::optional<Transforms> start;
		for (const auto& [from, to] : slowSteps(3))
			start = extrapolation.propose(shift(from), shift(to), 0.5, [] { return 0.0; });
		ASSERT_TRUE(start);
		EXPECT_NEAR(start->front()(0, 3), slowSteps(3).back().second + 1.0, 1e-9);
	}
	{
		// A path that turns by 60° between two steps is not extrapolated.
		SafeguardedExtrapolation extrapolation = translations();
		EXPECT_FALSE(extrapolation.propose(shift(0.0), shift(1.0), 100.0, [] { return 0.0; }));
		EXPECT_FALSE(extrapolation.propose(shift(1.0), shift(1.5, std::sqrt(0.75)), 100.0, [] { return 0.0; }));
	}
	for (bool kept : {true, false})
	{
		// The plain step from a kept start turns as it corrects the jump (here by 45°), and a start
		// is tried there all the same; after a dropped start the loop steps from the last accepted
		// point, and a turn there is not extrapolated.
		SafeguardedExtrapolation extrapolation = translations();
		std::optional<Transforms> start;
		for (const auto& [from, to] : slowSteps(3))
			start = extrapolation.propose(shift(from), shift(to), 0.5, [] { return 1.0; });
		ASSERT_TRUE(start);
		EXPECT_EQ(extrapolation.keep(kept ? 1.0 : 2.0), kept);
		const double x = kept ? start->front()(0, 3) : slowSteps(3).back().second;
		const double step = 0.3 * (10.0 - x);
		const auto next = extrapolation.propose(shift(x), shift(x + step, step), 0.5, [] { return 1.0; });
		SCOPED_TRACE(kept);
		EXPECT_EQ(next.has_value(), kept);
		if (next)
		{
			// On the line of the turned step, beyond its result.
			EXPECT_GT(next->front()(0, 3), x + step);
			EXPECT_NEAR(next->front()(1, 3) - step, next->front()(0, 3) - (x + step), 1e-9);
		}
	}
}

TEST(SafeguardedExtrapolation, IsGivenUpWhenItStopsPaying)
{
	{
		// Three dropped starts in a row.
		SafeguardedExtrapolation extrapolation = translations();
		const auto steps = slowSteps(40);
		int dropped = 0;
		for (size_t k = 0; k < steps.size() && extrapolation.active(); ++k)
			if (extrapolation.propose(shift(steps[k].first), shift(steps[k].second), 100.0, [] { return 0.0; }))
				dropped += extrapolation.keep(1.0) ? 0 : 1;
		EXPECT_FALSE(extrapolation.active());
		EXPECT_EQ(dropped, SafeguardedExtrapolation::rejectionsToDrop);
		EXPECT_FALSE(extrapolation.stalled());
	}
	{
		// Plain steps that take turns between two results never shrink: after as many steps as
		// the stall allows, nothing more is proposed and the loop may stop as the plain one does.
		SafeguardedExtrapolation extrapolation = translations();
		for (int k = 0; k <= SafeguardedExtrapolation::stallSteps; ++k)
			extrapolation.propose(shift(k % 2), shift((k + 1) % 2), 100.0, [] { return 0.0; });
		EXPECT_TRUE(extrapolation.stalled());
		EXPECT_FALSE(extrapolation.active());
		EXPECT_FALSE(extrapolation.propose(shift(0.0), shift(0.5), 100.0, [] { return 0.0; }));
	}
}

TEST(SafeguardedExtrapolation, TheJudgingScaleStaysFixedUntilTheRobustScaleHasFallenFourfold)
{
	SafeguardedExtrapolation extrapolation = translations();
	const std::pair<double, double> scales[] = {{8.0, 8.0}, {6.0, 8.0}, {2.1, 8.0}, {1.9, 1.9}, {3.0, 1.9}, {0.4, 0.4}};
	for (const auto& [robust, judged] : scales)
	{
		extrapolation.noteRobustScale(robust);
		EXPECT_EQ(extrapolation.judgeScale(), judged) << "after " << robust;
	}
}
