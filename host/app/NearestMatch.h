#pragma once

#include "host/core/String.h"

#include <string>

namespace Kestrion::App
{
using String::nearestMatch;

/// The argument as a user types it in a shell: quoted when it holds anything but letters,
/// digits and "._/-" (between single quotes when it holds a '!').
std::string shellWord(const std::string& text);
}
