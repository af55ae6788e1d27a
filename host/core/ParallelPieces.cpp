/*
 * Hands out piece numbers from one shared atomic counter to the calling thread and its helpers,
 * which run the same loop until the numbers run out or a piece fails.
 */
#include "host/core/ParallelPieces.h"

#include "host/core/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace Kestrion
{
bool forEachPieceInParallel(std::size_t bytes, std::size_t piece, std::size_t threads,
	const std::function<bool(std::size_t begin, std::size_t length)>& work)
{
	if (bytes == 0)
		return true;
	piece = std::max<std::size_t>(piece, 1);
	// Rounds up without overflowing: 10 bytes in pieces of 4 give 9 / 4 + 1 = 3, the last of 2
	// bytes.
	const std::size_t pieces = (bytes - 1) / piece + 1;
	std::atomic<std::size_t> next{0};
	std::atomic<bool> failed{false};
	const auto run = [&] {
		for (std::size_t p = next++; p < pieces && !failed; p = next++)
			if (!work(p * piece, std::min(piece, bytes - p * piece)))
				failed = true;
	};
	const std::size_t helpers = std::min({std::max<std::size_t>(threads, 1), std::size_t(Threading::ThreadPool::hardwareThreads()), pieces}) - 1;
	std::vector<std::thread> started;
	try
	{
		for (std::size_t i = 0; i < helpers; ++i)
			started.emplace_back(run);
	}
	catch (const std::system_error&)
	{
		// No more threads: the ones started and this one take every piece.
	}
	run();
	// The helpers use this frame's locals by reference, so they must end before it returns.
	for (std::thread& thread : started)
		thread.join();
	return !failed;
}
}
