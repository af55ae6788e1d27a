#pragma once

#include "host/core/ChangeAnnouncement.h"
#include "host/core/Configurable.h"
#include "host/core/ParameterBase.h"
#include "host/core/Properties.h"
#include "host/core/SignalBlocker.h"
#include "host/core/SignalReceiver.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion
{
/// A named list parameter whose elements are Configurables, saved as one sub-block per element,
/// all named like the list. Each element's `signalParametersChanged` is forwarded as the list's
/// own `signalValueChanged`, so any change inside an element reaches the list's owner.
///
/// T must derive from Configurable and be default-constructible and copyable.
template <typename T>
class SubPropertyList : public ParameterBase, public SignalReceiver
{
public:
	/// Copies the elements (they are also the list's default), connects them and registers with
	/// `owner` when given.
	SubPropertyList(const std::string& name, Configurable* owner, const std::vector<T>& elements = {})
		: ParameterBase(name)
		, m_elements(elements)
		, m_defaultElements(elements)
	{
		connectElements();
		if (owner)
			owner->registerParameter(this);
	}

	/// Copies name, attributes and elements; the copy takes `owner` (none by default).
	SubPropertyList(const SubPropertyList& other, Configurable* owner = nullptr)
		: ParameterBase(other)
		, SignalReceiver()
		, m_elements(other.m_elements)
		, m_defaultElements(other.m_defaultElements)
	{
		connectElements();
		setParentFromCopy(owner);
	}

	/// Takes the elements over from `other`, releasing them from it, and exchanges the attributes.
	SubPropertyList(SubPropertyList&& other)
		: ParameterBase(std::move(other))
		, SignalReceiver()
		, m_defaultElements(other.m_defaultElements)
	{
		takeElements(other);
	}

	/// Replaces the elements and the attributes with the other list's; emits once.
	SubPropertyList& operator=(const SubPropertyList& other)
	{
		if (this != &other)
		{
			SignalBlocker collapse(signalValueChanged);
			setAttributes(other.attributes());
			m_elements.clear();
			m_elements = other.m_elements;
			connectElements();
		}
		announce();
		return *this;
	}

	/// As the copy assignment, but takes the elements over (releasing them from `other`) and
	/// exchanges the attribute sets.
	SubPropertyList& operator=(SubPropertyList&& other)
	{
		if (this != &other)
		{
			SignalBlocker collapse(signalValueChanged);
			ParameterBase::operator=(std::move(other));
			takeElements(other);
		}
		announce();
		return *this;
	}

	/// Replaces the list with one element per sub-block named like the list, in order; no blocks
	/// give an empty list. Emits once. Nothing happens for null.
	void configure(const Properties* properties) override
	{
		if (!properties)
			return;
		const std::vector<const Properties*> blocks = properties->subPropertiesAll(name());
		{
			SignalBlocker collapse(signalValueChanged);
			m_elements.clear();
			m_elements.resize(blocks.size());
			for (std::size_t i = 0; i < blocks.size(); ++i)
				m_elements[i].configure(blocks[i]);
			connectElements();
		}
		announce();
	}

	/// Replaces the sub-blocks named like the list with one per element, each named like the list
	/// and carrying the list's attributes.
	void configuration(Properties* properties) const override
	{
		if (!properties)
			return;
		properties->removeSubProperties(name());
		for (const T& element : m_elements)
		{
			Properties* block = properties->addSubProperties(name());
			element.configuration(block);
			block->setName(name());
			block->setAttributes(attributes());
		}
	}

	/// Back to the elements given at construction.
	void setToDefault() override
	{
		{
			SignalBlocker collapse(signalValueChanged);
			m_elements.clear();
			m_elements = m_defaultElements;
			connectElements();
		}
		announce();
	}

	const std::vector<T>& elements() const { return m_elements; }
	std::size_t size() const { return m_elements.size(); }
	bool empty() const { return m_elements.empty(); }
	const T& operator[](std::size_t i) const { return m_elements[i]; }
	/// Changes made through this reference reach the list through the element's signal.
	T& operator[](std::size_t i) { return m_elements[i]; }
	typename std::vector<T>::const_iterator begin() const { return m_elements.begin(); }
	typename std::vector<T>::const_iterator end() const { return m_elements.end(); }

	/// Copies the element in, connects it and emits once.
	void append(const T& element)
	{
		{
			SignalBlocker collapse(signalValueChanged);
			m_elements.push_back(element);
			connectElements();
		}
		announce();
	}

	/// Moves the element in, connects it and emits once.
	void append(T&& element)
	{
		{
			SignalBlocker collapse(signalValueChanged);
			m_elements.push_back(std::move(element));
			connectElements();
		}
		announce();
	}

	/// Removes the element at `index`; later elements move down one place and stay connected.
	/// Emits once. False, and nothing changed, for an index out of range.
	bool erase(std::size_t index)
	{
		if (index >= m_elements.size())
			return false;
		{
			// Moving the later elements down makes each of them emit; the list emits once.
			SignalBlocker collapse(signalValueChanged);
			m_elements.erase(m_elements.begin() + static_cast<std::ptrdiff_t>(index));
			connectElements();
		}
		announce();
		return true;
	}

	/// Removes every element; emits once.
	void clear()
	{
		m_elements.clear();
		announce();
	}

private:
	void announce() { m_announcement.announce(); }

	// Element copies (including those a growing vector makes) start without connections, so
	// connecting is done for every element not yet connected to this list.
	void connectElements()
	{
		for (T& element : m_elements)
			if (!element.signalParametersChanged.isConnectedTo(this))
				m_announcement.forward(element.signalParametersChanged, *this);
	}

	void takeElements(SubPropertyList& other)
	{
		m_elements = std::move(other.m_elements);
		other.m_elements.clear();
		for (T& element : m_elements)
			element.signalParametersChanged.disconnect(static_cast<const SignalReceiver*>(&other));
		connectElements();
	}

	// A receiver may change an element while it hears of a change.
	ChangeAnnouncement m_announcement{*this};
	std::vector<T> m_elements;
	std::vector<T> m_defaultElements;
};
}
