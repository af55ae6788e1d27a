/*
 * Passes the store's error and warning texts to the host log under one shared category, asking
 * first whether that level is admitted.
 */
#include "anatomy/keys/KeyValueStoreLog.h"

#include "host/core/Log.h"

namespace Kestrion::KeyValueStoreLog
{
namespace
{
// Function-local, so that a store used during static initialisation finds it built.
const std::string& category()
{
	static const std::string text = "AnatomyPlugin.KeyValueStore";
	return text;
}
}

void error(const char* text)
{
	if (Log::admits(Log::Error, category()))
		Log::log(Log::Error, category(), text);
}

void errorWithKey(const char* prefix, const std::string& key, const char* suffix)
{
	// The check comes first because the joined string is a fresh allocation, wasted if the level
	// is filtered out. Joining works only because `key` is a std::string between two plain char
	// pointers.
	if (Log::admits(Log::Error, category()))
		Log::log(Log::Error, category(), prefix + key + suffix);
}

void warningWithKey(const char* prefix, const std::string& key)
{
	if (Log::admits(Log::Warning, category()))
		Log::log(Log::Warning, category(), prefix + key);
}

void singularOwner()
{
	error("Failed to convert entries: singular owner matrix");
}
}
