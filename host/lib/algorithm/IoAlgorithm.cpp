#include "host/lib/algorithm/IoAlgorithm.h"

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

GlobalSettings& global()
{
	static GlobalSettings g;
	return g;
}
}

void IoAlgorithm::configureFromGlobalSettings()
{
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
