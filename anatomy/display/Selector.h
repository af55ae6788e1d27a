#pragma once

#include "anatomy/display/SelectorElem.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion::AnatomyPlugin
{
/// A style selector: alternatives separated by "," in text form; it matches an element when any
/// alternative does. Selectors are the same selector when their printed forms are equal; the
/// printed form is cached so that comparisons never recompute it.
class Selector
{
public:
	/// Longest selector text that is parsed.
	static constexpr std::size_t maxTextLength = 65536;

	Selector() = default;
	explicit Selector(std::vector<SelectorElem> alternatives);
	explicit Selector(SelectorElem alternative);
	Selector(const Selector& other) = default;
	/// Leaves `other` with no alternatives and an empty printed form.
	Selector(Selector&& other) noexcept;
	Selector& operator=(const Selector& other) = default;
	Selector& operator=(Selector&& other) noexcept;

	/// The selector a text describes; empty when any alternative fails to parse. "" gives the
	/// selector without alternatives, which matches nothing.
	static std::optional<Selector> parse(const std::string& text);

	const std::string& str() const { return m_str; }
	const std::vector<SelectorElem>& alternatives() const { return m_alternatives; }

	/// True when an alternative matches; alternatives are tried in order.
	bool match(const std::string& structureIdentifier, const Properties& structureAttributes,
		std::optional<ContentType> contentType, const std::string& elementName, const Properties& objectAttributes,
		const std::set<std::string>& pseudoClasses) const;

	/// A copy with `alternative` appended.
	Selector operator||(const SelectorElem& alternative) const;

	bool operator==(const Selector& other) const { return m_str == other.m_str; }
	bool operator!=(const Selector& other) const { return m_str != other.m_str; }

private:
	// Style rules read their stored selector text through this.
	friend class StyleSheet;

	/// Replaces the alternatives with those of the text; false (and unchanged) when there is no
	/// text or any alternative fails to parse. The text is split at commas outside brackets, since
	/// attribute values may hold commas; blanks around each piece are dropped and an empty piece
	/// fails. The empty text is the form of the selector without alternatives. Texts longer than
	/// `maxTextLength` fail: each alternative costs far more memory parsed than as text.
	bool configureFromString(const std::optional<std::string>& text);
	std::string computeStr() const;

	std::vector<SelectorElem> m_alternatives;
	std::string m_str;
};

/// The selector of `first` with `second` appended.
Selector operator||(const SelectorElem& first, const SelectorElem& second);

/// `Selector::parse` of the literal's text.
std::optional<Selector> operator""_sel(const char* text, std::size_t length);
}
