#pragma once

#include "host/core/ChangeAnnouncement.h"
#include "host/core/Configurable.h"
#include "host/core/Log.h"
#include "host/core/ParameterBase.h"
#include "host/core/ParameterRange.h"
#include "host/core/Properties.h"
#include "host/core/PropertiesTypeName.h"
#include "host/core/String.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <utility>

namespace Kestrion
{
/// A typed setting registered with its Configurable.
///
/// Setting the value always stores it and emits `signalValueChanged` only when it differs from
/// the old one. Differences are judged with `==`, which already gives the rules the callers rely
/// on: optionals differ in engagement or value, lists in size or any element, and a NaN (alone or
/// inside a list or vector) differs from everything, itself included, so setting it always emits.
/// A value a receiver sets while it hears of a change is announced once more after that emission,
/// so that the receivers that heard first hear of it too.
///
/// Enumerations are written as their integers; their owners set the type code 8 and the
/// "values" attribute. The type code is 0 (none) otherwise.
template <typename T>
class Parameter : public ParameterBase
{
	struct NoRange
	{
	};

public:
	using ValueType = T;
	/// The number type a declared range bounds (void where none applies).
	using RangeNumber = typename RangeElement<T>::type;
	using Range = std::conditional_t<std::is_void_v<RangeNumber>, NoRange, ParameterRange<std::conditional_t<std::is_void_v<RangeNumber>, int, RangeNumber>>>;

	/// Value and default become `defaultValue`. With an owner, registers with it, so the owner
	/// visits its parameters in construction order; without one, the owning class registers it.
	Parameter(const std::string& name, const T& defaultValue, Configurable* owner = nullptr)
		: ParameterBase(name)
		, m_value(defaultValue)
		, m_defaultValue(defaultValue)
	{
		if (owner)
			owner->registerParameter(this);
	}

	/// Copies everything but the owner (the copy takes `owner`, none by default) and emits the
	/// copy's change signal.
	Parameter(const Parameter& other, Configurable* owner = nullptr)
		: ParameterBase(other)
		, m_value(other.m_value)
		, m_defaultValue(other.m_defaultValue)
		, m_hasDefault(other.m_hasDefault)
		, m_type(other.m_type)
		, m_range(other.m_range)
	{
		setParentFromCopy(owner);
		m_announcement.announce();
	}

	/// As the copy, but takes the attribute set of `other` by exchange.
	Parameter(Parameter&& other)
		: ParameterBase(std::move(other))
		, m_value(other.m_value)
		, m_defaultValue(other.m_defaultValue)
		, m_hasDefault(other.m_hasDefault)
		, m_type(other.m_type)
		, m_range(other.m_range)
	{
		m_announcement.announce();
	}

	/// Copies former keys, attributes, type code, value and default; key and owner stay. Emits
	/// whether or not the value changed.
	Parameter& operator=(const Parameter& other)
	{
		ParameterBase::operator=(other);
		copyValues(other);
		m_announcement.announce();
		return *this;
	}

	/// As the copy assignment, but exchanges the attribute sets.
	Parameter& operator=(Parameter&& other)
	{
		ParameterBase::operator=(std::move(other));
		copyValues(other);
		m_announcement.announce();
		return *this;
	}

	Parameter& operator=(const T& value)
	{
		setValue(value);
		return *this;
	}

	const T& value() const { return m_value; }
	operator const T&() const { return m_value; }

	/// Stores the value; emits when it differs from the previous one.
	void setValue(const T& value)
	{
		const bool changed = !(m_value == value);
		m_value = value;
		if (changed)
			m_announcement.announce();
	}

	const T& defaultValue() const { return m_defaultValue; }
	void setDefaultValue(const T& value)
	{
		m_defaultValue = value;
		m_hasDefault = true;
	}
	bool hasDefault() const { return m_hasDefault; }

	/// Declares the values the setting accepts: reading a value outside the range from settings is
	/// refused (the value stays), and `refusal` names a value set outside it by code.
	void setRange(const Range& range)
	{
		static_assert(!std::is_void_v<RangeNumber>, "only numbers and lists of numbers take a range");
		m_range = range;
	}
	const std::optional<Range>& range() const { return m_range; }
	/// Whether `value` lies in the declared range (any value does without one).
	bool accepts(const T& value) const
	{
		if constexpr (std::is_void_v<RangeNumber>)
			return true;
		else
			return !m_range || rangeHolds(*m_range, value);
	}

