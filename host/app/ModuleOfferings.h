#pragma once

#include <string>
#include <vector>

namespace Kestrion::App
{
/// One kind of thing the loaded plug-ins registered, with a line per item.
struct Offering
{
	std::string title;
	std::vector<std::string> lines;
};

/// Algorithms, data components, display handlers, file blocks, registration methods, then
/// every further listing the plug-ins published.
std::vector<Offering> moduleOfferings();
}
