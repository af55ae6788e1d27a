#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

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

/// Buffers from this size on are backed by huge pages where the system offers them on request,
/// and faulted in by several threads at once before first use.
inline constexpr std::size_t hugePageBufferFrom = std::size_t(4) << 20;

/// Asks for huge pages behind [data, data + bytes) before the buffer is first written, where the
/// system hands them out without making the fault wait (`hugePagesComeWithoutWaiting` of its
/// setting): a fault then maps 2 MiB at once instead of 4 KiB. Where a fault would wait for the
/// system to compact memory until a huge page is free, filling fresh memory took two to three
/// times as long as with small pages, and varied with what other processes had left, so the
/// buffer stays as it is. Only whole huge pages inside the buffer are advised; small buffers,
/// systems without the advice and processes run with KESTRION_SYSTEM_MALLOC are left as they are.
void adviseHugePages(void* data, std::size_t bytes);

/// Whether a fault in memory advised for huge pages takes a free huge page, or else a small one,
/// without waiting for memory to be compacted, by the system's transparent huge page defrag
/// setting as Linux shows it, the one in force in brackets ("always defer defer+madvise [madvise]
/// never"): true for "defer" and "never" only; false for a text without a choice.
bool hugePagesComeWithoutWaiting(const std::string& defragSetting);

/// Has the pages behind the fresh, not yet written buffer [data, data + bytes) mapped by a few
/// threads at once: one thread filling fresh memory spends most of its time in page faults (the
/// kernel clears each page), which run in parallel. Small buffers and processes run with
/// KESTRION_SYSTEM_MALLOC are left as they are. The buffer's bytes are unspecified afterwards.
void faultInFresh(void* data, std::size_t bytes);

/// `values` resized to `count` elements, the storage advised (see `adviseHugePages`) and faulted
/// in (see `faultInFresh`) before the elements are constructed in it.
template <typename T>
void resizeFresh(std::vector<T>& values, std::size_t count)
{
	if (count > values.capacity() && count * sizeof(T) >= hugePageBufferFrom)
	{
		std::vector<T> fresh;
		fresh.reserve(count);
		adviseHugePages(fresh.data(), count * sizeof(T));
		faultInFresh(fresh.data(), count * sizeof(T));
		fresh.insert(fresh.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
		values.swap(fresh);
	}
	values.resize(count);
}
}
