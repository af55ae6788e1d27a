#pragma once

#include "host/core/NameIndex.h"
#include "host/core/PropertiesText.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Kestrion
{
namespace PropertiesDetail
{
/// Type codes that tell an editor how to present a parameter; 0 means none.
enum ParamType : std::uint32_t
{
	None = 0,
	Enumeration = 8,  ///< an integer whose names are listed in the "values" attribute
	Path = 10,        ///< a file or folder location; the "type" attribute says which
};

template <typename T>
struct IsOptional : std::false_type
{
};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type
{
};
}

/// A named block of parameters and nested blocks: the configuration tree of the whole system.
///
/// Parameters are kept in the order they were added (a new value keeps its parameter's place), found
/// by name in constant time, as texts in the forms listed in
/// PropertiesText.h; `param<T>` converts on each read, so a value written as one type can be read
/// as any type whose text form it satisfies ("1 0 0" is a Vector3d and a list of three doubles).
/// A parameter may be present without a value: that is a disengaged `std::optional`, distinct
/// from an engaged empty list (the empty text).
///
/// Each parameter also keeps an optional default (in the same text form), a type code (0 = none)
/// and attributes (name → text, e.g. "label", "values", "min"). Setting a value keeps the type
/// code and the attributes; setting type or attributes of an absent parameter is refused.
///
/// Reads accept slash-separated paths: when a key is not a parameter of this block and holds
/// "/", "a/b/name" is the parameter "name" of the first sub-block "b" of the first sub-block "a".
/// A parameter whose own name holds "/" is found first; splits are tried from the left, so a
/// block named "x/y" is reached by "x/y/name" when there is no block "x" that holds "y/name".
/// Writes, removals, type and attribute setters never resolve paths.
///
/// Sub-blocks keep their insertion order; several may share a name. The block has a name and
/// attributes of its own (the name of a sub-block is how its parent finds it).
class Properties
{
public:
	/// What `copyFrom` copies besides the parameter values. The default copies everything:
	/// values, defaults, type codes, parameter attributes, the block's attributes and sub-blocks.
	enum CopyOptions : unsigned
	{
		CopyAll = 0,
		ValuesOnly = 1u << 0,       ///< no defaults, type codes or parameter attributes
		NoSubProperties = 1u << 1,  ///< leave sub-blocks alone
		NoAttributes = 1u << 2,     ///< leave the block's own attributes alone
	};
	/// Chooses by name which parameters and sub-blocks `copyFrom` takes; empty takes all.
	using NameFilter = std::function<bool(const std::string& name)>;

	explicit Properties(std::string name = {});
	~Properties();
	/// Deep copies: name, parameters with defaults, types and attributes, block attributes, sub-blocks.
	Properties(const Properties& other);
	Properties& operator=(const Properties& other);
	Properties(Properties&& other) noexcept;
	Properties& operator=(Properties&& other) noexcept;

	/// Same name, block attributes, parameters (values, defaults, types, attributes; in any
	/// order) and sub-blocks in the same order.
	bool operator==(const Properties& other) const;
	bool operator!=(const Properties& other) const { return !(*this == other); }

	const std::string& name() const { return m_name; }
	void setName(const std::string& name) { m_name = name; }

	const std::map<std::string, std::string>& attributes() const { return m_attributes; }
	void setAttributes(const std::map<std::string, std::string>& attributes) { m_attributes = attributes; }
	/// Parses the "name:'value', name2:'value2'" form (see parseAttributes); false and unchanged on error.
	bool setAttributes(const std::string& attributesText);

	// ---- parameters ----------------------------------------------------------------------

	/// True and `out` set when the key is present with a text that reads as T; otherwise false
	/// and `out` untouched. For `std::optional<X>`, a present key without value gives nullopt.
	template <typename T>
	bool param(const std::string& key, T& out) const
	{
		const Param* p = findParam(key);
		return p && readText(p->value, out);
	}

	/// The value as an optional: empty when `param` would return false.
	template <typename T>
	std::optional<T> optionalParam(const std::string& key) const
	{
		T value{};
		if (param(key, value))
			return value;
		return std::nullopt;
	}

	/// Adds the parameter or replaces its value; default, type code and attributes stay.
	template <typename T>
	void setParam(const std::string& key, const T& value)
	{
		setParamValue(key, writeText(value));
	}

	/// Adds the parameter or replaces its value and its default; type code and attributes stay.
	template <typename T>
	void setParam(const std::string& key, const T& value, const T& defaultValue)
	{
		setParamValue(key, writeText(value));
		setParamDefaultValue(key, writeText(defaultValue));
	}

	/// The default of a parameter, read like `param`; false when there is none.
	template <typename T>
	bool paramDefault(const std::string& key, T& out) const
	{
		const Param* p = findParam(key);
		return p && p->hasDefault() && readText(p->details->defaultValue, out);
	}

	/// Generic list-of-numbers read: any count of blank-separated numbers.
	bool paramNumbers(const std::string& key, std::vector<double>& out) const;

	/// Raw text of a parameter; empty when absent or present without value.
	std::optional<std::string> paramText(const std::string& key) const;
	void setParamText(const std::string& key, const std::string& text) { setParamValue(key, text); }
	void setParamText(const std::string& key, std::string&& text) { setParamValue(key, std::move(text)); }
	/// Present key without value (a disengaged optional).
	void setParamWithoutValue(const std::string& key) { setParamValue(key, std::nullopt); }
	/// True when the key is present, with or without value.
	bool hasParam(const std::string& key) const;
	/// True when the key is present with a value.
	bool hasParamValue(const std::string& key) const;
	bool hasParamDefault(const std::string& key) const;
	std::optional<std::string> paramDefaultText(const std::string& key) const;
	/// Gives the parameter a default text (a disengaged optional: a default without value); the
	/// parameter is added without value when absent.
	void setParamDefaultText(const std::string& key, std::optional<std::string> text) { setParamDefaultValue(key, std::move(text)); }

	/// Type code of a parameter; 0 when none or absent. Refused (level 3) for an absent key.
	void setParamType(const std::string& key, std::uint32_t typeCode);
	std::uint32_t paramType(const std::string& key) const;

	/// Replaces the attributes of a parameter. Refused (level 3) for an absent key.
	void setParamAttributes(const std::string& key, const std::map<std::string, std::string>& attributes);
	/// The same from the "name:'value', name2:'value2'" form; malformed text is logged and ignored.
	void setParamAttributes(const std::string& key, const std::string& attributesText);
	std::map<std::string, std::string> paramAttributes(const std::string& key) const;

	/// Removes a parameter of this block (no path lookup); false when there was none.
	bool removeParam(const std::string& key);
	/// Removes every parameter of this block whose name `remove` accepts, in one pass (removing
	/// them one by one costs a pass each); how many went.
	std::size_t removeParams(const NameFilter& remove);
	/// Removes every parameter; sub-blocks, the name and the attributes stay.
	void clearParamsOnly();
	/// Removes parameters, sub-blocks and attributes; the name stays.
	void clear();

	/// Parameter names of this block in name order: what is written out does not depend on the
	/// order in which the parameters were set, so stored files keep their bytes.
	std::vector<std::string> paramNames() const;
	/// Visits every parameter of this block with its text (none: present without value), in
	/// name order, without copying either.
	void forEachParamText(const std::function<void(const std::string&, const std::optional<std::string>&)>& visit) const;
	std::size_t numParams() const { return m_params.size(); }
	/// Makes room for `count` parameters in all, for readers that know how many will come.
	void reserveParams(std::size_t count);

	/// Merges `source` into this block: its parameters (and, unless excluded by `options`,
	/// their defaults, types and attributes) overwrite those of the same name in their place,
	/// others stay, new ones follow in the source's order.
	/// Sub-blocks merge by name and position: the i-th source block named n merges into the
	/// i-th block named n here, which is appended when missing. Block attributes merge likewise.
	/// `filter` chooses the parameters and sub-blocks of this level by name; nested blocks are
	/// merged whole. The name of this block stays.
	void copyFrom(const Properties& source, unsigned options = CopyAll, const NameFilter& filter = {});

	// ---- sub-blocks ----------------------------------------------------------------------

	/// Appends a new empty sub-block of that name.
	Properties* addSubProperties(const std::string& name);
	/// Appends an owned sub-block under its own name; null is refused (returns null).
	Properties* addSubProperties(std::unique_ptr<Properties> block);
	/// The first sub-block of that name; with `create`, appended when there is none.
	Properties* subProperties(const std::string& name, bool create);
	/// The first sub-block of that name, or null.
	Properties* subProperties(const std::string& name);
	const Properties* subProperties(const std::string& name) const;
	/// Every sub-block of that name, in order.
	std::vector<Properties*> subPropertiesAll(const std::string& name);
	std::vector<const Properties*> subPropertiesAll(const std::string& name) const;
	/// Every sub-block, in order.
	std::vector<Properties*> subPropertiesAll();
	std::vector<const Properties*> subPropertiesAll() const;
	std::size_t numSubProperties() const { return m_subProperties.size(); }
	/// Removes every sub-block of that name; returns how many went.
	int removeSubProperties(const std::string& name);
	/// Removes one sub-block by address; false when it is not a direct sub-block.
	bool removeSubProperties(const Properties* block);
	/// Sub-blocks grouped by name in ascending name order, each group in insertion order.
	std::map<std::string, std::vector<Properties*>> propertyMap();
	std::map<std::string, std::vector<const Properties*>> propertyMap() const;

	/// Parses "name:'value', name2:'value2'" into `out`. Values are quoted with ' and may hold
	/// \' and \\; a bare value runs to the next comma and is trimmed. False on malformed text.
	static bool parseAttributes(const std::string& text, std::map<std::string, std::string>& out);

private:
	/// What a parameter may hold besides its value; most hold none of it.
	struct ParamDetails
	{
		bool hasDefault = false;
		std::optional<std::string> defaultValue;
		std::uint32_t type = 0;
		std::map<std::string, std::string> attributes;

		bool operator==(const ParamDetails& other) const;
	};

	struct Param
	{
		std::optional<std::string> value;
		std::unique_ptr<ParamDetails> details;

		Param() = default;
		Param(const Param& other);
		Param& operator=(const Param& other);
		Param(Param&&) noexcept = default;
		Param& operator=(Param&&) noexcept = default;

		bool hasDefault() const { return details && details->hasDefault; }
		ParamDetails& ownDetails();
		bool operator==(const Param& other) const;
	};

	template <typename T>
	static std::optional<std::string> writeText(const T& value)
	{
		if constexpr (PropertiesDetail::IsOptional<T>::value)
		{
			if (!value)
				return std::nullopt;
			return writeText(*value);
		}
		else if constexpr (std::is_convertible_v<const T&, std::string_view>)
			return std::string(std::string_view(value));
		else
			return PropertiesText::write(value);
	}

	template <typename T>
	static bool readText(const std::optional<std::string>& text, T& out)
	{
		if constexpr (PropertiesDetail::IsOptional<T>::value)
		{
			if (!text)
			{
				out = std::nullopt;
				return true;
			}
			typename T::value_type value{};
			if (!PropertiesText::read(*text, value))
				return false;
			out = std::move(value);
			return true;
		}
		else
			return text && PropertiesText::read(*text, out);
	}

	struct NamedParam
	{
		std::string name;
		Param param;
	};

	const Param* findParam(const std::string& key) const;
	/// The parameters sorted by name; storage keeps the order they were added, for cheap inserts.
	std::vector<const NamedParam*> paramsByName() const;
	/// Position of the parameter in `m_params`, or npos.
	std::size_t ownParamPosition(const std::string& key) const;
	const Param* findOwnParam(const std::string& key) const;
	Param* findOwnParam(const std::string& key);
	/// The parameter of that name, appended without value when absent.
	Param& ownParam(const std::string& key);
	void indexParams();
	/// How the index reads the name at a position.
	auto nameAt() const
	{
		return [this](std::size_t at) -> const std::string& { return m_params[at].name; };
	}
	void setParamValue(const std::string& key, std::optional<std::string> value);
	void setParamDefaultValue(const std::string& key, std::optional<std::string> value);

	std::string m_name;
	std::map<std::string, std::string> m_attributes;
	// Insertion order. Small blocks are searched in order; larger ones keep positions by name.
	std::vector<NamedParam> m_params;
	NameIndex m_index;
	std::vector<std::unique_ptr<Properties>> m_subProperties;
};
}