	std::string rangeText() const override
	{
		if constexpr (std::is_void_v<RangeNumber>)
			return {};
		else
			return m_range ? m_range->text() : std::string();
	}
	bool holdsAcceptedValue() const override { return accepts(m_value); }

	/// Host property type code written with the value; 0 means none.
	std::uint32_t type() const { return m_type; }
	void setType(std::uint32_t type) { m_type = type; }

	/// Reads the key; when absent, the first former key present (with a deprecation warning).
	/// A present text that does not read as T is reported and the value kept.
	void configure(const Properties* properties) override
	{
		if (!properties)
			return;
		if (properties->hasParam(name()))
		{
			readReporting(*properties, name());
			return;
		}
		for (const std::string& former : formerNames())
		{
			if (!properties->hasParam(former))
				continue;
			Log::logf(Log::Warning, "Core.Parameter", "Using deprecated parameter name '{}'. Please use: '{}' instead.",
				former, name());
			readReporting(*properties, former);
			return;
		}
	}

	/// Enumerations also read the names of their values, in any letter case: those of the
	/// "values" attribute and those the enumeration declares (EnumValues.h).
	bool readFrom(const Properties& properties, const std::string& key) override
	{
		T value = m_value;
		if (properties.param(key, value))
		{
			if (!accepts(value))
				return false;
			setValue(value);
			return true;
		}
		if constexpr (std::is_enum_v<T>)
		{
			const std::optional<std::string> text = properties.paramText(key);
			if (!text)
				return false;
			const std::string wanted = String::toLowerCopy(String::trimCopy(*text));
			for (const NamedValue& named : namedValues())
				if (!wanted.empty() && (wanted == String::toLowerCopy(named.name) || wanted == String::toLowerCopy(named.declaredName)))
				{
					setValue(static_cast<T>(named.number));
					return true;
				}
		}
		return false;
	}

	std::string typeName() const override { return PropertiesText::typeName<T>(); }

	std::vector<NamedValue> namedValues() const override
	{
		if constexpr (std::is_enum_v<T>)
		{
			const EnumValues range = PropertiesText::enumValues<T>();
			const std::vector<std::string> names = valueNames();
			std::vector<const char*> declared;
			if constexpr (HasEnumNames<T>::value)
				declared = kestrionEnumNames(T{});
			std::vector<NamedValue> values;
			for (long long number = range.first; number <= range.last; ++number)
			{
				const std::size_t i = static_cast<std::size_t>(number - range.first);
				values.push_back({number, i < names.size() ? names[i] : std::string(), i < declared.size() ? declared[i] : std::string()});
			}
			return values;
		}
		else
			return {};
	}

	/// Writes the value (with the default when there is one), the type code when not 0, and the
	/// attributes.
	void configuration(Properties* properties) const override
	{
		if (!properties)
			return;
		if (m_hasDefault)
			properties->setParam(name(), m_value, m_defaultValue);
		else
			properties->setParam(name(), m_value);
		if (m_type != 0)
			properties->setParamType(name(), m_type);
		properties->setParamAttributes(name(), attributes());
	}

	void setToDefault() override
	{
		if (m_hasDefault)
			setValue(m_defaultValue);
	}

private:
	void copyValues(const Parameter& other)
	{
		m_type = other.m_type;
		m_value = other.m_value;
		m_defaultValue = other.m_defaultValue;
		m_hasDefault = other.m_hasDefault;
		m_range = other.m_range;
	}

	void readReporting(const Properties& properties, const std::string& key)
	{
		if (readFrom(properties, key))
			return;
		if (T value = m_value; properties.param(key, value) && !accepts(value))
		{
			Log::logf(Log::Error, "Core.Parameter", "Skipping parameter '{}': '{}' is outside its range ({}).", key,
				properties.paramText(key).value_or(std::string()), rangeText());
			return;
		}
		if constexpr (std::is_enum_v<T>)
		{
			// A number outside the enumeration is refused by the read; say which values it takes.
			if (long long number = 0; properties.param(key, number))
			{
				const EnumValues values = PropertiesText::enumValues<T>();
				Log::logf(Log::Error, "Core.Parameter", "Skipping parameter '{}': {} is not one of its values ({} to {}).", key,
					number, values.first, values.last);
				return;
			}
		}
		Log::logf(Log::Warning, "Core.Parameter", "Skipping parameter '{}': its text does not read as the parameter's type.", key);
	}

	T m_value;
	T m_defaultValue;
	bool m_hasDefault = true;
	std::uint32_t m_type = 0;
	std::optional<Range> m_range;
	ChangeAnnouncement m_announcement{*this};
};
}
