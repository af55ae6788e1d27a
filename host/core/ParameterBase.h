#pragma once

#include "host/core/SignalImpl.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion
{
class Configurable;
class Properties;

/// The untyped part of a setting: its key, the keys it was known by before, free attributes
/// (label, "values", "min", ...), the owning Configurable and the change signal.
///
/// A copy belongs to no owner: copying never registers with the source's owner. The class that
/// holds the copy adopts it with `setParentFromCopy` (or `Configurable::registerParameter`).
class ParameterBase
{
public:
	explicit ParameterBase(std::string name);
	ParameterBase(const ParameterBase& other);
	/// Takes the attribute set by exchange; the source keeps its key and former keys.
	ParameterBase(ParameterBase&& other);
	/// Copies former keys and attributes; key, description, owner and connections stay.
	ParameterBase& operator=(const ParameterBase& other);
	/// Copies former keys and exchanges the attribute sets.
	ParameterBase& operator=(ParameterBase&& other);
	/// Leaves the owner's list.
	virtual ~ParameterBase();

	virtual void configure(const Properties* properties) = 0;
	virtual void configuration(Properties* properties) const = 0;
	/// The key under which the value is read and written.
	virtual const std::string& name() const { return m_name; }
	/// Returns the value to its default (nothing when there is none).
	virtual void setToDefault() = 0;

	/// One value of an enumeration: its number, the name the "values" attribute gives it and the
	/// name the enumeration declares (either may be empty).
	struct NamedValue
	{
		long long number;
		std::string name;
		std::string declaredName;
	};

	/// Sets the value from the text under `key` of `properties`; false, logging nothing and
	/// keeping the value, when the key is absent or its text does not read as the value type.
	/// Parameters whose value is a group of settings take no text and return false.
	virtual bool readFrom(const Properties& properties, const std::string& key);
	/// The text form of the value, named for people ("integer", "list of texts"); empty for a
	/// parameter whose value is a group of settings.
	virtual std::string typeName() const { return {}; }
	/// The values a numeric setting accepts, as people read it ("greater than 0"); empty when the
	/// setting declares no range.
	virtual std::string rangeText() const { return {}; }
	/// False when the value (set by code, which is not checked) lies outside the declared range.
	virtual bool holdsAcceptedValue() const { return true; }
	/// Every value of an enumeration, in ascending order; empty for other types.
	virtual std::vector<NamedValue> namedValues() const { return {}; }
	/// The settings held as the value of a parameter that holds one group of settings; null for
	/// every other parameter.
	virtual Configurable* settingsGroup() { return nullptr; }

	/// Keys this parameter was known by, tried in order by `configure` when the key is absent.
	const std::vector<std::string>& formerNames() const { return m_formerNames; }
	void addFormerName(const std::string& name) { m_formerNames.push_back(name); }
	void setFormerNames(std::vector<std::string> names) { m_formerNames = std::move(names); }

	void setAttribute(const std::string& name, const std::string& value) { m_attributes[name] = value; }
	/// The attribute's text; empty when absent.
	std::string attribute(const std::string& name) const;
	bool hasAttribute(const std::string& name) const { return m_attributes.count(name) > 0; }
	const std::map<std::string, std::string>& attributes() const { return m_attributes; }
	void setAttributes(std::map<std::string, std::string> attributes) { m_attributes = std::move(attributes); }

	/// The label is the attribute "label".
	void setLabel(const std::string& label) { setAttribute("label", label); }
	std::string label() const { return attribute("label"); }

	/// What the setting means, in a line for people who meet it outside a form (a command-line
	/// listing). Not an attribute, so no configuration carries it; it belongs to the key, so a copy
	/// takes it along and an assignment keeps the target's own.
	void setDescription(std::string description) { m_description = std::move(description); }
	const std::string& description() const { return m_description; }

	/// The names of an enumeration's values, from the attribute "values": split at "," and
	/// trimmed, so "a,b" and "a, b" give the same list.
	std::vector<std::string> valueNames() const;

	Configurable* parent() const { return m_parent; }
	/// Gives a copied parameter its owner: leaves any previous owner and registers with `parent`
	/// (none when null).
	void setParentFromCopy(Configurable* parent);

	/// Emitted when the value changes (see the typed parameter for the exact rule).
	SignalImpl<0> signalValueChanged;

private:
	friend class Configurable;

	std::string m_name;
	std::vector<std::string> m_formerNames;
	std::map<std::string, std::string> m_attributes;
	std::string m_description;
	Configurable* m_parent = nullptr;
};

/// Splits an enumeration's "values" text at "," and trims blanks around each name.
std::vector<std::string> splitValueNames(const std::string& valuesText);
}
