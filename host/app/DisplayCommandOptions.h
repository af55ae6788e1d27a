#pragma once

#include "host/app/CommandLine.h"

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace Kestrion::App
{
/// The largest side of a picture, in pixels.
constexpr int maxRenderSide = 8192;

/// A whole decimal number and nothing else.
std::optional<int> parseInt(const std::string& text);
/// A finite decimal number and nothing else, whatever the locale.
std::optional<double> parseFinite(const std::string& text);
/// "WxH", each side 1 to `maxRenderSide`.
std::optional<Eigen::Vector2i> parseSize(const std::string& text);

/// Every value given for an option, in command-line order.
std::vector<std::string> optionValues(const CommandLine& line, const std::string& name);
}
