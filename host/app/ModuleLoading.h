#pragma once

#include "host/app/CommandLine.h"
#include "host/lib/algorithm/LoadedPlugin.h"

#include <memory>
#include <string>

namespace Kestrion
{
class ApplicationController;
}

namespace Kestrion::App
{
/// libAnatomyPlugin.so in the folder of the running program; empty when that folder is unknown.
std::string defaultModulePath();

/// Loads the module named by --module (else the default) into the application; null with the
/// reason logged when it is missing or unusable.
std::unique_ptr<LoadedPlugin> loadModule(const CommandLine& line, ApplicationController& application);
}
