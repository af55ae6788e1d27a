#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace Kestrion::Threading
{
/// The cores the threads of a pool run on. Threads woken together can land on one core (the
/// scheduler places each before the last has started running), and threads that watch for work
/// instead of sleeping then stay there, taking turns, for many milliseconds. Each thread records
/// its core and the time in a slot of its own as it starts to work; one that finds a thread of a
/// lower slot, or of the last slot, recorded on its core a moment ago moves to a core none has been
/// recorded on lately. Where threads cannot be placed, nothing moves.
class ThreadPlacement
{
public:
	/// A record counts for `fresh` after it was made: about a scheduler's time slice, the longest
	/// a thread waits behind another on its core.
	explicit ThreadPlacement(unsigned slots, std::chrono::microseconds fresh = std::chrono::microseconds(4000));

	/// Records the calling thread's core in `slot`, without moving it.
	void record(unsigned slot);
	/// Records the calling thread's core in `slot`; when a lower slot or the last one holds that
	/// core from a moment ago, moves the thread to a core that none holds, if there is one it may
	/// run on. True when it moved.
	bool settle(unsigned slot);
	/// The thread of `slot` sleeps: its core no longer counts.
	void leave(unsigned slot);
	/// The core recorded in `slot` a moment ago, −1 for none.
	int core(unsigned slot) const;

private:
	/// The core of `entry` if it is fresh at `time`, else −1.
	int coreOf(std::uint64_t entry, std::uint64_t time) const;

	unsigned m_slots;
	std::uint64_t m_fresh;
	/// Per slot: the time of the record in microseconds in the high 48 bits, the core + 1 in the
	/// low 16 (0: none).
	std::unique_ptr<std::atomic<std::uint64_t>[]> m_entries;
};
}
