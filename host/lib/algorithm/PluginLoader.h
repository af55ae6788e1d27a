#pragma once

#include "host/lib/algorithm/LoadedPlugin.h"

#include <memory>
#include <string>

namespace Kestrion
{
class ApplicationController;

/// Opens plug-in libraries the way the desktop host does: checks the file first (an ELF shared
/// object of this machine whose segments lie inside it), reads the exported descriptor (a
/// record of full size whose text lies inside the library; the text must begin with the magic
/// marker and carry a "hostversion" field; build flags are not judged), finds `kestrionPluginId` and `kestrionCreatePlugin`, creates the plug-in object,
/// reads its identifier, hands it the application and calls `init`.
class PluginLoader
{
public:
	/// The loaded plug-in, or null with the reason logged ("Cannot load plug-in " + path + ...).
	/// Whatever was opened or registered before the failure is undone.
	static std::unique_ptr<LoadedPlugin> load(const std::string& path, ApplicationController* application = nullptr);

	/// Reads and checks the descriptor of a library without creating its plug-in; null with the
	/// reason logged when it is unusable.
	static std::optional<PluginDescriptor> readDescriptor(const std::string& path);
};
}
