#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace Kestrion::AnatomyPlugin
{
/// A number read from the start of a text, and how many characters it took.
struct LeadingNumber
{
	double value = 0.0;
	std::size_t length = 0;
};

/// Reads a floating-point number at the start of `text` the way the C conversion does in the
/// "C" locale, whatever the process locale: leading blanks are skipped, a "+" or "-" sign is
/// accepted, text behind the number is left alone. No number, or one out of range, gives none.
std::optional<LeadingNumber> readLeadingNumber(std::string_view text);
}
