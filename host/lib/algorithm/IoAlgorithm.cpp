/*
 * Carries the location and file extension handling shared by reading and writing algorithms, and
 * keeps one process-wide set of settings. `configure` and `configuration` move the location in and
 * out of a property set around the base class's own parameters. The global settings sit behind a
 * mutex and are passed by copy.
 */
#include "host/lib/algorithm/IoAlgorithm.h"

#include "host/core/FilesystemPath.h"
#include "host/core/String.h"

#include <algorithm>
#include <mutex>

namespace Kestrion
{
namespace
{
struct GlobalSettings
{
	std::mutex mutex;
	Properties settings;
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive together.
GlobalSettings& global()
{
	static GlobalSettings g;
	return g;
}

const char* const locationKey = "location";
}

IoAlgorithm::IoAlgorithm()
	: IoAlgorithm(IoMode::Read, FileLocations)
{
}

IoAlgorithm::IoAlgorithm(IoMode mode, int locations)
	: m_mode(mode)
	, m_locations(locations)
{
}

void IoAlgorithm::configure(const Properties* properties)
{
	// Without a location entry the current location stays as it was.
	if (properties)
		if (const std::optional<std::string> location = properties->paramText(locationKey))
			setLocation(*location);
	Algorithm::configure(properties);
}

void IoAlgorithm::configuration(Properties* properties) const
{
	if (!properties)
		return;
	properties->setParam(locationKey, location());
	properties->setParamType(locationKey, PropertiesDetail::Path);
	// The file flag decides first: with both flags set a file is offered, and with folders alone
	// it is "OpenDirectory" even in write mode.
	const char* kind = !(supportedLocations() & FileLocations) ? "OpenDirectory" : m_mode == IoMode::Write ? "SaveFile" : "OpenFile";
	properties->setParamAttributes(locationKey, std::map<std::string, std::string>{{"type", kind}});
	Algorithm::configuration(properties);
}

std::vector<std::string> IoAlgorithm::supportedFileExtensions() const
{
	return {};
}

std::string IoAlgorithm::suggestedSaveFileName() const
{
	return {};
}

bool IoAlgorithm::hasSupportedExtension(const Filesystem::Path& path) const
{
	const std::vector<std::string> extensions = supportedFileExtensions();
	if (extensions.empty())
		return true;
	// Just the path's side is lowered, so an override that lists "KVX" would match nothing.
	const std::string extension = String::toLowerCopy(path.extension());
	return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

bool IoAlgorithm::canLoad(const Filesystem::Path& path) const
{
	return hasSupportedExtension(path);
}

void IoAlgorithm::configureFromGlobalSettings()
{
	// Works on a copy, so the mutex is already free when the virtual `configure` runs.
	const Properties settings = globalSettings();
	configure(&settings);
}

Properties IoAlgorithm::globalSettings()
{
	std::lock_guard<std::mutex> lock(global().mutex);
	return global().settings;
}

void IoAlgorithm::setGlobalSettings(const Properties& settings)
{
	std::lock_guard<std::mutex> lock(global().mutex);
	global().settings = settings;
}
}
