// The descriptor of one variant of the test plug-in (TEST_PLUGIN_VARIANT): 0 is accepted, the
// others are refused by the loader for the reason their text or record shows.

#include "TestPlugin.h"

#include "host/lib/algorithm/PluginDescriptor.h"

#include <cstdint>
#include <cstdlib>

namespace
{
#if TEST_PLUGIN_VARIANT == 1
const char descriptorText[] = "__KESTRION_PLUGIN_V1_MAGIC_STRING__|hostversion=4.4.6|buildflags=GCC:12|pluginversion=";
#elif TEST_PLUGIN_VARIANT == 2
const char descriptorText[] = "__KESTRION_PLUGIN_V2_MAGIC_STRING__|host=4.4.6|buildflags=GCC:12|pluginversion=";
#else
// Build flags of no known build: the loader does not judge them.
const char descriptorText[] = "__KESTRION_PLUGIN_V2_MAGIC_STRING__|hostversion=0.0.1|buildflags=TEST:1,NOT_A_BUILD|pluginversion=7";
#endif
}

extern "C"
{
#if TEST_PLUGIN_VARIANT == 3
	// A record cut short: the loader must not read past the symbol.
	__attribute__((visibility("default"))) char kestrionPluginDescriptor[8] = "short";
#elif TEST_PLUGIN_VARIANT == 4
	// A text pointer into no segment of the library.
	__attribute__((visibility("default"))) Kestrion::PluginDescriptorRecord kestrionPluginDescriptor = {
		reinterpret_cast<const char*>(std::uintptr_t(0x10)), 42, 25};
#else
	__attribute__((visibility("default"))) Kestrion::PluginDescriptorRecord kestrionPluginDescriptor = {descriptorText, 42, 25};
#endif

	__attribute__((visibility("default"))) Kestrion::PluginBase* kestrionCreatePlugin()
	{
#if TEST_PLUGIN_VARIANT != 0
		// A rejected descriptor must stop the loader before it creates anything.
		std::abort();
#endif
		return Kestrion::Testing::createTestPlugin();
	}
}
