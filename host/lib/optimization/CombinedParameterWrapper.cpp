/*
 * Joins the parameters of several wrappers into one vector by walking them in the order added and
 * stepping on by each one's dim(), so reading, writing and naming agree on the offsets.
 */
#include "host/lib/optimization/CombinedParameterWrapper.h"

namespace Kestrion
{
CombinedParameterWrapper::CombinedParameterWrapper(const CombinedParameterWrapper& other)
{
	for (const auto& w : other.m_wrappers)
		m_wrappers.push_back(w->clone());
}

void CombinedParameterWrapper::addParamWrapper(ParameterWrapperBase& wrapper)
{
	m_wrappers.push_back(wrapper.clone());
}

int CombinedParameterWrapper::dim() const
{
	int n = 0;
	for (const auto& w : m_wrappers)
		n += w->dim();
	return n;
}

void CombinedParameterWrapper::deserialize(const double* x)
{
	for (const auto& w : m_wrappers)
	{
		w->deserialize(x);
		x += w->dim();
	}
}

void CombinedParameterWrapper::serialize(double* x) const
{
	for (const auto& w : m_wrappers)
	{
		w->serialize(x);
		x += w->dim();
	}
}

std::string CombinedParameterWrapper::name(int index)
{
	for (const auto& w : m_wrappers)
	{
		// With sizes 3 and 2, index 4 fails here, becomes 1 and names the second wrapper's
		// parameter 1.
		if (index >= 0 && index < w->dim())
			return w->name(index);
		index -= w->dim();
	}
	return "Invalid Parameter(!)";
}

std::unique_ptr<ParameterWrapperBase> CombinedParameterWrapper::clone()
{
	return std::make_unique<CombinedParameterWrapper>(*this);
}
}
