#include "host/app/ModuleLoading.h"

#include "host/core/Log.h"
#include "host/lib/algorithm/PluginLoader.h"

#include <filesystem>
#include <system_error>

namespace Kestrion::App
{
std::string defaultModulePath()
{
	std::error_code error;
	const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
	const std::filesystem::path folder = error ? std::filesystem::current_path(error) : program.parent_path();
	return (folder / "libAnatomyPlugin.so").string();
}

std::unique_ptr<LoadedPlugin> loadModule(const CommandLine& line, ApplicationController& application)
{
	const std::string path = line.module.value_or(defaultModulePath());
	std::error_code error;
	if (!std::filesystem::is_regular_file(path, error))
	{
		Log::log(Log::Error, "kestrion", "Module not found: " + path);
		return nullptr;
	}
	// dlopen searches the library path for a bare name; a path with a folder is taken as is.
	const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
	return PluginLoader::load(openPath, &application);
}
}
