#pragma once

#include "host/core/Properties.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

/// Reading and writing `Properties` trees as JSON.
///
/// A block is one JSON object. Each parameter is a member holding its value: a JSON number when
/// its text is the number's own shortest form ("1.5", "-3"; not "007" or "1.50"), a JSON bool for
/// "true" and "false", null for a parameter without value, a JSON string otherwise. Each sub-block
/// is a member holding a nested object under its name; several sub-blocks of one name are an
/// array of objects. The root object carries no name.
///
/// What survives a round trip: parameter names and value texts exactly (with or without value),
/// the order of the parameters, sub-block names, nesting, and the order of the sub-blocks that
/// share a name. Parameters are written before the sub-blocks.
/// What does not: the root block's name, parameter defaults, type codes and attributes, block
/// attributes, and the relative order of sub-blocks of different names (written grouped by name
/// at the first block of each name).
///
/// Reading also accepts what other writers produce: an array of numbers becomes a number list
/// ("1 2 3"), an array of equal-length number arrays a vector list ("1 2 3, 4 5 6"), an array of
/// strings a text list, an empty array the empty text; a JSON number keeps its shortest form.
///
/// Errors (unreadable or malformed file, nesting deeper than `maxDepth` blocks, a text longer
/// than `maxTextBytes`, unsupported members, a parameter and a sub-block sharing a name on
/// writing) are logged at level 4 in the category "Core.PropertiesIO"; the call then returns null
/// or false and never throws.
namespace Kestrion::PropertiesIO
{
/// The one format code these functions know.
inline constexpr int FormatJSON = 2;
/// Deepest block nesting read or written (the root block is depth 1).
inline constexpr int maxDepth = 64;
/// Largest file `loadFromJSON` reads.
inline constexpr std::size_t maxFileBytes = std::size_t(256) << 20;
/// Longest text (a string or a member name, in bytes as written) read. Files of the platform hold
/// names, keys, settings and style sheets, far below it; the parser holds a text about three
/// times over while reading it, so a longer one costs more than it could be worth.
inline constexpr std::size_t maxTextBytes = std::size_t(16) << 20;

/// Writes the tree to a file; `options` is "" (indented) or "compact" (one line). The file is
/// written aside and renamed over `path`, so a failed save leaves a former file intact.
bool saveToJSON(const Properties& properties, const std::string& path, int format = FormatJSON, const std::string& options = {});
/// The text `saveToJSON` would write; empty on error.
std::optional<std::string> saveToString(const Properties& properties, int format = FormatJSON, const std::string& options = {});

/// Reads a file of at most `maxFileBytes`; anything but a regular file at the path is refused
/// without waiting on it. The file is read in pieces, twice, and never held whole.
std::unique_ptr<Properties> loadFromJSON(const std::string& path);
std::unique_ptr<Properties> loadFromString(const std::string& text, int format = FormatJSON);

/// Supplies a text in pieces: fills up to `size` bytes of `buffer` and says how many, 0 at the
/// end of the text, nothing when reading failed (the supplier says why).
using TextSource = std::function<std::optional<std::size_t>(char* buffer, std::size_t size)>;
/// Reads a tree from a JSON text of at most `maxFileBytes` that arrives in pieces, never holding
/// the text whole, so that what it costs is about what the tree takes; `source` names the text in
/// messages. `storedBytes`: what the text takes compressed (an archive entry), when it is; the
/// tree may then take only what those bytes allow (`PropertiesBudget::storedAllowance`).
std::unique_ptr<Properties> loadFromPieces(const TextSource& read, const std::string& source, std::optional<std::uint64_t> storedBytes = std::nullopt);
}
