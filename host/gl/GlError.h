#pragma once

#include <string>

namespace Kestrion::GL::detail
{
/// Empties the GL error queue and returns its first error as text ("GL_OUT_OF_MEMORY"); empty
/// when there was none. Callers clear the queue before the call they check.
std::string takeError();
}
