#pragma once

#include "host/lib/display/DataDisplayHandler.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
/// The process-wide registry of display handlers by name. A creator must not outlive the code
/// it lives in: plug-ins' handlers are unregistered before their library is closed.
/// Thread-safe.
class DataDisplayHandlerFactory
{
public:
	using Creator = std::function<std::unique_ptr<DataDisplayHandler>()>;

	/// False with a logged error for an empty name, an empty creator or a name already
	/// registered (the first registration stays).
	static bool registerHandler(const std::string& name, Creator creator);
	/// False when the name is not registered.
	static bool unregisterHandler(const std::string& name);
	static bool isRegistered(const std::string& name);
	/// Registered names in ascending order.
	static std::vector<std::string> names();
	/// A new handler of that name; null when the name is unknown.
	static std::unique_ptr<DataDisplayHandler> create(const std::string& name);
};
}
