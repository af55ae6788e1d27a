#include "anatomy/display/StyleSheet.h"

#include "host/core/Log.h"
#include "host/core/SignalBlocker.h"

#include <functional>
#include <utility>

namespace Kestrion::AnatomyPlugin
{
StyleSheet::StyleSheet(const std::string& sheetName)
{
	name.setValue(sheetName);
}

StyleSheet::StyleSheet(const StyleSheet& other)
	: Configurable(other)
	, enabled(other.enabled, this)
	, name(other.name, this)
	, m_styleRules(other.m_styleRules, this)
{
}

StyleSheet::StyleSheet(StyleSheet&& other)
	: Configurable(other)
	, enabled(std::move(other.enabled))
	, name(std::move(other.name))
	, m_styleRules(std::move(other.m_styleRules))
{
	// Moved parameters belong to no owner; adopt them in the order they are saved.
	registerParameter(&enabled);
	registerParameter(&name);
	registerParameter(&m_styleRules);
}

StyleSheet& StyleSheet::operator=(const StyleSheet& other)
{
	if (this != &other)
	{
		Configurable::operator=(other);
		enabled = other.enabled;
		name = other.name;
		m_styleRules = other.m_styleRules;
	}
	return *this;
}

StyleSheet& StyleSheet::operator=(StyleSheet&& other)
{
	if (this != &other)
	{
		Configurable::operator=(other);
		enabled = std::move(other.enabled);
		name = std::move(other.name);
		m_styleRules = std::move(other.m_styleRules);
	}
	return *this;
}

void StyleSheet::appendOrModify(const Selector& selector, const std::function<void(Properties&)>& modify)
{
	// Refuse before appending: a rule without declarations would otherwise be left behind.
	if (!modify)
		throw std::bad_function_call();

	std::size_t index = 0;
	while (index < m_styleRules.size() && m_styleRules[index].selector().str() != selector.str())
		++index;
	if (index == m_styleRules.size())
	{
		// The rule's own change signal below is the one notification of this call.
		SignalBlocker quiet(m_styleRules.signalValueChanged);
		m_styleRules.append(StyleRule(selector));
	}
	StyleRule& rule = m_styleRules[index];
	modify(rule.declaration());
	rule.signalParametersChanged.emitSignal();
}

void StyleSheet::appendOrModify(const SelectorElem& selector, const std::function<void(Properties&)>& modify)
{
	appendOrModify(Selector(selector), modify);
}

bool StyleSheet::appendOrModify(const std::optional<Selector>& selector, const std::function<void(Properties&)>& modify)
{
	if (!selector)
	{
		Log::log(Log::Error, "",
			"Attempting to append or modify style sheet with name " + name.value() + " with an invalid selector");
		return false;
	}
	appendOrModify(*selector, modify);
	return true;
}

void StyleSheet::configure(const Properties* properties)
{
	// The base already collapses the changes of all three parameters into one emission.
	Configurable::configure(properties);
}
}
