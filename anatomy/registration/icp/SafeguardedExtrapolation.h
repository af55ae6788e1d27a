#pragma once

#include "anatomy/registration/icp/AndersonAcceleration.h"

#include <Eigen/Core>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
/// When and how far an ICP loop may start a step from an extrapolation rather than from the last
/// step's result, and whether an extrapolated start is kept. The loop's steps are the plain fixed-
/// point map; an extrapolated start is only a shortcut along its path:
/// - it lies on the line of the last plain step, as far along as an Anderson combination of the
///   recent steps reaches (at most `largestReach` plain steps, two robust scales), and only where
///   the path runs straight (the last two plain steps agree in direction) or the last start was
///   kept (the plain step from it turns as it corrects the jump); where the steps do not
///   shrink (a slow slide, with no fixed point ahead for the combination to find) it lies a few
///   plain steps further, twice as many after every start that was kept;
/// - it is kept when the robust energy of its pairs is no higher than that of the plain step from
///   the same accepted start, both at one scale that stays fixed while the loop closes in (a
///   Geman–McClure energy without the crowding weights, which favour matches that pile up on few
///   points, as a misaligned pose does); otherwise that plain step is taken;
/// - it is given up for the rest of the run when it stops paying: after `rejectionsToDrop`
///   dropped starts in a row, or once the plain step has turned back `stallSteps` times without
///   shrinking.
class SafeguardedExtrapolation
{
public:
	static constexpr int andersonWindow = 5;
	static constexpr double largestReach = 10.0;
	static constexpr double largestJumpInScales = 2.0;
	static constexpr double straightPath = 0.8;
	static constexpr double stageFactor = 4.0;
	static constexpr int rejectionsToDrop = 3;
	static constexpr int stallSteps = 20;
	/// A stop that extrapolated starts led to counts as closed in only where the robust scale has
	/// fallen below this share of the first start's.
	static constexpr double closedIn = 0.6;

	explicit SafeguardedExtrapolation(TransformCoding coding);

	/// False once extrapolation has been given up for the run.
	bool active() const { return m_active; }
	/// True once the plain step has turned back `stallSteps` times without shrinking: the loop no
	/// longer closes in on a fixed point (two matchings take turns).
	bool stalled() const { return m_stepsSinceShortest >= stallSteps; }
	/// Extrapolated starts dropped so far.
	int rejected() const { return m_rejected; }

	/// The scale of the energy that judges starts: the robust scale of the first accepted start,
	/// fixed again only once the robust scale has fallen below a `stageFactor`th of it (the
	/// energies compared are always at one scale). Called with the robust scale of every accepted
	/// start, before its energy is taken.
	void noteRobustScale(double scale);
	double judgeScale() const { return m_judgeScale; }

	/// Whether an extrapolated start whose pairs have `energy` (at `judgeScale`) is kept. A start
	/// that is not kept makes the loop take the plain step from the last accepted start.
	bool keep(double energy);

	/// After the plain step from `accepted` to `result` (the transforms of every object), called
	/// after every step that is taken: the next start to try, or nothing when the next step starts
	/// from `result`. `robustScale` bounds the
	/// jump; `resultEnergy` gives the energy (at `judgeScale`) of the pairs of the accepted start
	/// under `result`, which the proposed start must not exceed; it is asked only for a proposal.
	std::optional<std::vector<Eigen::Matrix4d>> propose(const std::vector<Eigen::Matrix4d>& accepted, const std::vector<Eigen::Matrix4d>& result,
														double robustScale, const std::function<double()>& resultEnergy);

private:
	TransformCoding m_coding;
	AndersonAcceleration m_anderson{andersonWindow};
	bool m_active = true;
	int m_rejected = 0;
	int m_rejectedInARow = 0;
	double m_judgeScale = 0.0;
	double m_plainStepEnergy = 0.0;
	Eigen::VectorXd m_lastStep;
	double m_shortestStep = std::numeric_limits<double>::infinity();
	int m_stepsSinceShortest = 0;
	double m_previousLength = 0.0;
	double m_slideReach = 1.0;
	/// The last step started from an extrapolation that was kept.
	bool m_afterKept = false;
};
}
