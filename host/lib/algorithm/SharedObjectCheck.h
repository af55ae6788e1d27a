#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Kestrion::SharedObjectCheck
{
/// Copies `size` bytes from `offset` of the file into `out`; false when the file has fewer.
using ReadAt = std::function<bool(std::uint64_t offset, void* out, std::size_t size)>;

/// Why a file of `fileSize` bytes cannot be a loadable shared object of this machine, or nothing
/// when it can: it must be an ELF shared object of this process's class, byte order and
/// architecture, and its program header table and every segment with file content must lie
/// inside the file. The dynamic loader maps segments without checking them against the file
/// size, and touching a page beyond the end of a truncated file kills the process.
std::optional<std::string> defect(const ReadAt& read, std::uint64_t fileSize);

/// The same for an open regular file of `size` bytes, read through its descriptor (left open);
/// an unreadable file is a defect too.
std::optional<std::string> openedFileDefect(int descriptor, std::uint64_t size);
}
