// JSON text of a properties file: loading never crashes, the text read in pieces (of sizes the
// input itself chooses) gives the same tree or the same refusal, and what loads saves to a text
// that loads and saves to itself.
#include "host/core/Log.h"
#include "host/core/PropertiesIO.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	Log::g_globalLevel = Log::Error + 1;
	const std::string text(reinterpret_cast<const char*>(data), size);
	const auto loaded = PropertiesIO::loadFromString(text);
	std::size_t at = 0;
	const auto inPieces = PropertiesIO::loadFromPieces(
		[&](char* buffer, std::size_t room) -> std::optional<std::size_t> {
			const std::size_t piece = std::min({room, text.size() - at, std::size_t(at < text.size() ? data[at] % 7 + 1 : 1)});
			std::copy(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(at + piece), buffer);
			at += piece;
			return piece;
		},
		"pieces");
	if ((loaded == nullptr) != (inPieces == nullptr) || (loaded && *loaded != *inPieces))
		std::abort();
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
