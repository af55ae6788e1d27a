/*
 * Turns option text into values. The number parsers take a text when it is consumed to its last
 * character, and the size parser builds on the integer one. A text that does not fit gives nullopt
 * without a log line, so the caller words the error.
 */
#include "host/app/DisplayCommandOptions.h"

#include <charconv>
#include <cmath>

namespace Kestrion::App
{
std::vector<std::string> optionValues(const CommandLine& line, const std::string& name)
{
	std::vector<std::string> values;
	for (const auto& [key, value] : line.options)
		if (key == name)
			values.push_back(value);
	return values;
}

std::optional<int> parseInt(const std::string& text)
{
	int value = 0;
	const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
	// Parsing stops at the first character that does not fit: "12px" gives 12 with `end` at the
	// 'p', and is refused here.
	if (error != std::errc() || end != text.data() + text.size())
		return std::nullopt;
	return value;
}

std::optional<double> parseFinite(const std::string& text)
{
	double value = 0.0;
	const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
	// from_chars also reads "inf" and "nan", which the last test refuses.
	if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
		return std::nullopt;
	return value;
}

std::optional<Eigen::Vector2i> parseSize(const std::string& text)
{
	// The split is at the first 'x': "512x512x3" leaves "512x3" as the height, which parseInt
	// refuses.
	const std::size_t x = text.find('x');
	if (x == std::string::npos)
		return std::nullopt;
	const std::optional<int> width = parseInt(text.substr(0, x));
	const std::optional<int> height = parseInt(text.substr(x + 1));
	if (!width || !height || *width < 1 || *height < 1 || *width > maxRenderSide || *height > maxRenderSide)
		return std::nullopt;
	return Eigen::Vector2i(*width, *height);
}
}
