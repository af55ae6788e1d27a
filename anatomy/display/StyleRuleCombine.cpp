#include "anatomy/display/StyleSheet.h"

#include "anatomy/display/LeadingNumber.h"
#include "anatomy/display/StyleProperty.h"
#include "host/core/Log.h"
#include "host/core/PropertiesText.h"

#include <Eigen/Core>
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <string_view>

namespace Kestrion::AnatomyPlugin
{
namespace
{
// "5%" has too few characters to be relative, and "\%" escapes the sign: both stay absolute.
bool isRelativeValue(std::string_view value)
{
	return value.size() >= 3 && value.back() == '%' && value[value.size() - 2] != '\\';
}

std::optional<double> readPercentage(std::string_view value)
{
	const auto number = readLeadingNumber(value);
	// "nan%" and "inf%" read as numbers, but would scale a width or an alpha into no number at all.
	if (!number || !std::isfinite(number->value) || number->length >= value.size() || value.back() != '%')
		return std::nullopt;
	return number->value / 100.0;
}

int hexDigit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

std::string formatColor(double red, double green, double blue, double alpha)
{
	return fmt::format("{:f} {:f} {:f} {:f}", red, green, blue, alpha);
}

// Brings "#RRGGBB[AA]", three numbers and colour names to four numbers; anything else, a
// malformed hexadecimal colour included, stays as written.
std::string normalizeColor(const std::string& text)
{
	if (!text.empty() && text.front() == '#')
	{
		if (text.size() != 7 && text.size() != 9)
			return text;
		double channels[4] = {0.0, 0.0, 0.0, 1.0};
		for (std::size_t i = 1; i < text.size(); i += 2)
		{
			const int high = hexDigit(text[i]);
			const int low = hexDigit(text[i + 1]);
			if (high < 0 || low < 0)
				return text;
			channels[(i - 1) / 2] = (high * 16 + low) / 255.0;
		}
		return formatColor(channels[0], channels[1], channels[2], channels[3]);
	}
	std::vector<double> numbers;
	if (PropertiesText::readNumbers(text, numbers) && numbers.size() == 3)
		return text + " 1.0";
	const auto& colors = StyleProperty::namedColors();
	const auto named = colors.find(text);
	if (named != colors.end())
		return formatColor(named->second[0], named->second[1], named->second[2], named->second[3]);
	return text;
}

// The merge works on plain texts sorted by name, as Properties keeps them, and the result is
// written into a Properties once at the end: combine runs for every drawn element.
using MergedStyle = std::map<std::string, std::string>;

// The ordered merge. Each rule's names are visited in byte order (the order Properties keeps
// them in), so within one rule "color_outline" comes after, and beats, "color".
void combineDeclarations(const std::vector<const Properties*>& declarations, MergedStyle& result)
{
	bool percentageReported = false;
	bool overflowReported = false;
	std::vector<std::string> single(1);
	for (const Properties* rule : declarations)
	{
		for (const std::string& name : rule->paramNames())
		{
			const std::string value = rule->paramText(name).value_or(std::string());
			const std::vector<std::string>* variants = StyleProperty::generalPropertyVariants(name);
			if (!variants)
				single[0] = name;
			const std::vector<std::string>& targets = variants ? *variants : single;
			if (isRelativeValue(value))
			{
				const auto percentage = readPercentage(value);
				if (!percentage)
				{
					if (!percentageReported)
						Log::log(Log::Error, "", "Could not parse as percentage " + value);
					percentageReported = true;
					continue;
				}
				for (const std::string& target : targets)
				{
					const auto current = result.find(target);
					double number = 0.0;
					if (current != result.end() && PropertiesText::read(current->second, number))
					{
						// A width or an alpha of "inf" is no size GL can draw: the value stays.
						if (const double scaled = number * (1.0 + *percentage); std::isfinite(scaled))
							current->second = PropertiesText::write(scaled);
						else if (!overflowReported)
						{
							Log::log(Log::Error, "", "Could not apply percentage " + value + ": it scales a value past the largest number");
							overflowReported = true;
						}
					}
					else if (StyleProperty::isAlphaPropertyName(target))
						result.insert_or_assign(target, PropertiesText::write(1.0 + *percentage));
				}
				continue;
			}
			const std::string text(PropertiesText::trimBlanks(value));
			std::optional<std::string> colorText;
			for (const std::string& target : targets)
			{
				if (StyleProperty::isColorPropertyName(target))
				{
					if (!colorText)
						colorText = normalizeColor(text);
					result.insert_or_assign(target, *colorText);
				}
				else
					result.insert_or_assign(target, text);
			}
		}
	}
}

void foldAlphaIntoColor(MergedStyle& result)
{
	std::vector<std::string> suffixes;
	for (auto it = result.lower_bound("alpha"); it != result.end() && it->first.compare(0, 5, "alpha") == 0; ++it)
		if (StyleProperty::isAlphaPropertyName(it->first))
			suffixes.push_back(it->first.substr(5));
	for (const std::string& suffix : suffixes)
	{
		Eigen::Vector4d color(1.0, 1.0, 1.0, 1.0);
		const auto colorEntry = result.find("color" + suffix);
		if (colorEntry != result.end())
			PropertiesText::read(colorEntry->second, color);
		double alpha = 1.0;
		const auto alphaEntry = result.find("alpha" + suffix);
		PropertiesText::read(alphaEntry->second, alpha);
		color[3] *= alpha;
		result.insert_or_assign("color" + suffix, PropertiesText::write(color));
		result.erase(alphaEntry);
	}
}
}

Properties StyleSheet::StyleRule::combine(const std::vector<const StyleRule*>& rules,
	std::optional<std::reference_wrapper<const Properties>> objectAttributes)
{
	std::vector<const Properties*> declarations;
	declarations.reserve(rules.size());
	for (const StyleRule* rule : rules)
		declarations.push_back(&rule->declaration());

	MergedStyle merged;
	combineDeclarations(declarations, merged);

	bool allowOverride = false;
	const auto flag = merged.find("allow_object_attributes_override");
	if (objectAttributes && flag != merged.end() && PropertiesText::read(flag->second, allowOverride) && allowOverride)
	{
		// The override sheet's single rule is merged unfiltered; its declarations are built
		// directly rather than through a throw-away sheet.
		const Properties overrides = StyleProperty::objectAttributesOverrideDeclarations(objectAttributes->get());
		combineDeclarations({&overrides}, merged);
	}

	foldAlphaIntoColor(merged);
	Properties result;
	for (const auto& [name, value] : merged)
		result.setParamText(name, value);
	return result;
}
}
