/*
 * Keeps one style rule, a selector with its declarations, in step with its saved form and picks
 * the rules that apply to an element. Loading reads the selector and then the declarations before
 * notifying; saving writes both to the given properties and adds editor hints to the written copy
 * only. A selector text that fails to parse is remembered with the selector in force at that
 * moment, so saving can return the text unchanged. Filtering supplies the ordered list that
 * merging works through.
 */
#include "anatomy/display/StyleSheet.h"

#include "anatomy/display/StyleProperty.h"
#include "host/core/Log.h"
#include "host/core/PropertiesText.h"
#include "host/lib/display/GlColormap.h"

#include <cstdint>
#include <utility>

namespace Kestrion::AnatomyPlugin
{
namespace
{
// Type codes of the host property editor.
constexpr std::uint32_t boolType = 2;
constexpr std::uint32_t sliderType = 4;
constexpr std::uint32_t colorType = 7;
constexpr std::uint32_t choiceType = 9;

const std::map<std::string, std::string> labelOnly = {{"label", ""}};

// Tells a plain number from a signed one: "0.5" passes, while "+0.5" and "-20%" fail on their
// first character. An alpha with a sign therefore gets no slider and falls to the last branch of
// the annotation, which only clears its attributes.
bool isUnsignedNumber(const std::string& text)
{
	double value = 0.0;
	const std::string_view trimmed = PropertiesText::trimBlanks(text);
	return PropertiesText::read(trimmed, value) && !trimmed.empty() && trimmed.front() != '+'
		&& trimmed.front() != '-';
}

// Tells the property editor how to present a declaration; the attributes are replaced whole.
void annotateDeclaration(Properties& declarations, const std::string& name)
{
	const std::string value = declarations.paramText(name).value_or(std::string());
	// "colormap" is not in the colour family, so it passes this test and reaches its own branch
	// below.
	if (StyleProperty::isColorPropertyName(name))
	{
		declarations.setParamAttributes(name, std::map<std::string, std::string>{{"type", "reduced"}});
		std::vector<double> numbers;
		// Only a value of four numbers, such as "1 0 0 1", gets the colour type; a colour name or
		// three numbers keeps its type and receives just the attribute.
		if (PropertiesText::readNumbers(value, numbers) && numbers.size() == 4)
			declarations.setParamType(name, colorType);
	}
	else if ((StyleProperty::isAlphaPropertyName(name) || name == "tube_end_t") && isUnsignedNumber(value))
	{
		declarations.setParamAttributes(name, std::map<std::string, std::string>{
			{"min", "0.0"}, {"max", "1.0"}, {"step", "0.0001"}, {"withSlider", "true"}});
		declarations.setParamType(name, sliderType);
	}
	else if (StyleProperty::isVisibilityPropertyName(name))
	{
		declarations.setParamAttributes(name, std::map<std::string, std::string>());
		declarations.setParamType(name, boolType);
	}
	else if (name == "material_mode")
	{
		declarations.setParamAttributes(name, std::map<std::string, std::string>{
			{"values", "uniform,color,texture,shader,face_label,vertex_label"}});
		declarations.setParamType(name, choiceType);
	}
	else if (name == "colormap")
	{
		std::string values;
		// Presets are cast from 0 up to the count, so their enumerators must be consecutive from
		// zero. The comma goes before every entry but the first.
		for (int preset = 0; preset < GlColormap::numberOfPresets; ++preset)
			values += (preset == 0 ? "" : ",") + GlColormap::presetToString(static_cast<GlColormap::Preset>(preset));
		declarations.setParamAttributes(name, std::map<std::string, std::string>{{"values", values}});
		declarations.setParamType(name, choiceType);
	}
	else
		declarations.setParamAttributes(name, std::map<std::string, std::string>());
}
}

StyleSheet::StyleRule::StyleRule(Selector selector, Properties declaration)
	: m_selector(std::move(selector))
	, m_declaration(std::move(declaration))
{
	m_declaration.setName("Declarations");
	m_declaration.setAttributes(labelOnly);
}

void StyleSheet::StyleRule::configure(const Properties* properties)
{
	if (!properties)
		return;
	// Without a "selector" parameter the rule keeps its current selector and any remembered text.
	if (properties->hasParam("selector"))
	{
		const std::optional<std::string> text = properties->paramText("selector");
		// A successful parse drops the remembered text, which would otherwise compete with the new
		// selector when saving.
		if (m_selector.configureFromString(text))
			m_unreadSelector.reset();
		else if (text)
		{
			Log::log(Log::Warning, "AnatomyPlugin.StyleSheet",
				"Style rule selector \"" + *text + "\" could not be parsed: the rule applies as \"" + m_selector.str()
					+ "\" and keeps the text for saving.");
			// The selector's printed form is stored too, so that a later change of selector can be
			// noticed.
			m_unreadSelector = UnreadSelector{*text, m_selector.str()};
		}
	}
	if (const Properties* declarations = properties->subProperties("Declarations"))
	{
		m_declaration.copyFrom(*declarations);
		// Set again after the copy, so the attributes are the label alone whatever the source
		// carried.
		m_declaration.setAttributes(labelOnly);
	}
	// Last, so that the change notification sees the rule complete.
	Configurable::configure(properties);
}

void StyleSheet::StyleRule::configuration(Properties* properties) const
{
	if (!properties)
		return;
	Configurable::configuration(properties);
	// The remembered text is written only while the selector still prints as it did when parsing
	// failed. Once the selector has been changed to print differently, the new one is saved
	// instead.
	const bool unread = m_unreadSelector && m_unreadSelector->keptSelector == m_selector.str();
	properties->setParamText("selector", unread ? m_unreadSelector->text : m_selector.str());
	properties->setParamAttributes("selector", std::map<std::string, std::string>{{"label", "Selector"}});
	Properties* declarations = properties->subProperties("Declarations", true);
	*declarations = m_declaration;
	declarations->setName("Declarations");
	// Types and attributes are set on the copy inside the output, leaving the rule's own
	// declarations untouched.
	for (const std::string& name : declarations->paramNames())
		annotateDeclaration(*declarations, name);
}

std::vector<const StyleSheet::StyleRule*> StyleSheet::StyleRule::filter(const std::vector<const StyleRule*>& rules,
	const std::string& structureIdentifier, const Properties& structureAttributes, std::optional<ContentType> contentType,
	const std::string& elementName, const Properties& objectAttributes, const std::set<std::string>& pseudoClasses)
{
	// The result borrows the rules, which must outlive it, and keeps their order, because later
	// rules override earlier ones when merged. Null entries are not allowed.
	std::vector<const StyleRule*> matching;
	for (const StyleRule* rule : rules)
		if (rule->selector().match(structureIdentifier, structureAttributes, contentType, elementName, objectAttributes,
				pseudoClasses))
			matching.push_back(rule);
	return matching;
}
}
