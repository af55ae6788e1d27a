#pragma once

#include <cstddef>
#include <functional>

namespace Kestrion
{
/// Splits [0, bytes) into pieces of `piece` bytes (the last one shorter) and hands each to `work`
/// once, from up to `threads` threads, the caller's included (fewer on smaller machines or when no
/// more threads can be started). Pieces are taken in order, so neighbours run side by side. After
/// the first piece that fails, no more are started; false then.
///
/// For work whose cost lies in the kernel (page faults, reads), which a single thread cannot
/// bring to the speed of the memory or the disk.
bool forEachPieceInParallel(std::size_t bytes, std::size_t piece, std::size_t threads,
	const std::function<bool(std::size_t begin, std::size_t length)>& work);
}
