#pragma once

#include <string>
#include <string_view>

namespace Kestrion::Filesystem
{
/// Makes a name usable as a single file name on the common systems: control characters and
/// / \ : * ? " < > | are replaced by `replacement`, as are trailing dots and blanks (which some
/// systems drop); a reserved device name ("CON", "nul.txt", "COM1", ...) gets `replacement` in
/// front. The result is never empty, "." or "..". Other bytes, UTF-8 included, are kept.
/// A `replacement` that is itself not allowed is taken as '_'.
std::string makePortableFilename(std::string_view name, char replacement = '_');
}
