/*
 * Turns a raw descriptor record into a PluginDescriptor and looks up its fields by name. Reading
 * bounds the text before copying it, then checks the prefix and splits the rest into fields; the
 * first check that fails sets the error and yields no descriptor.
 */
#include "host/lib/algorithm/PluginDescriptor.h"

#include "host/core/String.h"

#include <algorithm>
#include <cstring>

namespace Kestrion
{
std::optional<std::string> PluginDescriptor::field(const std::string& name) const
{
	// Of duplicate names, the first in the text wins.
	for (const auto& [fieldName, value] : fields)
		if (fieldName == name)
			return value;
	return std::nullopt;
}

std::optional<PluginDescriptor> PluginDescriptor::read(const PluginDescriptorRecord& record, std::string& error,
	std::size_t readable)
{
	if (!record.text)
	{
		error = "the descriptor has no text";
		return std::nullopt;
	}
	// One byte past the maximum is enough to tell a text that is too long from one that just fits.
	const std::size_t limit = std::min(readable, maxTextLength + 1);
	const std::size_t length = strnlen(record.text, limit);
	if (length > maxTextLength)
	{
		error = "the descriptor text is longer than " + std::to_string(maxTextLength) + " bytes";
		return std::nullopt;
	}
	// Here the limit is the readable size: 10 readable bytes without a terminator give length 10.
	if (length == limit)
	{
		error = "the descriptor text is not terminated inside the library";
		return std::nullopt;
	}
	PluginDescriptor descriptor;
	descriptor.text.assign(record.text, length);
	descriptor.first = record.first;
	descriptor.second = record.second;

	const std::string prefix = magicPrefix;
	if (descriptor.text.compare(0, prefix.size(), prefix) != 0)
	{
		error = "the descriptor text does not begin with \"" + prefix + "\"";
		return std::nullopt;
	}
	bool hasHostVersion = false;
	for (const std::string& part : String::split(std::string_view(descriptor.text).substr(prefix.size()), "|"))
	{
		// Only the first '=' separates, so "a=b=c" gives the value "b=c".
		const std::size_t equals = part.find('=');
		if (equals == std::string::npos)
		{
			descriptor.fields.emplace_back(part, std::string());
			continue;
		}
		descriptor.fields.emplace_back(part.substr(0, equals), part.substr(equals + 1));
		// A bare "hostversion" without '=' never gets here and does not count.
		hasHostVersion = hasHostVersion || descriptor.fields.back().first == "hostversion";
	}
	if (!hasHostVersion)
	{
		error = "the descriptor has no \"hostversion=\" field";
		return std::nullopt;
	}
	return descriptor;
}
}
