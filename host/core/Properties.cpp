#include "host/core/Properties.h"

#include "host/core/Log.h"

#include <algorithm>

namespace Kestrion
{
namespace
{
const char* const kCategory = "Core.Properties";
}

Properties::Properties(std::string name)
	: m_name(std::move(name))
{
}

Properties::~Properties() = default;

Properties::Properties(const Properties& other)
	: m_name(other.m_name)
	, m_attributes(other.m_attributes)
	, m_params(other.m_params)
{
	m_subProperties.reserve(other.m_subProperties.size());
	for (const auto& block : other.m_subProperties)
		m_subProperties.push_back(std::make_unique<Properties>(*block));
}

Properties& Properties::operator=(const Properties& other)
{
	if (this != &other)
	{
		// Built aside first: `other` may be one of our own sub-blocks.
		Properties copy(other);
		*this = std::move(copy);
	}
	return *this;
}

Properties::Properties(Properties&& other) noexcept = default;

Properties& Properties::operator=(Properties&& other) noexcept
{
	if (this != &other)
	{
		// Swap first so that a moved-from `other` owned by us is destroyed with our old content.
		Properties old(std::move(*this));
		m_name = std::move(other.m_name);
		m_attributes = std::move(other.m_attributes);
		m_params = std::move(other.m_params);
		m_subProperties = std::move(other.m_subProperties);
	}
	return *this;
}

bool Properties::Param::operator==(const Param& other) const
{
	return value == other.value && hasDefault == other.hasDefault && defaultValue == other.defaultValue &&
		   type == other.type && attributes == other.attributes;
}

bool Properties::operator==(const Properties& other) const
{
	if (m_name != other.m_name || m_attributes != other.m_attributes || m_params != other.m_params ||
		m_subProperties.size() != other.m_subProperties.size())
		return false;
	for (std::size_t i = 0; i < m_subProperties.size(); ++i)
		if (*m_subProperties[i] != *other.m_subProperties[i])
			return false;
	return true;
}

bool Properties::setAttributes(const std::string& attributesText)
{
	std::map<std::string, std::string> parsed;
	if (!parseAttributes(attributesText, parsed))
	{
		Log::log(Log::Warning, kCategory, "Could not parse attributes '" + attributesText + "' of block '" + m_name + "'");
		return false;
	}
	m_attributes = std::move(parsed);
	return true;
}

// ---- parameters --------------------------------------------------------------------------

const Properties::Param* Properties::findParam(const std::string& key) const
{
	if (const auto it = m_params.find(key); it != m_params.end())
		return &it->second;
	// Block names may hold slashes too, so try every split from the left.
	for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
		if (const Properties* block = subProperties(key.substr(0, slash)))
			if (const Param* found = block->findParam(key.substr(slash + 1)))
				return found;
	return nullptr;
}

Properties::Param* Properties::findOwnParam(const std::string& key)
{
	const auto it = m_params.find(key);
	return it == m_params.end() ? nullptr : &it->second;
}

void Properties::setParamValue(const std::string& key, std::optional<std::string> value)
{
	// Keys often arrive in ascending order (files are written so): appending is then constant time.
	auto it = m_params.end();
	if (!m_params.empty() && !(m_params.rbegin()->first < key))
		it = m_params.lower_bound(key);
	if (it == m_params.end() || it->first != key)
		it = m_params.emplace_hint(it, key, Param());
	it->second.value = std::move(value);
}

void Properties::setParamDefaultValue(const std::string& key, std::optional<std::string> value)
{
	Param& p = m_params[key];
	p.hasDefault = true;
	p.defaultValue = std::move(value);
}

bool Properties::paramNumbers(const std::string& key, std::vector<double>& out) const
{
	const Param* p = findParam(key);
	return p && p->value && PropertiesText::readNumbers(*p->value, out);
}

std::optional<std::string> Properties::paramText(const std::string& key) const
{
	const Param* p = findParam(key);
	return p ? p->value : std::nullopt;
}

bool Properties::hasParam(const std::string& key) const
{
	return findParam(key) != nullptr;
}

bool Properties::hasParamValue(const std::string& key) const
{
	const Param* p = findParam(key);
	return p && p->value;
}

bool Properties::hasParamDefault(const std::string& key) const
{
	const Param* p = findParam(key);
	return p && p->hasDefault;
}

std::optional<std::string> Properties::paramDefaultText(const std::string& key) const
{
	const Param* p = findParam(key);
	return p && p->hasDefault ? p->defaultValue : std::nullopt;
}

void Properties::setParamType(const std::string& key, std::uint32_t typeCode)
{
	Param* p = findOwnParam(key);
	if (!p)
	{
		Log::log(Log::Warning, kCategory, "Cannot set the type of absent parameter '" + key + "'");
		return;
	}
	p->type = typeCode;
}

std::uint32_t Properties::paramType(const std::string& key) const
{
	const Param* p = findParam(key);
	return p ? p->type : 0;
}

void Properties::setParamAttributes(const std::string& key, const std::map<std::string, std::string>& attributes)
{
	Param* p = findOwnParam(key);
	if (!p)
	{
		Log::log(Log::Warning, kCategory, "Cannot set the attributes of absent parameter '" + key + "'");
		return;
	}
	p->attributes = attributes;
}

void Properties::setParamAttributes(const std::string& key, const std::string& attributesText)
{
	std::map<std::string, std::string> parsed;
	if (!parseAttributes(attributesText, parsed))
	{
		Log::log(Log::Warning, kCategory, "Could not parse attributes '" + attributesText + "' of parameter '" + key + "'");
		return;
	}
	setParamAttributes(key, parsed);
}

std::map<std::string, std::string> Properties::paramAttributes(const std::string& key) const
{
	const Param* p = findParam(key);
	return p ? p->attributes : std::map<std::string, std::string>{};
}

bool Properties::removeParam(const std::string& key)
{
	return m_params.erase(key) > 0;
}

void Properties::clearParamsOnly()
{
	m_params.clear();
}

void Properties::clear()
{
	m_params.clear();
	m_attributes.clear();
	m_subProperties.clear();
}

void Properties::forEachParamText(const std::function<void(const std::string&, const std::optional<std::string>&)>& visit) const
{
	for (const auto& [name, param] : m_params)
		visit(name, param.value);
}

std::vector<std::string> Properties::paramNames() const
{
	std::vector<std::string> names;
	names.reserve(m_params.size());
	for (const auto& entry : m_params)
		names.push_back(entry.first);
	return names;
}

void Properties::copyFrom(const Properties& source, unsigned options, const NameFilter& filter)
{
	if (&source == this)
		return;
	const auto accepted = [&](const std::string& name) { return !filter || filter(name); };

	for (const auto& [key, param] : source.m_params)
	{
		if (!accepted(key))
			continue;
		if (options & ValuesOnly)
			m_params[key].value = param.value;
		else
			m_params[key] = param;
	}
	if (!(options & NoAttributes))
		for (const auto& [name, text] : source.m_attributes)
			m_attributes[name] = text;
	if (options & NoSubProperties)
		return;

	// Snapshot the source blocks first: `source` may be one of our own sub-blocks, and
	// appending below may reallocate our list.
	std::map<std::string, std::size_t> seen;
	for (const Properties* block : source.subPropertiesAll())
	{
		if (!accepted(block->name()))
			continue;
		const std::size_t index = seen[block->name()]++;
		auto targets = subPropertiesAll(block->name());
		if (index < targets.size())
			targets[index]->copyFrom(*block, options);
		else
			m_subProperties.push_back(std::make_unique<Properties>(*block));
	}
}

// ---- sub-blocks --------------------------------------------------------------------------

Properties* Properties::addSubProperties(const std::string& name)
{
	m_subProperties.push_back(std::make_unique<Properties>(name));
	return m_subProperties.back().get();
}

Properties* Properties::addSubProperties(std::unique_ptr<Properties> block)
{
	if (!block)
	{
		Log::log(Log::Warning, kCategory, "Ignoring a null sub-block added to '" + m_name + "'");
		return nullptr;
	}
	m_subProperties.push_back(std::move(block));
	return m_subProperties.back().get();
}

Properties* Properties::subProperties(const std::string& name, bool create)
{
	if (Properties* block = subProperties(name))
		return block;
	return create ? addSubProperties(name) : nullptr;
}

Properties* Properties::subProperties(const std::string& name)
{
	for (const auto& block : m_subProperties)
		if (block->m_name == name)
			return block.get();
	return nullptr;
}

const Properties* Properties::subProperties(const std::string& name) const
{
	return const_cast<Properties*>(this)->subProperties(name);
}

std::vector<Properties*> Properties::subPropertiesAll(const std::string& name)
{
	std::vector<Properties*> blocks;
	for (const auto& block : m_subProperties)
		if (block->m_name == name)
			blocks.push_back(block.get());
	return blocks;
}

std::vector<const Properties*> Properties::subPropertiesAll(const std::string& name) const
{
	std::vector<const Properties*> blocks;
	for (const auto& block : m_subProperties)
		if (block->m_name == name)
			blocks.push_back(block.get());
	return blocks;
}

std::vector<Properties*> Properties::subPropertiesAll()
{
	std::vector<Properties*> blocks;
	blocks.reserve(m_subProperties.size());
	for (const auto& block : m_subProperties)
		blocks.push_back(block.get());
	return blocks;
}

std::vector<const Properties*> Properties::subPropertiesAll() const
{
	std::vector<const Properties*> blocks;
	blocks.reserve(m_subProperties.size());
	for (const auto& block : m_subProperties)
		blocks.push_back(block.get());
	return blocks;
}

int Properties::removeSubProperties(const std::string& name)
{
	const auto end = std::remove_if(m_subProperties.begin(), m_subProperties.end(),
									[&](const std::unique_ptr<Properties>& block) { return block->m_name == name; });
	const int removed = static_cast<int>(m_subProperties.end() - end);
	m_subProperties.erase(end, m_subProperties.end());
	return removed;
}

bool Properties::removeSubProperties(const Properties* block)
{
	const auto it = std::find_if(m_subProperties.begin(), m_subProperties.end(),
								 [&](const std::unique_ptr<Properties>& own) { return own.get() == block; });
	if (it == m_subProperties.end())
		return false;
	m_subProperties.erase(it);
	return true;
}

std::map<std::string, std::vector<Properties*>> Properties::propertyMap()
{
	std::map<std::string, std::vector<Properties*>> groups;
	for (const auto& block : m_subProperties)
		groups[block->m_name].push_back(block.get());
	return groups;
}

std::map<std::string, std::vector<const Properties*>> Properties::propertyMap() const
{
	std::map<std::string, std::vector<const Properties*>> groups;
	for (const auto& block : m_subProperties)
		groups[block->m_name].push_back(block.get());
	return groups;
}

// ---- attribute text ----------------------------------------------------------------------

bool Properties::parseAttributes(const std::string& text, std::map<std::string, std::string>& out)
{
	std::map<std::string, std::string> parsed;
	const std::string_view all(text);
	std::size_t i = 0;
	const auto skipBlanks = [&] {
		while (i < all.size() && PropertiesText::isBlank(all[i]))
			++i;
	};
	skipBlanks();
	while (i < all.size())
	{
		const std::size_t colon = all.find(':', i);
		if (colon == std::string_view::npos)
			return false;
		const std::string_view name = PropertiesText::trimBlanks(all.substr(i, colon - i));
		if (name.empty() || name.find_first_of(",'") != std::string_view::npos)
			return false;
		i = colon + 1;
		skipBlanks();
		std::string value;
		if (i < all.size() && all[i] == '\'')
		{
			++i;
			bool closed = false;
			while (i < all.size())
			{
				char c = all[i++];
				if (c == '\'')
				{
					closed = true;
					break;
				}
				if (c == '\\' && i < all.size() && (all[i] == '\'' || all[i] == '\\'))
					c = all[i++];
				value += c;
			}
			if (!closed)
				return false;
			skipBlanks();
		}
		else
		{
			const std::size_t end = std::min(all.find(',', i), all.size());
			const std::string_view bare = PropertiesText::trimBlanks(all.substr(i, end - i));
			if (bare.find('\'') != std::string_view::npos)
				return false;
			value.assign(bare.data(), bare.size());
			i = end;
		}
		parsed[std::string(name)] = std::move(value);
		if (i == all.size())
			break;
		if (all[i] != ',')
			return false;
		++i;
		skipBlanks();
		if (i == all.size())
			return false;
	}
	out = std::move(parsed);
	return true;
}
}
