#pragma once

#include "host/core/ByteBufferView.h"
#include "host/core/PropertiesIO.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Kestrion
{
class Properties;
class PropertiesBudget;

/// The binary form in which the native data file keeps `Properties` trees. Everything a tree
/// holds survives: names, block attributes, parameters with and without value, defaults, type
/// codes and attributes, and sub-blocks in their order. The same tree always gives the same
/// bytes (parameters in name order, sub-blocks in insertion order).
///
/// Block := String name, U32 n, n × (String key, String value)      block attributes
///          U32 n, n × Param, U32 n, n × Block                       parameters, sub-blocks
/// Param := String key, U8 flags (1 value, 2 default, 4 default has a value),
///          [String value], [String default], U32 type code, U32 n, n × (String, String)
/// String := U32 byte count, the bytes
namespace PropertiesBinary
{
/// Deepest nesting written or read (the root block is depth 1).
inline constexpr int maxDepth = 256;
/// Largest binary form written or read: the cap of a JSON file, so that a small compressed block
/// cannot claim more than any properties tree may take.
inline constexpr std::size_t maxBytes = PropertiesIO::maxFileBytes;

/// Appends the tree's bytes; false (with `error` set) for a tree nested deeper than `maxDepth`.
bool write(const Properties& properties, ByteBuffer& out, std::string& error);
/// The tree the bytes hold, or null with `error` set; every count and length is checked against
/// the bytes that remain, and trailing bytes are refused. The tree may take what
/// `PropertiesBudget::storedAllowance` allows for bytes stored as they are.
std::unique_ptr<Properties> read(ByteBufferView bytes, std::string& error);

/// Supplies the bytes in pieces: fills up to `size` bytes of `buffer` and says how many, 0 at the
/// end, nothing when they cannot be read.
using Pieces = std::function<std::optional<std::size_t>(unsigned char* buffer, std::size_t size)>;
/// The same for a tree of exactly `length` bytes that arrive in pieces (as a block inflates), so
/// that they are never held whole; reading stops, with the budget's reason in `error`, once the
/// tree would take more than `budget` allows. The pieces must end with the tree.
std::unique_ptr<Properties> read(const Pieces& pieces, std::uint64_t length, PropertiesBudget& budget, std::string& error);
}
}
