#pragma once

namespace Kestrion::AllocationPolicy
{
/// The process's allocation policy, set once when the core library loads: blocks up to
/// `heapBlockLimit` bytes come from the heap, and up to `keptFreeBytes` of freed memory stays
/// mapped for the next allocation.
///
/// The C library's default maps each block above 128 KiB afresh and returns freed memory at once,
/// so work that copies many large vertex lists or image buffers (cloning a collection's meshes,
/// loading a file) pays a page fault per page on every round instead of reusing the memory.
inline constexpr long heapBlockLimit = 32L << 20;
inline constexpr long keptFreeBytes = 256L << 20;

/// Applies the policy; false when the C library refused it (then its defaults hold). Called at
/// load time unless the environment sets KESTRION_SYSTEM_MALLOC; calling it again does no harm.
bool apply();
}
