// JSON text of a properties file: loading never crashes, and what loads saves to a text that
// loads and saves to itself.
#include "host/core/Log.h"
#include "host/core/PropertiesIO.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	Log::g_globalLevel = Log::Error + 1;
	const std::string text(reinterpret_cast<const char*>(data), size);
	const auto loaded = PropertiesIO::loadFromString(text);
	if (!loaded)
		return 0;
	const auto saved = PropertiesIO::saveToString(*loaded, PropertiesIO::FormatJSON, "compact");
	if (!saved)
		return 0;  // e.g. a parameter and a sub-block of one name
	const auto again = PropertiesIO::loadFromString(*saved);
	if (!again || PropertiesIO::saveToString(*again, PropertiesIO::FormatJSON, "compact") != saved)
		std::abort();
	return 0;
}
