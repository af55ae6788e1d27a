/*
 * Carries a setting's keys and attributes through copies, moves and assignments, and ties the
 * setting to its owner's list. Copy and move constructors leave the owner null, so the new object
 * joins one only when registered, and the destructor leaves that list again. Names of enumeration
 * values are split from the "values" attribute at each call, so they follow its current text.
 */
#include "host/core/ParameterBase.h"

#include "host/core/Configurable.h"

namespace Kestrion
{
ParameterBase::ParameterBase(std::string name)
	: m_name(std::move(name))
{
}

ParameterBase::ParameterBase(const ParameterBase& other)
	: m_name(other.m_name)
	, m_formerNames(other.m_formerNames)
	, m_attributes(other.m_attributes)
	, m_description(other.m_description)
{
}

ParameterBase::ParameterBase(ParameterBase&& other)
	: m_name(other.m_name)
	, m_formerNames(other.m_formerNames)
	, m_description(other.m_description)
{
	// The new object's set is still empty here, so the exchange leaves the source without
	// attributes.
	m_attributes.swap(other.m_attributes);
}

ParameterBase& ParameterBase::operator=(const ParameterBase& other)
{
	m_formerNames = other.m_formerNames;
	m_attributes = other.m_attributes;
	return *this;
}

ParameterBase& ParameterBase::operator=(ParameterBase&& other)
{
	if (this != &other)
	{
		m_formerNames = other.m_formerNames;
		m_attributes.swap(other.m_attributes);
	}
	return *this;
}

ParameterBase::~ParameterBase()
{
	if (m_parent)
		m_parent->unregisterParameter(this);
}

bool ParameterBase::readFrom(const Properties&, const std::string&)
{
	return false;
}

std::string ParameterBase::attribute(const std::string& name) const
{
	auto it = m_attributes.find(name);
	return it == m_attributes.end() ? std::string() : it->second;
}

std::vector<std::string> ParameterBase::valueNames() const
{
	return splitValueNames(attribute("values"));
}

void ParameterBase::setParentFromCopy(Configurable* parent)
{
	if (m_parent == parent)
		return;
	if (m_parent)
		m_parent->unregisterParameter(this);
	if (parent)
		parent->registerParameter(this);
}

std::vector<std::string> splitValueNames(const std::string& valuesText)
{
	std::vector<std::string> names;
	// Without this, the loop would return one empty name for an empty text.
	if (valuesText.empty())
		return names;
	const char* blanks = " \t\r\n\f\v";
	std::size_t start = 0;
	while (true)
	{
		const std::size_t comma = valuesText.find(',', start);
		const std::string part = valuesText.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
		const std::size_t first = part.find_first_not_of(blanks);
		// A blank part stays as an empty name, because Parameter::namedValues pairs names with
		// numbers by position: "a,,c" gives "a", "" and "c", so "c" keeps index 2.
		names.push_back(first == std::string::npos ? std::string() : part.substr(first, part.find_last_not_of(blanks) - first + 1));
		if (comma == std::string::npos)
			break;
		start = comma + 1;
	}
	return names;
}
}
