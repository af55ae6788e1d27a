/*
 * Lets an optimiser read and write a similarity as seven numbers, with serialize and deserialize
 * as inverse mappings on one shared target.
 */
#include "anatomy/shapemodels/ScaledIso3ParameterWrapper.h"

#include "anatomy/similarity/ScaledIso3.h"
#include "host/lib/math/Pose.h"

#include <array>
#include <cmath>

namespace Kestrion
{
ScaledIso3ParameterWrapper::ScaledIso3ParameterWrapper(std::string namePrefix, ScaledIso3* target)
	: m_prefix(std::move(namePrefix))
	, m_target(target)
{
}

void ScaledIso3ParameterWrapper::deserialize(const double* x)
{
	// The exponential keeps the scale positive for any finite step: 0 gives 1, and 10 gives about
	// 2.718.
	m_target->scale() = std::exp(x[0] / 10.0);
	m_target->translation() = Eigen::Vector3d(x[1], x[2], x[3]);
	m_target->orthogonal() = Pose::eulerToMat(Eigen::Vector3d(x[4], x[5], x[6]) * 10.0);
}

void ScaledIso3ParameterWrapper::serialize(double* x) const
{
	// The logarithm needs a scale above 0; a scale of 1 gives 0.
	x[0] = 10.0 * std::log(m_target->scale());
	for (int i = 0; i < 3; ++i)
		x[1 + i] = m_target->translation()[i];
	const Eigen::Vector3d e = Pose::matToEuler(m_target->orthogonal());
	for (int i = 0; i < 3; ++i)
		x[4 + i] = e[i] / 10.0;
}

std::string ScaledIso3ParameterWrapper::name(int index)
{
	static const std::array<const char*, 7> suffixes{" scale", " translation X", " translation Y", " translation Z",
													 " rotation X", " rotation Y", " rotation Z"};
	if (index < 0 || index >= 7)
		return "Invalid Parameter(!)";
	return m_prefix + suffixes[static_cast<size_t>(index)];
}

std::unique_ptr<ParameterWrapperBase> ScaledIso3ParameterWrapper::clone()
{
	// The copy keeps the same target pointer, so deserializing through a clone changes the
	// transform the original reads.
	return std::make_unique<ScaledIso3ParameterWrapper>(*this);
}
}
