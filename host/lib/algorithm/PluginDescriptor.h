#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion
{
/// The record a plug-in library exports as `kestrionPluginDescriptor`: three 64-bit words, the
/// address of the descriptor text and two integers that describe the build.
struct PluginDescriptorRecord
{
	const char* text;
	std::uint64_t first;
	std::uint64_t second;
};
static_assert(sizeof(PluginDescriptorRecord) == 24, "the descriptor record is three 64-bit words");

/// A plug-in's descriptor as the loader read it: the magic marker, then "|"-separated fields of
/// the form name "=" value ("hostversion", "buildflags", "pluginversion", ...).
struct PluginDescriptor
{
	static constexpr const char* magicPrefix = "__KESTRION_PLUGIN_V2_MAGIC_STRING__|";
	/// Longest descriptor text the loader reads; longer means the pointer is not what it claims.
	static constexpr std::size_t maxTextLength = 4096;

	std::string text;
	/// The fields after the marker, in order; a field without "=" has an empty value.
	std::vector<std::pair<std::string, std::string>> fields;
	std::uint64_t first = 0;
	std::uint64_t second = 0;

	/// The value of the first field of that name; empty when absent.
	std::optional<std::string> field(const std::string& name) const;

	/// Checks and splits a record. It requires the magic marker and a "hostversion" field and
	/// judges nothing else; on failure `error` says why. At most `readable` bytes are read from
	/// the text pointer: a text without a zero among them is refused.
	static std::optional<PluginDescriptor> read(const PluginDescriptorRecord& record, std::string& error,
		std::size_t readable = maxTextLength + 1);
};
}
