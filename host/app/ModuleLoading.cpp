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
	// The folder the program runs in is no stand-in: a library there may be anyone's.
	return error ? std::string() : (program.parent_path() / "libAnatomyPlugin.so").string();
}

std::unique_ptr<LoadedPlugin> loadModule(const CommandLine& line, ApplicationController& application)
{
	const std::string path = line.module ? *line.module : defaultModulePath();
	if (path.empty() && !line.module)
	{
		Log::log(Log::Error, "App.ModuleLoading",
			"Module not found: this program cannot tell its own folder (/proc/self/exe cannot be read); --module names the module library");
		return nullptr;
	}
	std::error_code error;
	const std::filesystem::file_status status = std::filesystem::status(path, error);
	if (!std::filesystem::exists(status))
	{
		Log::log(Log::Error, "App.ModuleLoading", "Module not found: " + path);
		return nullptr;
	}
	if (!std::filesystem::is_regular_file(status))
	{
		const char* what = std::filesystem::is_directory(status) ? "Module path is a folder, not a library: " : "Module path is not a library file: ";
		Log::log(Log::Error, "App.ModuleLoading", what + path);
		return nullptr;
	}
	// dlopen searches the library path for a bare name; a path with a folder is taken as is.
	const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
	return PluginLoader::load(openPath, &application);
}
}
