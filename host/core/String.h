#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Text helpers. Case handling is ASCII only, so results never depend on the process locale and
/// UTF-8 sequences pass through unchanged.
namespace Kestrion::String
{
/// Bit flags of `split`.
enum SplitOption : int
{
	NoSplitOptions = 0,
	TrimParts = 1,      ///< strip white space from both ends of every part
	SkipEmptyParts = 4  ///< drop parts that are empty (after trimming, when both are set)
};

/// Splits at every occurrence of the delimiter. Without options n delimiters give n + 1 parts,
/// empty ones included ("a::b" at ":" gives "a", "", "b"). An empty text gives no parts; an
/// empty delimiter gives the whole text as one part.
std::vector<std::string> split(std::string_view text, std::string_view delimiter, int options = NoSplitOptions);

/// True when `what` occurs in `text`, ignoring ASCII letter case; an empty `what` always occurs.
bool iContains(std::string_view text, std::string_view what);

/// Replaces every occurrence of `what`, scanning left to right without re-scanning replaced
/// text; an empty `what` replaces nothing. Returns the number of replacements.
std::size_t replaceAll(std::string& text, std::string_view what, std::string_view with);
std::string replaceAllCopy(std::string_view text, std::string_view what, std::string_view with);

void toLower(std::string& text);
std::string toLowerCopy(std::string_view text);

/// Strips ASCII white space (blank, \t, \n, \v, \f, \r) from both ends.
void trim(std::string& text);
std::string trimCopy(std::string_view text);

/// A number for people: six significant digits at most, the shortest text that shows them
/// ("0.1", "1.05", "-2.5e+07"), locale-independent. A value smaller than a billionth of
/// `magnitude` (at least 1) is written 0: what a fit leaves of an exact zero ("-1.29e-14") says
/// nothing. NaN and infinities are written "nan", "inf" and "-inf".
std::string number(double value, double magnitude = 1.0);

/// The candidate a mistyped name most likely meant: the one at the smallest edit distance
/// (letter case ignored), or one that holds the whole name; none when nothing is close. Each
/// candidate is the text compared and the text suggested for it.
std::optional<std::string> nearestMatch(const std::string& wanted, const std::vector<std::pair<std::string, std::string>>& candidates);
}
