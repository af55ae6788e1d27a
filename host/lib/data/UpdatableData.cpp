/*
 * Does the logging for the update template, whose header thus needs no log include.
 */
#include "host/lib/data/UpdatableData.h"

#include "host/core/Log.h"

namespace Kestrion
{
void logUnmatchedUpdateEnd(const char* category, const char* noun, const std::string& name)
{
	Log::logf(Log::Error, category, "Failed to end an update of {} '{}': no update is open", noun, name);
}
}
