/*
 * Maps key and value texts onto an algorithm's parameters and prints those parameters back as a
 * listing. Both directions go through Properties: a value is stored there as text for the
 * parameter to read, and the listing has the parameter write itself out and reads the text back.
 * Settings come in two groups, the algorithm's own and those of its parts, and the own ones are
 * applied first because the parts can depend on them.
 */
#include "host/app/AlgorithmSettings.h"

#include "host/app/NearestMatch.h"
#include "host/core/Log.h"
#include "host/core/LoggedErrors.h"
#include "host/core/ParameterBase.h"
#include "host/core/Properties.h"
#include "host/core/String.h"
#include "host/lib/algorithm/Algorithm.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace Kestrion::App
{
namespace
{
const char* const category = "App.AlgorithmSettings";

/// The setting a key names: its path, or a path whose last step is one of the parameter's
/// former keys.
const Setting* find(const std::vector<Setting>& settings, const std::string& key)
{
	// Current paths are searched in full before former names, so a key that is one setting's path
	// is never taken by another setting's old name.
	for (const Setting& setting : settings)
		if (setting.path == key)
			return &setting;
	for (const Setting& setting : settings)
	{
		// The path ends with the parameter's name, so cutting that off leaves the prefix: "a/size"
		// with the name "size" gives "a/", and the key "a/width" matches if "width" is a former
		// name. A key shorter than the prefix fails the comparison, so the later substr stays in
		// range.
		const std::string prefix = setting.path.substr(0, setting.path.size() - setting.parameter->name().size());
		const std::vector<std::string>& former = setting.parameter->formerNames();
		if (key.compare(0, prefix.size(), prefix) == 0 &&
			std::find(former.begin(), former.end(), key.substr(prefix.size())) != former.end())
			return &setting;
	}
	return nullptr;
}

std::string valueName(const ParameterBase::NamedValue& value)
{
	// Stays empty when both names are empty; callers then show the number alone.
	if (value.name.empty() || value.declaredName.empty() || value.name == value.declaredName)
		return value.name.empty() ? value.declaredName : value.name;
	return value.name + " / " + value.declaredName;
}

std::vector<std::string> valueItems(const ParameterBase& parameter)
{
	std::vector<std::string> items;
	for (const ParameterBase::NamedValue& value : parameter.namedValues())
	{
		const std::string name = valueName(value);
		items.push_back(name.empty() ? std::to_string(value.number) : fmt::format("{} {}", value.number, name));
	}
	return items;
}

std::string valueList(const ParameterBase& parameter)
{
	return fmt::format("{}", fmt::join(valueItems(parameter), ", "));
}

/// A value text as the listing shows it: enumerations with their name, "no value" for a
/// setting present without one.
std::string shown(const ParameterBase& parameter, const std::optional<std::string>& text)
{
	if (!text)
		return "no value";
	if (text->empty())
		return "\"\"";
	// The stored text is matched against the number's decimal form, so "2" becomes "2 (name)"
	// while a text matching no number is shown unchanged.
	for (const ParameterBase::NamedValue& value : parameter.namedValues())
		if (std::to_string(value.number) == *text && !valueName(value).empty())
			return fmt::format("{} ({})", *text, valueName(value));
	return *text;
}

bool set(const Setting& setting, const std::string& key, const std::string& value, const std::string& name)
{
	Properties properties;
	properties.setParamText(key, value);
	// A setting that refused a value with a reason of its own needs no second line saying less.
	LoggedErrors watch;
	// The value was stored under the key as typed, which may be a former name, so it has to be
	// read back under that same key.
	if (setting.parameter->readFrom(properties, key))
		return true;
	if (!watch.stop().empty())
		return false;
	const std::string range = setting.parameter->rangeText();
	const std::string takes = !setting.parameter->namedValues().empty()
		? "one of " + valueList(*setting.parameter) + " (by number or name)"
		: "a value of type " + setting.parameter->typeName() + (range.empty() ? "" : ", " + range);
	Log::log(Log::Error, category, fmt::format("Cannot set {} of {} to '{}': it takes {}", setting.path, name, value, takes));
	return false;
}

/// The items joined by `separator` in lines of at most about 100 characters, each line indented;
/// a line breaks between items only.
std::string wrapped(const std::vector<std::string>& items, const std::string& separator, const std::string& indent)
{
	const std::size_t width = 100;
	std::string out;
	std::string line = indent;
	for (std::size_t i = 0; i < items.size(); ++i)
	{
		const std::string item = items[i] + (i + 1 < items.size() ? separator : "");
		// The first test keeps an item wider than the limit from leaving a blank line before it;
		// such an item goes out whole. With 95 characters on the line, an item of 8 including its
		// separator makes 103 and starts a new line.
		if (line.size() > indent.size() && line.size() + item.size() > width)
		{
			// Drops the space the separator left at the end of the line.
			out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
			line = indent;
		}
		line += item;
	}
	return out + line + "\n";
}

std::string describe(const std::vector<Setting>& settings, const std::string& indent)
{
	std::string text;
	for (const Setting& setting : settings)
	{
		const ParameterBase& parameter = *setting.parameter;
		Properties written;
		parameter.configuration(&written);
		const std::string& key = parameter.name();
		// Every text below comes from the algorithm's library: escaped as the log is, none of them
		// can forge a line or drive the terminal.
		std::string line = setting.path;
		if (const std::string label = parameter.label(); !label.empty() && label != key)
			line += " (\"" + label + "\")";
		line += ": " + parameter.typeName();
		if (const std::string unit = String::trimCopy(parameter.attribute("suffix")); !unit.empty())
			line += " in " + unit;
		if (const std::string range = parameter.rangeText(); !range.empty())
			line += " (" + range + ")";
		const std::string current = shown(parameter, written.paramText(key));
		// With a default of 3 and a current value of 5 the line reads "default 3, set to 5"; when
		// both texts agree, the second half is left out.
		if (written.hasParamDefault(key))
		{
			const std::string fallback = shown(parameter, written.paramDefaultText(key));
			line += ", default " + fallback;
			if (current != fallback)
				line += ", set to " + current;
		}
		else
			line += ", value " + current;
		if (parameter.attribute("hidden") == "true")
			line += " (hidden in forms)";
		text += indent + Log::escapeControlCharacters(line) + "\n";
		if (!parameter.namedValues().empty())
		{
			// Items are escaped before wrapping, so the line breaks that wrapping adds stay real
			// ones.
			std::vector<std::string> items = valueItems(parameter);
			for (std::string& item : items)
				item = Log::escapeControlCharacters(item);
			text += wrapped(items, ", ", indent + "    ");
		}
		// The form's tooltip where the setting has one, and what it means where that is not said.
		for (const std::string& explanation : {parameter.attribute("tooltip"), parameter.description()})
			if (!explanation.empty())
				text += wrapped(String::split(Log::escapeControlCharacters(explanation), " "), " ", indent + "    ");
	}
	return text;
}
}

bool applySettings(Algorithm& algorithm, const std::vector<std::pair<std::string, std::string>>& settings, const std::string& name)
{
	std::vector<bool> applied(settings.size(), false);
	// The part paths are collected only after the own settings have been applied, since those
	// decide which parts exist. A key found in the first pass is marked and skipped in the second.
	// A key given twice is set twice, so the later value stands.
	for (const bool parts : {false, true})
	{
		const std::vector<Setting> known = parts ? partSettingPaths(algorithm) : ownSettingPaths(algorithm);
		for (std::size_t i = 0; i < settings.size(); ++i)
		{
			if (applied[i])
				continue;
			const Setting* setting = find(known, settings[i].first);
			if (!setting)
				continue;
			// A refused value ends the whole call, and settings applied before it stay applied.
			if (!set(*setting, settings[i].first, settings[i].second, name))
				return false;
			applied[i] = true;
		}
	}
	// Reports the first unmatched key alone; by now the recognised settings have already been set.
	const auto unknown = std::find(applied.begin(), applied.end(), false);
	if (unknown == applied.end())
		return true;
	const std::string& key = settings[static_cast<std::size_t>(unknown - applied.begin())].first;
	std::vector<std::pair<std::string, std::string>> candidates;
	for (const Setting& setting : settingPaths(algorithm))
		candidates.emplace_back(setting.path, setting.path);
	const std::optional<std::string> nearest = nearestMatch(key, candidates);
	Log::log(Log::Error, category,
		fmt::format("Unknown parameter '{}' for algorithm {}.{} `kestrion list {}` lists its parameters.", key, name,
			nearest ? " Did you mean '" + *nearest + "'?" : std::string(), shellWord(name)));
	return false;
}

std::vector<std::string> filesReadThroughSettings(Algorithm& algorithm)
{
	std::vector<std::string> files;
	for (const Setting& setting : settingPaths(algorithm))
	{
		if (setting.parameter->attribute("type") != "OpenDirectory")
			continue;
		Properties written;
		setting.parameter->configuration(&written);
		const std::optional<std::string> folder = written.paramText(setting.parameter->name());
		if (!folder || folder->empty())
			continue;
		// With the error code, a folder that cannot be opened adds nothing instead of throwing,
		// and a failure midway keeps the entries found so far. Subfolders are listed as entries
		// but not entered.
		std::error_code error;
		for (std::filesystem::directory_iterator entry(*folder, error), end; !error && entry != end; entry.increment(error))
			files.push_back(entry->path().string());
	}
	return files;
}

std::string describeSettings(Algorithm& algorithm)
{
	const std::vector<Setting> own = ownSettingPaths(algorithm);
	std::string text = own.empty() ? "Parameters: none\n" : "Parameters (--param key=value; an enumeration by number or name):\n" + describe(own, "  ");
	// Parts are asked for in the algorithm's present state, so settings applied before this call
	// shape which ones are listed.
	const std::vector<Algorithm::SettingsPart> parts = algorithm.settingsParts();
	if (parts.empty())
		return text;
	text += "Parts, each with its settings under its path (they follow the parameters above: add those\n"
			"--param settings to this listing to see the parts they give):\n";
	for (const Algorithm::SettingsPart& part : parts)
	{
		std::vector<Setting> settings;
		collectSettingPaths(*part.settings, part.path + "/", settings);
		text += "  " + Log::escapeControlCharacters(part.path + ": " + part.title) + (settings.empty() ? ", no settings\n" : "\n");
		text += describe(settings, "    ");
	}
	return text;
}
}
