#pragma once

#include "anatomy/display/Selector.h"
#include "host/core/Configurable.h"
#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "host/core/SubPropertyList.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Kestrion::AnatomyPlugin
{
/// A named, switchable, ordered list of style rules.
///
/// Saved form: "enabled", "name" and one sub-block "styleRules" per rule, each holding the
/// "selector" text and the sub-block "Declarations".
class StyleSheet : public Configurable
{
public:
	/// A selector with declarations: property names with text values.
	///
	/// Rules merge purely in order (`combine`): a later rule overwrites what an earlier one set,
	/// whatever its selector. A value ending in "%" scales what earlier rules set; "color",
	/// "alpha" and "visibility" write all their part-specific variants; colours are brought to
	/// one four-number form and alphas are finally folded into the colours.
	class StyleRule : public Configurable
	{
	public:
		/// The declarations are named "Declarations" and carry the single attribute "label" = "".
		explicit StyleRule(Selector selector = Selector(), Properties declaration = Properties());

		Selector& selector() { return m_selector; }
		const Selector& selector() const { return m_selector; }
		Properties& declaration() { return m_declaration; }
		const Properties& declaration() const { return m_declaration; }

		/// Reads "selector" and merges the sub-block "Declarations" into the declarations. A text
		/// that does not parse keeps the current selector, with a warning; the text is remembered.
		void configure(const Properties* properties) override;
		/// Writes "selector" and the sub-block "Declarations", each declaration annotated for
		/// the property editor by its name (colour, alpha slider, visibility, choices). A selector
		/// text that did not parse is written as it was read while the selector is unchanged.
		void configuration(Properties* properties) const override;

		/// The rules whose selector matches the element, in their given order.
		static std::vector<const StyleRule*> filter(const std::vector<const StyleRule*>& rules,
			const std::string& structureIdentifier, const Properties& structureAttributes,
			std::optional<ContentType> contentType, const std::string& elementName, const Properties& objectAttributes,
			const std::set<std::string>& pseudoClasses);

		/// The effective style of an element: the declarations merged in rule order; when the
		/// result allows it ("allow_object_attributes_override" true) the element's own "color",
		/// "alpha" and "outlineWidth" laid over it; then every "alpha*" folded into its "color*"
		/// (the result holds no alpha names). An unreadable percentage is logged once per merge.
		static Properties combine(const std::vector<const StyleRule*>& rules,
			std::optional<std::reference_wrapper<const Properties>> objectAttributes);

	private:
		/// A stored selector text that could not be parsed, and the printed form the selector
		/// kept then: saving writes the text back rather than lose what a file or user wrote.
		struct UnreadSelector
		{
			std::string text;
			std::string keptSelector;
		};

		Selector m_selector;
		Properties m_declaration;
		std::optional<UnreadSelector> m_unreadSelector;
	};

	explicit StyleSheet(const std::string& sheetName = {});
	StyleSheet(const StyleSheet& other);
	StyleSheet(StyleSheet&& other);
	StyleSheet& operator=(const StyleSheet& other);
	StyleSheet& operator=(StyleSheet&& other);

	const SubPropertyList<StyleRule>& styleRules() const { return m_styleRules; }

	/// Runs `modify` on the declarations of the first rule whose selector prints like `selector`,
	/// appending a rule with that selector and empty declarations first when there is none; then
	/// the rule emits its change signal once. An empty `modify` throws std::bad_function_call
	/// before anything changes.
	void appendOrModify(const Selector& selector, const std::function<void(Properties&)>& modify);
	void appendOrModify(const SelectorElem& selector, const std::function<void(Properties&)>& modify);
	/// As above and true; without a selector, logs an error and returns false, nothing changed.
	bool appendOrModify(const std::optional<Selector>& selector, const std::function<void(Properties&)>& modify);

	/// The rules of the enabled sheets of a sheet sequence, in sheet and rule order: what style
	/// resolution filters and combines.
	template <typename Sheets>
	static std::vector<const StyleRule*> enabledRules(const Sheets& sheets)
	{
		std::size_t count = 0;
		for (const StyleSheet& sheet : sheets)
			if (sheet.enabled.value())
				count += sheet.styleRules().size();
		std::vector<const StyleRule*> rules;
		rules.reserve(count);
		for (const StyleSheet& sheet : sheets)
			if (sheet.enabled.value())
				for (const StyleRule& rule : sheet.styleRules())
					rules.push_back(&rule);
		return rules;
	}

	/// Replaces the settings and the whole rule list from `properties`; emits once.
	void configure(const Properties* properties) override;

	// Registered in this order; saved under these keys.
	Parameter<bool> enabled{"enabled", true, this};
	Parameter<std::string> name{"name", std::string(), this};

private:
	SubPropertyList<StyleRule> m_styleRules{"styleRules", this};
};
}
