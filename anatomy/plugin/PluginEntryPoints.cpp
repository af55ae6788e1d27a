// The key declarations come first on purpose: their initialisers create the process-wide
// key-text list before the guard below is built, so that the list is destroyed after the guard
// at unload, whatever order the linker gives the source files.
#include "anatomy/keys/AnatomyKeys.h"

#include "anatomy/plugin/PluginEntryPoints.h"

#include "anatomy/plugin/AnatomyPlugin.h"
#include "host/lib/algorithm/PluginAutoRegistrationGuard.h"

namespace
{
const char pluginId[] = "Kestrion.Anatomy";
const char descriptorText[] = "__KESTRION_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=MSC_VER:1929,IDL:0|pluginversion=";
}

extern "C"
{
	Kestrion::PluginDescriptorRecord kestrionPluginDescriptor = {descriptorText, 42, 25};

	const char* kestrionPluginId()
	{
		return pluginId;
	}

	Kestrion::PluginBase* kestrionCreatePlugin()
	{
		return new Kestrion::AnatomyPlugin::AnatomyPlugin;
	}
}

namespace Kestrion::AnatomyPlugin
{
const char* pluginIdCallback()
{
	return pluginId;
}
}

namespace
{
Kestrion::PluginAutoRegistrationGuard pluginAutoRegistrationGuard(Kestrion::AnatomyPlugin::pluginIdCallback);
}
