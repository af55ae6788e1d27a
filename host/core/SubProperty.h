#pragma once

#include "host/core/ChangeAnnouncement.h"
#include "host/core/Configurable.h"
#include "host/core/ParameterBase.h"
#include "host/core/Properties.h"
#include "host/core/SignalReceiver.h"

#include <string>
#include <utility>

namespace Kestrion
{
/// A parameter whose value is a whole Configurable, saved as one sub-block named like the
/// parameter that carries the parameter's attributes. The held value's `signalParametersChanged`
/// is forwarded as the parameter's own `signalValueChanged`, so an edit of the value reaches the
/// parameter's owner.
///
/// T must derive from Configurable and be copyable.
template <typename T>
class SubProperty : public ParameterBase, public SignalReceiver
{
public:
	/// Holds a copy of `value` (which is also what `setToDefault` returns to), connects it and
	/// registers with `owner` when given.
	SubProperty(const std::string& name, const T& value, Configurable* owner = nullptr)
		: ParameterBase(name)
		, m_value(value)
		, m_defaultValue(value)
	{
		connectValue();
		if (owner)
			owner->registerParameter(this);
	}

	/// Copies name, attributes and value; the copy takes `owner` (none by default).
	SubProperty(const SubProperty& other, Configurable* owner = nullptr)
		: ParameterBase(other)
		, SignalReceiver()
		, m_value(other.m_value)
		, m_defaultValue(other.m_defaultValue)
	{
		connectValue();
		setParentFromCopy(owner);
	}

	SubProperty(SubProperty&&) = delete;

	/// Takes the other's value and attributes (key and owner stay); emits once.
	SubProperty& operator=(const SubProperty& other)
	{
		if (this != &other)
		{
			ParameterBase::operator=(other);
			assignValue(other.m_value);
		}
		m_announcement.announce();
		return *this;
	}

	SubProperty& operator=(SubProperty&&) = delete;

	/// Configures the value from the sub-block named like the parameter; an absent block changes
	/// nothing.
	void configure(const Properties* properties) override
	{
		if (!properties)
			return;
		if (const Properties* block = properties->subProperties(name()))
			m_value.configure(block);
	}

	/// Writes the value into the sub-block named like the parameter (created when missing) and
	/// gives the block the parameter's name and attributes.
	void configuration(Properties* properties) const override
	{
		if (!properties)
			return;
		Properties* block = properties->subProperties(name(), true);
		m_value.configuration(block);
		block->setName(name());
		block->setAttributes(attributes());
	}

	/// Back to the value given at construction; emits once.
	void setToDefault() override
	{
		assignValue(m_defaultValue);
		m_announcement.announce();
	}

	Configurable* settingsGroup() override { return &m_value; }

	/// Edits through this reference reach the parameter through the value's change signal.
	T& value() { return m_value; }
	const T& value() const { return m_value; }
	T* operator->() { return &m_value; }
	const T* operator->() const { return &m_value; }

private:
	void connectValue()
	{
		m_announcement.forward(m_value.signalParametersChanged, *this);
	}

	/// Assigns value by value, with the forwarding held back so that the caller emits once.
	void assignValue(const T& value)
	{
		m_value.signalParametersChanged.disconnect(static_cast<const SignalReceiver*>(this));
		m_value = value;
		connectValue();
	}

	// A receiver may edit the value while it hears of a change.
	ChangeAnnouncement m_announcement{*this};
	T m_value;
	T m_defaultValue;
};
}
