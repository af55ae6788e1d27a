#include "host/core/PropertiesIO.h"

#include "host/core/Log.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Kestrion::PropertiesIO
{
namespace
{
// Ordered, so that members keep the order in which blocks were written and read.
using Json = nlohmann::ordered_json;

const char* const kCategory = "Core.PropertiesIO";

void logError(const std::string& text)
{
	Log::log(Log::Error, kCategory, text);
}

std::string memberPath(const std::string& parent, const std::string& key)
{
	return parent.empty() ? key : parent + "/" + key;
}

/// A JSON number when the text is exactly that number's own form, so the text reads back unchanged.
std::optional<Json> numberFor(const std::string& text)
{
	if (text.empty() || text.size() > 32)
		return std::nullopt;
	if (long long i = 0; PropertiesText::read(text, i) && PropertiesText::write(i) == text)
		return Json(i);
	if (unsigned long long u = 0; PropertiesText::read(text, u) && PropertiesText::write(u) == text)
		return Json(u);
	if (double d = 0; PropertiesText::read(text, d) && std::isfinite(d) && PropertiesText::write(d) == text)
		return Json(d);
	return std::nullopt;
}

Json valueFor(const std::optional<std::string>& text)
{
	if (!text)
		return nullptr;
	if (*text == "true")
		return true;
	if (*text == "false")
		return false;
	if (auto number = numberFor(*text))
		return std::move(*number);
	return *text;
}

bool toJson(const Properties& block, Json& out, int depth, const std::string& path)
{
	if (depth > maxDepth)
	{
		logError(fmt::format("Cannot write properties: block '{}' is nested deeper than {} levels", path, maxDepth));
		return false;
	}
	out = Json::object();
	for (const std::string& key : block.paramNames())
		out[key] = valueFor(block.paramText(key));

	std::vector<std::string> order;
	std::map<std::string, std::vector<const Properties*>> groups;
	for (const Properties* sub : block.subPropertiesAll())
	{
		auto& group = groups[sub->name()];
		if (group.empty())
			order.push_back(sub->name());
		group.push_back(sub);
	}
	for (const std::string& name : order)
	{
		const std::string subPath = memberPath(path, name);
		if (out.contains(name))
		{
			logError(fmt::format("Cannot write properties: '{}' is both a parameter and a sub-block", subPath));
			return false;
		}
		const auto& group = groups[name];
		Json& member = out[name];
		if (group.size() == 1)
		{
			if (!toJson(*group.front(), member, depth + 1, subPath))
				return false;
			continue;
		}
		member = Json::array();
		for (const Properties* sub : group)
		{
			Json element;
			if (!toJson(*sub, element, depth + 1, subPath))
				return false;
			member.push_back(std::move(element));
		}
	}
	return true;
}

/// Text of a scalar member; false for objects and arrays.
bool scalarText(const Json& value, std::optional<std::string>& text)
{
	switch (value.type())
	{
	case Json::value_t::null:
		text.reset();
		return true;
	case Json::value_t::boolean:
		text = PropertiesText::write(value.get<bool>());
		return true;
	case Json::value_t::number_integer:
		text = PropertiesText::write(value.get<std::int64_t>());
		return true;
	case Json::value_t::number_unsigned:
		text = PropertiesText::write(value.get<std::uint64_t>());
		return true;
	case Json::value_t::number_float:
		text = PropertiesText::write(value.get<double>());
		return true;
	case Json::value_t::string:
		text = value.get<std::string>();
		return true;
	default:
		return false;
	}
}

bool allOf(const Json& array, bool (Json::*test)() const noexcept)
{
	for (const Json& element : array)
		if (!(element.*test)())
			return false;
	return true;
}

/// Text of an array of scalars written by another tool; nullopt when it has no text form.
std::optional<std::string> arrayText(const Json& array)
{
	const auto numbersText = [](const Json& numbers, const char* separator) {
		std::string text;
		for (const Json& n : numbers)
		{
			std::optional<std::string> item;
			scalarText(n, item);
			if (!text.empty())
				text += separator;
			text += *item;
		}
		return text;
	};
	if (allOf(array, &Json::is_number))
		return numbersText(array, " ");
	if (allOf(array, &Json::is_string))
		return PropertiesText::write(array.get<std::vector<std::string>>());
	if (allOf(array, &Json::is_array))
	{
		const std::size_t size = array.front().size();
		std::string text;
		for (const Json& vector : array)
		{
			if (vector.size() != size || size == 0 || !allOf(vector, &Json::is_number))
				return std::nullopt;
			if (!text.empty())
				text += ", ";
			text += numbersText(vector, " ");
		}
		return text;
	}
	return std::nullopt;
}

bool fromJson(const Json& object, Properties& block, int depth, const std::string& path, std::string& error)
{
	if (depth > maxDepth)
	{
		error = fmt::format("block '{}' is nested deeper than {} levels", path, maxDepth);
		return false;
	}
	for (const auto& [key, value] : object.items())
	{
		const std::string subPath = memberPath(path, key);
		std::optional<std::string> text;
		if (scalarText(value, text))
		{
			if (text)
				block.setParamText(key, *text);
			else
				block.setParamWithoutValue(key);
		}
		else if (value.is_object())
		{
			if (!fromJson(value, *block.addSubProperties(key), depth + 1, subPath, error))
				return false;
		}
		else if (value.empty())
			block.setParamText(key, "");
		else if (allOf(value, &Json::is_object))
		{
			for (const Json& element : value)
				if (!fromJson(element, *block.addSubProperties(key), depth + 1, subPath, error))
					return false;
		}
		else if (auto listText = arrayText(value))
			block.setParamText(key, *listText);
		else
		{
			error = fmt::format("member '{}' is an array of mixed or unsupported elements", subPath);
			return false;
		}
	}
	return true;
}

/// Deepest bracket nesting of a JSON text, counted before parsing so that hostile input cannot
/// make the parser build a huge stack of nested containers.
std::size_t bracketDepth(const std::string& text, std::size_t stopAt)
{
	std::size_t depth = 0, deepest = 0;
	bool inString = false;
	for (std::size_t i = 0; i < text.size(); ++i)
	{
		const char c = text[i];
		if (inString)
		{
			if (c == '\\')
				++i;
			else if (c == '"')
				inString = false;
		}
		else if (c == '"')
			inString = true;
		else if (c == '{' || c == '[')
		{
			deepest = std::max(deepest, ++depth);
			if (deepest > stopAt)
				return deepest;
		}
		else if ((c == '}' || c == ']') && depth > 0)
			--depth;
	}
	return deepest;
}

std::unique_ptr<Properties> parse(const std::string& text, const std::string& source)
{
	// Each block level may add an object and an array of objects.
	const std::size_t jsonDepthCap = 2 * static_cast<std::size_t>(maxDepth);
	if (bracketDepth(text, jsonDepthCap) > jsonDepthCap)
	{
		logError(fmt::format("Could not read properties from {}: nesting deeper than {} levels", source, maxDepth));
		return nullptr;
	}
	Json json;
	try
	{
		json = Json::parse(text);
	}
	catch (const Json::exception& e)
	{
		logError(fmt::format("Could not read properties from {}: {}", source, e.what()));
		return nullptr;
	}
	if (!json.is_object())
	{
		logError(fmt::format("Could not read properties from {}: the JSON root is not an object", source));
		return nullptr;
	}
	auto properties = std::make_unique<Properties>();
	std::string error;
	if (!fromJson(json, *properties, 1, {}, error))
	{
		logError(fmt::format("Could not read properties from {}: {}", source, error));
		return nullptr;
	}
	return properties;
}

bool checkFormat(int format)
{
	if (format == FormatJSON)
		return true;
	logError(fmt::format("Unsupported properties format {}; only {} (JSON) is known", format, FormatJSON));
	return false;
}
}

std::optional<std::string> saveToString(const Properties& properties, int format, const std::string& options)
{
	if (!checkFormat(format))
		return std::nullopt;
	int indent = 4;
	if (options == "compact")
		indent = -1;
	else if (!options.empty())
		Log::log(Log::Warning, kCategory, "Ignoring unknown JSON option '" + options + "'");

	Json json;
	if (!toJson(properties, json, 1, {}))
		return std::nullopt;
	try
	{
		return json.dump(indent, ' ', false, Json::error_handler_t::strict);
	}
	catch (const Json::exception&)
	{
		Log::log(Log::Warning, kCategory, "Properties hold text that is not valid UTF-8; invalid bytes were replaced in the JSON");
	}
	return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

bool saveToJSON(const Properties& properties, const std::string& path, int format, const std::string& options)
{
	const auto text = saveToString(properties, format, options);
	if (!text)
	{
		logError("Could not write properties to '" + path + "'");
		return false;
	}
	const std::string partPath = path + ".part";
	{
		std::ofstream file(partPath, std::ios::binary | std::ios::trunc);
		file.write(text->data(), static_cast<std::streamsize>(text->size()));
		file << '\n';
		file.close();
		if (!file)
		{
			std::error_code ignored;
			std::filesystem::remove(partPath, ignored);
			logError("Could not write properties to '" + path + "'");
			return false;
		}
	}
	std::error_code ec;
	std::filesystem::rename(partPath, path, ec);
	if (ec)
	{
		std::error_code ignored;
		std::filesystem::remove(partPath, ignored);
		logError("Could not write properties to '" + path + "': " + ec.message());
		return false;
	}
	return true;
}

std::unique_ptr<Properties> loadFromJSON(const std::string& path)
{
	std::error_code ec;
	const auto size = std::filesystem::file_size(path, ec);
	if (ec)
	{
		logError("Could not read properties from '" + path + "': " + ec.message());
		return nullptr;
	}
	if (size > maxFileBytes)
	{
		logError(fmt::format("Could not read properties from '{}': the file has {} bytes, more than the {} allowed", path, size, maxFileBytes));
		return nullptr;
	}
	std::ifstream file(path, std::ios::binary);
	std::ostringstream text;
	text << file.rdbuf();
	if (!file)
	{
		logError("Could not read properties from '" + path + "'");
		return nullptr;
	}
	return parse(text.str(), "'" + path + "'");
}

std::unique_ptr<Properties> loadFromString(const std::string& text, int format)
{
	if (!checkFormat(format))
		return nullptr;
	return parse(text, "JSON text");
}
}
