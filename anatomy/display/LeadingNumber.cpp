#include "anatomy/display/LeadingNumber.h"

#include "host/core/PropertiesText.h"

#include <charconv>
#include <system_error>

namespace Kestrion::AnatomyPlugin
{
namespace
{
bool isHexDigit(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Where the digits of a hexadecimal number ("0x1A", "-0X.8p1") start; null for any other text.
const char* hexadecimalDigits(const char* first, const char* last)
{
	const char* prefix = first < last && *first == '-' ? first + 1 : first;
	if (last - prefix < 3 || prefix[0] != '0' || (prefix[1] != 'x' && prefix[1] != 'X'))
		return nullptr;
	const char* digits = prefix + 2;
	const bool hasDigit = isHexDigit(digits[0]) || (digits[0] == '.' && last - digits > 1 && isHexDigit(digits[1]));
	return hasDigit ? digits : nullptr;
}
}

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
	// The C conversion reads hexadecimal numbers too; from_chars wants them without sign and prefix.
	if (const char* digits = hexadecimalDigits(first, last))
	{
		const auto result = std::from_chars(digits, last, value, std::chars_format::hex);
		if (result.ec != std::errc())
			return std::nullopt;
		return LeadingNumber{*first == '-' ? -value : value, static_cast<std::size_t>(result.ptr - text.data())};
	}
	const auto result = std::from_chars(first, last, value, std::chars_format::general);
	if (result.ec != std::errc())
		return std::nullopt;
	return LeadingNumber{value, static_cast<std::size_t>(result.ptr - text.data())};
}
}
