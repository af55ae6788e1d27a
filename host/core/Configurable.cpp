#include "host/core/Configurable.h"

#include "host/core/ParameterBase.h"
#include "host/core/Properties.h"
#include "host/core/SignalBlocker.h"

#include <algorithm>

namespace Kestrion
{
namespace
{
/// One walk over an object's parameters. A listener to a parameter may delete the object; its
/// destructor marks every walk over it (walks nest when a listener configures again), so each
/// stops instead of reading the freed registrations. A listener may also remove a parameter (the
/// one walked, or an earlier one): the walk then steps back with the list, so that the parameter
/// after it is still visited. The walks of a thread form a chain through the stack rather than a
/// member, as only the walking thread can change the list from within the walk.
class Walk
{
public:
	explicit Walk(const Configurable* object)
		: m_object(object)
		, m_outer(s_innermost)
	{
		s_innermost = this;
	}
	~Walk() { s_innermost = m_outer; }
	Walk(const Walk&) = delete;
	Walk& operator=(const Walk&) = delete;

	bool objectDestroyed() const { return m_destroyed; }

	/// The position of the next parameter to visit; advances past it.
	std::size_t take() { return m_next++; }
	std::size_t next() const { return m_next; }

	static void markRemoved(const Configurable* object, std::size_t position)
	{
		for (Walk* walk = s_innermost; walk; walk = walk->m_outer)
			if (walk->m_object == object && position < walk->m_next)
				--walk->m_next;
	}

	static void markDestroyed(const Configurable* object)
	{
		for (Walk* walk = s_innermost; walk; walk = walk->m_outer)
			if (walk->m_object == object)
				walk->m_destroyed = true;
	}

private:
	static thread_local Walk* s_innermost;

	const Configurable* m_object;
	Walk* m_outer;
	std::size_t m_next = 0;
	bool m_destroyed = false;
};

thread_local Walk* Walk::s_innermost = nullptr;
}

Configurable::~Configurable()
{
	Walk::markDestroyed(this);
	for (const Registration& registration : m_parameters)
	{
		registration.parameter->signalValueChanged.disconnect(registration.forwarding.get());
		registration.parameter->m_parent = nullptr;
	}
}

void Configurable::configure(const Properties* properties)
{
	if (properties)
	{
		Walk walk(this);
		SignalBlocker collapse(signalParametersChanged);
		// By position: a parameter's configure may register or unregister others.
		while (walk.next() < m_parameters.size())
		{
			m_parameters[walk.take()].parameter->configure(properties);
			if (walk.objectDestroyed())
				return;
		}
	}
	signalParametersChanged.emitSignal();
}

void Configurable::configuration(Properties* properties) const
{
	if (!properties)
		return;
	for (const Registration& registration : m_parameters)
		registration.parameter->configuration(properties);
}

void Configurable::configureDefaults()
{
	Walk walk(this);
	while (walk.next() < m_parameters.size())
	{
		m_parameters[walk.take()].parameter->setToDefault();
		if (walk.objectDestroyed())
			return;
	}
}

void Configurable::configureFrom(const Configurable& other)
{
	if (&other == this)
		return;
	Properties properties;
	other.configuration(&properties);
	configure(&properties);
}

void Configurable::registerParameter(ParameterBase* parameter)
{
	if (!parameter || parameter->m_parent == this)
		return;
	if (parameter->m_parent)
		parameter->m_parent->unregisterParameter(parameter);
	auto forwarding = parameter->signalValueChanged.connect([this] { signalParametersChanged.emitSignal(); });
	m_parameters.push_back({parameter, std::move(forwarding)});
	parameter->m_parent = this;
}

void Configurable::unregisterParameter(ParameterBase* parameter)
{
	auto it = std::find_if(m_parameters.begin(), m_parameters.end(),
		[parameter](const Registration& registration) { return registration.parameter == parameter; });
	if (it == m_parameters.end())
		return;
	parameter->signalValueChanged.disconnect(it->forwarding.get());
	parameter->m_parent = nullptr;
	Walk::markRemoved(this, static_cast<std::size_t>(it - m_parameters.begin()));
	m_parameters.erase(it);
}

std::vector<ParameterBase*> Configurable::parameters() const
{
	std::vector<ParameterBase*> out;
	out.reserve(m_parameters.size());
	for (const Registration& registration : m_parameters)
		out.push_back(registration.parameter);
	return out;
}

ParameterBase* Configurable::parameter(const std::string& name) const
{
	for (const Registration& registration : m_parameters)
		if (registration.parameter->name() == name)
			return registration.parameter;
	return nullptr;
}

std::vector<std::string> Configurable::parametersOutOfRange() const
{
	std::vector<std::string> out;
	for (const Registration& registration : m_parameters)
	{
		ParameterBase* parameter = registration.parameter;
		if (Configurable* group = parameter->settingsGroup())
		{
			for (const std::string& inner : group->parametersOutOfRange())
				out.push_back(parameter->name() + "/" + inner);
			continue;
		}
		if (parameter->holdsAcceptedValue())
			continue;
		Properties written;
		parameter->configuration(&written);
		out.push_back(parameter->name() + " = " + written.paramText(parameter->name()).value_or(std::string()) + " (" +
			parameter->rangeText() + ")");
	}
	return out;
}
}
