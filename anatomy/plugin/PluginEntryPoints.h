#pragma once

#include "host/lib/algorithm/PluginBase.h"
#include "host/lib/algorithm/PluginDescriptor.h"

/// The module's only C-linkage exports: what the host's plug-in loader looks up by name.
extern "C"
{
	/// The build descriptor: the descriptor text, 42 and 25.
	__attribute__((visibility("default"))) extern Kestrion::PluginDescriptorRecord kestrionPluginDescriptor;
	/// "Kestrion.Anatomy", always the same pointer.
	__attribute__((visibility("default"))) const char* kestrionPluginId();
	/// A new, uninitialised plug-in object; the caller owns it.
	__attribute__((visibility("default"))) Kestrion::PluginBase* kestrionCreatePlugin();
}

namespace Kestrion::AnatomyPlugin
{
/// The callback given to the plug-in auto-registration guard; returns the same pointer as
/// `kestrionPluginId`.
const char* pluginIdCallback();
}
