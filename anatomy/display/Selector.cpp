#include "anatomy/display/Selector.h"

#include "host/core/Log.h"
#include "host/core/PropertiesText.h"

#include <utility>

namespace Kestrion::AnatomyPlugin
{
namespace
{
/// The alternative that begins at `start`, up to the next separating comma or the end; `start`
/// moves past that comma (beyond the end after the last alternative). Attribute values may hold
/// "," but never "]", so a depth count of brackets tells a separating comma from one inside a
/// value; quotes need no tracking.
std::string_view nextAlternative(std::string_view text, std::size_t& start)
{
	int depth = 0;
	std::size_t i = start;
	for (; i < text.size(); ++i)
	{
		const char c = text[i];
		if (c == '[')
			++depth;
		else if (c == ']' && depth > 0)
			--depth;
		else if (c == ',' && depth == 0)
			break;
	}
	const std::string_view piece = text.substr(start, i - start);
	start = i + 1;
	return piece;
}
}

Selector::Selector(std::vector<SelectorElem> alternatives)
	: m_alternatives(std::move(alternatives))
	, m_str(computeStr())
{
}

Selector::Selector(SelectorElem alternative)
{
	m_alternatives.push_back(std::move(alternative));
	m_str = computeStr();
}

Selector::Selector(Selector&& other) noexcept
	: m_alternatives(std::move(other.m_alternatives))
	, m_str(std::move(other.m_str))
{
	other.m_alternatives.clear();
	other.m_str.clear();
}

Selector& Selector::operator=(Selector&& other) noexcept
{
	if (this != &other)
	{
		m_alternatives = std::move(other.m_alternatives);
		m_str = std::move(other.m_str);
		other.m_alternatives.clear();
		other.m_str.clear();
	}
	return *this;
}

std::optional<Selector> Selector::parse(const std::string& text)
{
	Selector selector;
	if (!selector.configureFromString(text))
		return std::nullopt;
	return selector;
}

bool Selector::match(const std::string& structureIdentifier, const Properties& structureAttributes,
	std::optional<ContentType> contentType, const std::string& elementName, const Properties& objectAttributes,
	const std::set<std::string>& pseudoClasses) const
{
	for (const SelectorElem& alternative : m_alternatives)
		if (alternative.match(structureIdentifier, structureAttributes, contentType, elementName, objectAttributes,
				pseudoClasses))
			return true;
	return false;
}

Selector Selector::operator||(const SelectorElem& alternative) const
{
	Selector result(*this);
	result.m_alternatives.push_back(alternative);
	result.m_str = result.computeStr();
	return result;
}

bool Selector::configureFromString(const std::optional<std::string>& text)
{
	if (!text)
		return false;
	if (*text == m_str)
		return true;
	if (text->empty())
	{
		m_alternatives.clear();
		m_str.clear();
		return true;
	}

	if (text->size() > maxTextLength)
	{
		Log::logf(Log::Detail, "", "Selector of {} bytes could not be parsed: selectors have at most {}.", text->size(), maxTextLength);
		return false;
	}

	// Each alternative is checked as it is met: a bad one ends the parse before the rest is split.
	std::vector<SelectorElem> parsed;
	for (std::size_t start = 0; start <= text->size();)
	{
		const std::string_view trimmed = PropertiesText::trimBlanks(nextAlternative(*text, start));
		if (trimmed.empty())
			return false;
		std::optional<SelectorElem> alternative = SelectorElem::parse(std::string(trimmed));
		if (!alternative)
			return false;
		parsed.push_back(std::move(*alternative));
	}
	m_alternatives = std::move(parsed);
	m_str = computeStr();
	return true;
}

std::string Selector::computeStr() const
{
	std::string out;
	for (std::size_t i = 0; i < m_alternatives.size(); ++i)
	{
		if (i > 0)
			out += ',';
		out += m_alternatives[i].str();
	}
	return out;
}

Selector operator||(const SelectorElem& first, const SelectorElem& second)
{
	return Selector(first) || second;
}

std::optional<Selector> operator""_sel(const char* text, std::size_t length)
{
	return Selector::parse(std::string(text, length));
}
}
