#include "anatomy/registration/icp/SafeguardedExtrapolation.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
SafeguardedExtrapolation::SafeguardedExtrapolation(TransformCoding coding)
	: m_coding(std::move(coding))
{
}

void SafeguardedExtrapolation::noteRobustScale(double scale)
{
	if (!(m_judgeScale > 0.0) || scale * stageFactor < m_judgeScale)
		m_judgeScale = scale;
}

bool SafeguardedExtrapolation::keep(double energy)
{
	if (energy <= m_plainStepEnergy)
	{
		m_rejectedInARow = 0;
		m_afterKept = true;
		m_slideReach = std::min(2.0 * m_slideReach, largestReach);
		return true;
	}
	m_slideReach = 1.0;
	// The history that led there is no guide from the plain step either.
	++m_rejected;
	m_anderson.reset();
	if (++m_rejectedInARow >= rejectionsToDrop)
		m_active = false;
	return false;
}

std::optional<std::vector<Eigen::Matrix4d>> SafeguardedExtrapolation::propose(const std::vector<Eigen::Matrix4d>& accepted,
																			  const std::vector<Eigen::Matrix4d>& result, double robustScale,
																			  const std::function<double()>& resultEnergy)
{
	const bool afterKept = std::exchange(m_afterKept, false);
	const auto from = m_coding.encode(accepted);
	const auto to = m_coding.encode(result);
	if (!from || !to)
	{
		m_anderson.reset();
		m_lastStep.resize(0);
		return std::nullopt;
	}
	const Eigen::VectorXd step = *to - *from;
	const double length = step.norm();
	const bool turnsBack = m_lastStep.size() == step.size() && step.dot(m_lastStep) < 0.0;
	const bool straight = m_lastStep.size() == step.size() && step.dot(m_lastStep) >= straightPath * length * m_lastStep.norm();
	m_lastStep = step;
	// Plain steps that stopped shrinking and keep turning back (two matchings taking turns) gain
	// nothing from further starts, and the loop may stop as the plain loop does; steps of one
	// size that go on in one direction are a slow stretch of the path.
	if (length < m_shortestStep)
	{
		m_shortestStep = length;
		m_stepsSinceShortest = 0;
	}
	else if (turnsBack && ++m_stepsSinceShortest >= stallSteps)
		m_active = false;
	if (!m_active)
		return std::nullopt;
	Eigen::VectorXd combined = m_anderson.next(*from, *to);
	const double cap = largestJumpInScales * robustScale;
	// The plain step from a kept start corrects its overshoot and turns; the combination, whose
	// history holds that jump, allows for the turn: a start is tried there too.
	if (!(straight || afterKept) || !(length > 0.0) || !(cap > 0.0))
		return std::nullopt;
	// The combination is taken only as far as it reaches along the plain step: a start off the
	// line of the path may fall where the plain loop from here would never go.
	const double jump = (combined - *to).norm();
	if (jump > cap)
		combined = *to + (cap / jump) * (combined - *to);
	double reach = std::clamp((combined - *to).dot(step) / (length * length), 0.0, largestReach);
	// Steps of one size in one direction (a slow slide) have no fixed point ahead for the
	// combination to find: the start then goes a few plain steps further along the line, twice as
	// many after each start that was kept.
	if (!(reach > 0.0) && length >= 0.9 * m_previousLength)
		reach = std::min(m_slideReach, cap / length);
	m_previousLength = length;
	if (!(reach > 0.0))
		return std::nullopt;
	auto start = m_coding.decode(*to + reach * step);
	if (start)
		m_plainStepEnergy = resultEnergy();
	return start;
}
}
