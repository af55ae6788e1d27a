// Style selector texts: parsing never crashes or throws, and a parsed selector prints to a text
// that parses to the same printed form.
#include "anatomy/display/Selector.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	using namespace Kestrion::AnatomyPlugin;
	Log::g_globalLevel = Log::Error + 1;
	const std::optional<Selector> selector = Selector::parse(std::string(reinterpret_cast<const char*>(data), size));
	if (!selector)
		return 0;
	const std::optional<Selector> again = Selector::parse(selector->str());
	if (!again || again->str() != selector->str())
		std::abort();
	Properties attributes;
	attributes.setParam("side", std::string("left"));
	selector->match("Kestrion.Spine.L1", attributes, ContentType::Meshes, "body", attributes, {"focus"});
	return 0;
}
