/*
 * Stores a tree of named blocks, each keeping its parameters as texts and owning its sub-blocks.
 * Writes of values and defaults go through ownParam, which appends a missing entry, while reads go
 * through findParam, which also follows slash paths into sub-blocks. Both scan a small block in
 * order and search a larger one through m_index, so code that shifts positions in m_params must
 * rebuild that index before the next lookup. Sub-blocks are held by unique_ptr, so raw pointers to
 * them survive growth of the list and dangle once their block is removed.
 */
#include "host/core/Properties.h"

#include "host/core/AllocationPolicy.h"
#include "host/core/Log.h"

#include <algorithm>

namespace Kestrion
{
namespace
{
const char* const kCategory = "Core.Properties";
// Blocks with more parameters than this find them through a hash index; below, a scan in order
// is faster and costs no memory.
const std::size_t kIndexFrom = 12;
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
	, m_index(other.m_index)
{
	// Each sub-block is cloned by a recursive call of this constructor. The index was copied as it
	// stands, because it is fed positions and the copied parameters keep the same order.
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
		m_index = std::move(other.m_index);
		m_subProperties = std::move(other.m_subProperties);
	}
	return *this;
}

bool Properties::ParamDetails::operator==(const ParamDetails& other) const
{
	return hasDefault == other.hasDefault && defaultValue == other.defaultValue && type == other.type &&
		   attributes == other.attributes;
}

Properties::Param::Param(const Param& other)
	: value(other.value)
	, details(other.details ? std::make_unique<ParamDetails>(*other.details) : nullptr)
{
}

Properties::Param& Properties::Param::operator=(const Param& other)
{
	if (this != &other)
	{
		value = other.value;
		details = other.details ? std::make_unique<ParamDetails>(*other.details) : nullptr;
	}
	return *this;
}

Properties::ParamDetails& Properties::Param::ownDetails()
{
	// Created on the first write of a default, type code or attribute; readers test the pointer
	// instead and allocate nothing.
	if (!details)
		details = std::make_unique<ParamDetails>();
	return *details;
}

bool Properties::Param::operator==(const Param& other) const
{
	// Missing details count as default ones, so a parameter whose type code was set to 0 equals
	// one that never had details.
	static const ParamDetails none;
	return value == other.value && (details ? *details : none) == (other.details ? *other.details : none);
}

bool Properties::operator==(const Properties& other) const
{
	if (m_name != other.m_name || m_attributes != other.m_attributes || m_params.size() != other.m_params.size() ||
		m_subProperties.size() != other.m_subProperties.size())
		return false;
	// Names are unique in a block, so equal counts and a match for each name make equal sets.
	for (const auto& entry : m_params)
	{
		const Param* match = other.findOwnParam(entry.name);
		if (!match || !(*match == entry.param))
			return false;
	}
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
	// For "a/b/name" the order is: own parameter "a/b/name", then "b/name" in block "a", then
	// "name" in block "a/b". The lookup in a block is this same method, so "b/name" is again tried
	// whole before it is split. Where several blocks share a name, the first alone is searched.
	if (const Param* own = findOwnParam(key))
		return own;
	// Block names may hold slashes too, so try every split from the left.
	for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
		if (const Properties* block = subProperties(key.substr(0, slash)))
			if (const Param* found = block->findParam(key.substr(slash + 1)))
				return found;
	return nullptr;
}

std::size_t Properties::ownParamPosition(const std::string& key) const
{
	// This limit must agree with the one in indexParams: with 12 parameters or fewer the index is
	// left empty, and the scan alone can find a name.
	if (m_params.size() > kIndexFrom)
		return m_index.find(key, nameAt());
	for (std::size_t i = 0; i < m_params.size(); ++i)
		if (m_params[i].name == key)
			return i;
	return std::string::npos;
}

const Properties::Param* Properties::findOwnParam(const std::string& key) const
{
	const std::size_t at = ownParamPosition(key);
	return at == std::string::npos ? nullptr : &m_params[at].param;
}

Properties::Param* Properties::findOwnParam(const std::string& key)
{
	const std::size_t at = ownParamPosition(key);
	return at == std::string::npos ? nullptr : &m_params[at].param;
}

Properties::Param& Properties::ownParam(const std::string& key)
{
	if (m_params.size() > kIndexFrom)
	{
		const std::size_t at = m_index.find(key, nameAt());
		if (at != NameIndex::npos)
			return m_params[at].param;
		m_params.push_back(NamedParam{key, Param()});
		// The entry is appended before it is indexed, so that nameAt() can read the name at the
		// position passed here.
		m_index.insert(key, m_params.size() - 1, nameAt());
		return m_params.back().param;
	}
	if (Param* p = findOwnParam(key))
		return *p;
	m_params.push_back(NamedParam{key, Param()});
	// The 13th parameter crosses the limit and the index is built for all 13 at once; from the
	// 14th on, the branch above inserts one name at a time.
	if (m_params.size() > kIndexFrom)
		indexParams();
	// The reference holds only until the next parameter is added or removed, since m_params may
	// then move its entries.
	return m_params.back().param;
}

void Properties::reserveParams(std::size_t count)
{
	// Read before reserve, which changes the capacity. A block that already has entries is left
	// out, because reserve itself would write them into the new storage before the advice could be
	// given.
	const bool fresh = m_params.empty() && count > m_params.capacity();
	m_params.reserve(count);
	// Advised before the parameters are written into the new storage.
	if (fresh)
		AllocationPolicy::adviseHugePages(m_params.data(), count * sizeof(NamedParam));
	if (count > kIndexFrom)
		m_index.reserve(count);
}

void Properties::indexParams()
{
	// Positions recorded before a removal no longer fit, so they go even when no new index
	// follows: a block shrinking from 13 parameters to 12 ends with an empty index and is scanned
	// from then on.
	m_index.clear();
	if (m_params.size() <= kIndexFrom)
		return;
	m_index.reserve(m_params.size());
	for (std::size_t i = 0; i < m_params.size(); ++i)
		m_index.insert(m_params[i].name, i, nameAt());
}

void Properties::setParamValue(const std::string& key, std::optional<std::string> value)
{
	ownParam(key).value = std::move(value);
}

void Properties::setParamDefaultValue(const std::string& key, std::optional<std::string> value)
{
	ParamDetails& details = ownParam(key).ownDetails();
	// The flag is separate from the text because a default may itself be without value: nullopt
	// stored here still counts as a default.
	details.hasDefault = true;
	details.defaultValue = std::move(value);
}

bool Properties::paramNumbers(const std::string& key, std::vector<double>& out) const
{
	const Param* p = findParam(key);
	// An absent key, a key without value and a text that does not read as numbers all give false.
	return p && p->value && PropertiesText::readNumbers(*p->value, out);
}

std::optional<std::string> Properties::paramText(const std::string& key) const
{
	const Param* p = findParam(key);
	// Absent and present without value both come back as nullopt; hasParam tells them apart.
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
	return p && p->hasDefault();
}

std::optional<std::string> Properties::paramDefaultText(const std::string& key) const
{
	const Param* p = findParam(key);
	// nullopt means either no default or a default without value; hasParamDefault tells which.
	return p && p->hasDefault() ? p->details->defaultValue : std::nullopt;
}

void Properties::setParamType(const std::string& key, std::uint32_t typeCode)
{
	// Searches this block alone, so a path that paramType would resolve into a sub-block counts as
	// absent here.
	Param* p = findOwnParam(key);
	if (!p)
	{
		Log::log(Log::Warning, kCategory, "Cannot set the type of absent parameter '" + key + "'");
		return;
	}
	p->ownDetails().type = typeCode;
}

std::uint32_t Properties::paramType(const std::string& key) const
{
	const Param* p = findParam(key);
	return p && p->details ? p->details->type : 0;
}

void Properties::setParamAttributes(const std::string& key, const std::map<std::string, std::string>& attributes)
{
	Param* p = findOwnParam(key);
	if (!p)
	{
		Log::log(Log::Warning, kCategory, "Cannot set the attributes of absent parameter '" + key + "'");
		return;
	}
	p->ownDetails().attributes = attributes;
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
	return p && p->details ? p->details->attributes : std::map<std::string, std::string>{};
}

bool Properties::removeParam(const std::string& key)
{
	const std::size_t at = ownParamPosition(key);
	if (at == std::string::npos)
		return false;
	m_params.erase(m_params.begin() + static_cast<std::ptrdiff_t>(at));
	// Later positions moved down by one.
	indexParams();
	return true;
}

std::size_t Properties::removeParams(const NameFilter& remove)
{
	// Survivors keep their order. While this runs, entries are being moved and the index does not
	// match them, so `remove` must not look up or change parameters of this block.
	const auto kept = std::remove_if(m_params.begin(), m_params.end(), [&](const NamedParam& entry) { return remove(entry.name); });
	const auto removed = static_cast<std::size_t>(m_params.end() - kept);
	// Nothing was moved, so the index still fits.
	if (removed == 0)
		return 0;
	m_params.erase(kept, m_params.end());
	indexParams();
	return removed;
}

void Properties::clearParamsOnly()
{
	m_params.clear();
	m_index.clear();
}

void Properties::clear()
{
	m_params.clear();
	m_index.clear();
	m_attributes.clear();
	m_subProperties.clear();
}

std::vector<const Properties::NamedParam*> Properties::paramsByName() const
{
	std::vector<const NamedParam*> sorted;
	sorted.reserve(m_params.size());
	// Pointers into m_params avoid copying names and values, but adding or removing a parameter
	// may leave them dangling.
	for (const auto& entry : m_params)
		sorted.push_back(&entry);
	// No two names in a block are equal, so even an unstable sort gives one fixed order.
	std::sort(sorted.begin(), sorted.end(), [](const NamedParam* a, const NamedParam* b) { return a->name < b->name; });
	return sorted;
}

void Properties::forEachParamText(const std::function<void(const std::string&, const std::optional<std::string>&)>& visit) const
{
	// `visit` receives references into m_params while the sorted pointers are still in use, so it
	// must not add or remove parameters of this block.
	for (const NamedParam* entry : paramsByName())
		visit(entry->name, entry->param.value);
}

std::vector<std::string> Properties::paramNames() const
{
	std::vector<std::string> names;
	names.reserve(m_params.size());
	for (const NamedParam* entry : paramsByName())
		names.push_back(entry->name);
	return names;
}

void Properties::copyFrom(const Properties& source, unsigned options, const NameFilter& filter)
{
	if (&source == this)
		return;
	const auto accepted = [&](const std::string& name) { return !filter || filter(name); };

	for (const auto& entry : source.m_params)
	{
		if (!accepted(entry.name))
			continue;
		// With ValuesOnly, a default, type code and attributes already held here survive.
		// Otherwise the whole entry is replaced, and a source parameter without details clears
		// them.
		if (options & ValuesOnly)
			ownParam(entry.name).value = entry.param.value;
		else
			ownParam(entry.name) = entry.param;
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
		// Counts the source blocks of this name so far. With two source blocks "cam" and one here,
		// the first has index 0 and merges into ours; the second has index 1, finds no partner and
		// is appended.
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
	// The loops over m_subProperties dereference each element without a test, so a null must not
	// get into the list.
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
	// With `create` set the result is never null.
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
	// Relies on the non-const overload only searching; a change made there would reach const
	// blocks.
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
	// remove_if keeps the remaining blocks in order, which matters because copyFrom pairs blocks
	// of equal name by their order.
	const auto end = std::remove_if(m_subProperties.begin(), m_subProperties.end(),
									[&](const std::unique_ptr<Properties>& block) { return block->m_name == name; });
	const int removed = static_cast<int>(m_subProperties.end() - end);
	m_subProperties.erase(end, m_subProperties.end());
	return removed;
}

bool Properties::removeSubProperties(const Properties* block)
{
	// Compares addresses of direct children, so a block nested deeper is not found, nor is null.
	const auto it = std::find_if(m_subProperties.begin(), m_subProperties.end(),
								 [&](const std::unique_ptr<Properties>& own) { return own.get() == block; });
	if (it == m_subProperties.end())
		return false;
	// Destroys the block and everything below it, so `block` dangles from here on.
	m_subProperties.erase(it);
	return true;
}

std::map<std::string, std::vector<Properties*>> Properties::propertyMap()
{
	std::map<std::string, std::vector<Properties*>> groups;
	// The group is created when its name first occurs, so no group in the result is empty.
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
	// Filled aside and moved into `out` at the very end, so a failure at any point leaves `out` as
	// it was. Empty or blank text skips the loop and succeeds with an empty map.
	std::map<std::string, std::string> parsed;
	const std::string_view all(text);
	std::size_t i = 0;
	const auto skipBlanks = [&] {
		while (i < all.size() && PropertiesText::isBlank(all[i]))
			++i;
	};
	skipBlanks();
	// Each round reads one entry. In "label:'a, b', min: 0" the first round takes the quoted value
	// "a, b" and steps over the comma behind it; the second takes the bare value "0", reaches the
	// end and leaves the loop.
	while (i < all.size())
	{
		const std::size_t colon = all.find(':', i);
		if (colon == std::string_view::npos)
			return false;
		const std::string_view name = PropertiesText::trimBlanks(all.substr(i, colon - i));
		// The colon found may belong to a later entry: in "a, b:1" the name would read "a, b", and
		// its comma shows that "a" has no colon of its own.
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
				// A backslash is dropped only before a quote or another backslash; elsewhere it is
				// kept, as in 'C:\dir'. The text 'C:\' is refused, because its last quote counts
				// as escaped and the value never closes.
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
			// The last entry has no comma after it, and min turns npos into the end of the text.
			// Further colons belong to the value: "a:b:c" gives "b:c", while "a:" gives an empty
			// value.
			const std::size_t end = std::min(all.find(',', i), all.size());
			const std::string_view bare = PropertiesText::trimBlanks(all.substr(i, end - i));
			if (bare.find('\'') != std::string_view::npos)
				return false;
			value.assign(bare.data(), bare.size());
			i = end;
		}
		// A name given twice keeps its last value.
		parsed[std::string(name)] = std::move(value);
		if (i == all.size())
			break;
		// Reached with something other than a comma only after a quoted value, as in "a:'x' y".
		if (all[i] != ',')
			return false;
		++i;
		skipBlanks();
		// A comma must be followed by another entry, so "a:1," is malformed.
		if (i == all.size())
			return false;
	}
	out = std::move(parsed);
	return true;
}
}
