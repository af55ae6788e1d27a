#include "anatomy/display/LeadingNumber.h"

#include "host/core/PropertiesText.h"

#include <charconv>
#include <system_error>

namespace Kestrion::AnatomyPlugin
{
std::optional<LeadingNumber> readLeadingNumber(std::string_view text)
{
	std::size_t start = 0;
	while (start < text.size() && PropertiesText::isBlank(text[start]))
		++start;
	// from_chars takes a "-" but no "+"; a "+" must not be followed by a second sign.
	if (start + 1 < text.size() && text[start] == '+' && text[start + 1] != '-' && text[start + 1] != '+')
		++start;
	const char* first = text.data() + start;
	const char* last = text.data() + text.size();
	double value = 0.0;
	const auto result = std::from_chars(first, last, value, std::chars_format::general);
	if (result.ec != std::errc())
		return std::nullopt;
	return LeadingNumber{value, static_cast<std::size_t>(result.ptr - text.data())};
}
}
