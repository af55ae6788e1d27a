/*
 * Hands one double, or a whole vector of doubles, belonging to another object to an optimiser.
 * Each wrapper holds a pointer and no values of its own, so the target must outlive the wrapper
 * and its clones, and writing through one of them shows in the others.
 */
#pragma once

#include "host/lib/optimization/ParameterWrapperBase.h"

#include <string>
#include <vector>

namespace Kestrion
{
/// A double or a vector of doubles as parameters. A vector's length is read at every call, so a
/// target that changes size changes the wrapper's `dim`.
template <typename T>
class ScalarParameterWrapper;

template <>
class ScalarParameterWrapper<double> : public ParameterWrapperBase
{
public:
	explicit ScalarParameterWrapper(double& target, std::string name = "Scalar")
		: m_target(&target)
		, m_name(std::move(name))
	{
	}
	int dim() const override { return 1; }
	void deserialize(const double* x) override { *m_target = x[0]; }
	void serialize(double* x) const override { x[0] = *m_target; }
	std::string name(int index) override { return index == 0 ? m_name : "Invalid Parameter(!)"; }
	std::unique_ptr<ParameterWrapperBase> clone() override { return std::make_unique<ScalarParameterWrapper>(*this); }

private:
	double* m_target;
	std::string m_name;
};

template <>
class ScalarParameterWrapper<std::vector<double>> : public ParameterWrapperBase
{
public:
	explicit ScalarParameterWrapper(std::vector<double>& target, std::string name = "Vector")
		: m_target(&target)
		, m_name(std::move(name))
	{
	}
	int dim() const override { return static_cast<int>(m_target->size()); }
	// Takes as many values from x as the vector holds now, so its length stays as it is. x must
	// not point into the vector itself, which assign does not allow.
	void deserialize(const double* x) override { m_target->assign(x, x + m_target->size()); }
	void serialize(double* x) const override { std::copy(m_target->begin(), m_target->end(), x); }
	// Index 2 of a wrapper named "Vector" gives "Vector 2"; an index outside the current length
	// gives the placeholder.
	std::string name(int index) override
	{
		if (index < 0 || index >= dim())
			return "Invalid Parameter(!)";
		return m_name + " " + std::to_string(index);
	}
	std::unique_ptr<ParameterWrapperBase> clone() override { return std::make_unique<ScalarParameterWrapper>(*this); }

private:
	std::vector<double>* m_target;
	std::string m_name;
};
}
