/*
 * Checks the C interface through which a host finds and creates the plug-in: the descriptor's
 * bytes, the identifier, the creating function and the names the built library exports. The first
 * three are called directly in the test's process. The export check instead runs nm on the library
 * file and sorts the symbols it prints into mangled and unmangled ones. The tests share no state
 * and can run in any order.
 */
#include "anatomy/plugin/AnatomyPlugin.h"
#include "anatomy/plugin/PluginEntryPoints.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
TEST(PluginEntryPoints, DescriptorBytes)
{
	static_assert(sizeof(kestrionPluginDescriptor) == 24);
	unsigned char bytes[24];
	std::memcpy(bytes, &kestrionPluginDescriptor, sizeof bytes);
	// Puts eight bytes together from the highest to the lowest: 2a followed by seven zero bytes
	// gives 42.
	auto word = [&](int i) {
		std::uint64_t value = 0;
		for (int b = 7; b >= 0; --b)
			value = (value << 8) | bytes[8 * i + b];  // little-endian
		return value;
	};
	// The first word is the text's address in this process, so it must equal the pointer read
	// through the struct.
	const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(word(0)));
	EXPECT_EQ(text, kestrionPluginDescriptor.text);
	EXPECT_EQ(word(1), 42u);
	EXPECT_EQ(word(2), 25u);

	const std::string expected = "__KESTRION_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=MSC_VER:1929,IDL:0|pluginversion=";
	ASSERT_EQ(expected.size(), 98u);
	ASSERT_EQ(std::strlen(text), 98u);
	EXPECT_EQ(std::memcmp(text, expected.c_str(), expected.size() + 1), 0);  // the NUL included
}

TEST(PluginEntryPoints, IdentifierIsOneConstant)
{
	const char* id = kestrionPluginId();
	EXPECT_STREQ(id, "Kestrion.Anatomy");
	// Both sides are pointers, so this compares addresses: each call must return the same string,
	// not an equal copy.
	EXPECT_EQ(kestrionPluginId(), id);
	EXPECT_EQ(AnatomyPlugin::pluginIdCallback(), id);
}

TEST(PluginEntryPoints, CreatesIndependentUninitialisedPlugins)
{
	std::unique_ptr<PluginBase> first(kestrionCreatePlugin());
	std::unique_ptr<PluginBase> second(kestrionCreatePlugin());
	ASSERT_NE(first, nullptr);
	EXPECT_NE(first, second);
	for (const PluginBase* plugin : {first.get(), second.get()})
	{
		const auto* anatomy = dynamic_cast<const AnatomyPlugin::AnatomyPlugin*>(plugin);
		ASSERT_NE(anatomy, nullptr);
		EXPECT_EQ(anatomy->shaderRepository(), nullptr);
		EXPECT_EQ(anatomy->description(), "Plugin for working structured representations of anatomical structures.");
		EXPECT_EQ(anatomy->description(), anatomy->description());
		EXPECT_FALSE(anatomy->vendorName().empty());
		EXPECT_TRUE(anatomy->dependencies().empty());
	}
	// Deleting never-initialised plug-ins destroys only their base parts.
}

/// The linker's own symbols, present in every shared library.
bool isLinkerDefined(const std::string& name)
{
	static const std::set<std::string> names = {"_init", "_fini", "__bss_start", "_edata", "_end", "__end__", "_etext", "etext",
		"edata", "end"};
	return names.count(name) > 0;
}

/// Symbols the sanitizers' instrumentation adds to an instrumented library.
bool isInstrumentation(const std::string& name)
{
	for (const char* prefix : {"__asan", "___asan", "__odr_asan", "__ubsan", "__sanitizer", "__sancov"})
		if (name.rfind(prefix, 0) == 0)
			return true;
	return false;
}

TEST(PluginEntryPoints, ExactlyThreeUnmangledExports)
{
	// Lists only dynamic symbols that the library itself defines, not those it imports. The quotes
	// keep a path with spaces in one piece.
	const std::string command = std::string("nm -D --defined-only '") + BuildPaths::moduleLibrary + "'";
	FILE* pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	std::string output;
	char buffer[4096];
	for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
		output.append(buffer, n);
	// The status is that of nm, so a failed listing ends the test here.
	ASSERT_EQ(pclose(pipe), 0) << command;

	std::set<std::string> unmangled;
	std::size_t mangled = 0;
	std::istringstream lines(output);
	for (std::string line; std::getline(lines, line);)
	{
		// The name is what follows the last space: "0000000000001139 T kestrionPluginId" gives
		// "kestrionPluginId".
		const std::string name = line.substr(line.find_last_of(' ') + 1);
		if (name.rfind("_Z", 0) == 0)
			++mangled;
		else if (!isLinkerDefined(name) && !isInstrumentation(name))
			unmangled.insert(name);
	}
	EXPECT_EQ(unmangled, (std::set<std::string>{"kestrionCreatePlugin", "kestrionPluginDescriptor", "kestrionPluginId"}));
	// The module is also a library of exported classes.
	EXPECT_GT(mangled, 0u);
}
}
}
