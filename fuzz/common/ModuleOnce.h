#pragma once

#include "anatomy/plugin/AnatomyPlugin.h"
#include "host/core/Log.h"

namespace Kestrion::Fuzz
{
/// The module initialised once, as the host does it, so that every registry it fills (among
/// them the registration methods) is there; quiet below errors, which targets provoke by design.
inline void initialiseModuleOnce()
{
	static AnatomyPlugin::AnatomyPlugin* module = [] {
		Log::g_globalLevel = Log::Error + 1;
		auto* plugin = new AnatomyPlugin::AnatomyPlugin();
		plugin->init();
		return plugin;
	}();
	(void)module;
}
}
