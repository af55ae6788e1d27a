#include "host/core/ThreadPlacement.h"

#include <algorithm>
#include <chrono>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace Kestrion::Threading
{
namespace
{
int currentCore()
{
#ifdef __linux__
	return sched_getcpu();
#else
	return -1;
#endif
}

std::uint64_t now()
{
	return static_cast<std::uint64_t>(
		std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::uint64_t entry(int core, std::uint64_t time)
{
	return time << 16 | static_cast<std::uint16_t>(core + 1);
}

}

int ThreadPlacement::coreOf(std::uint64_t entry, std::uint64_t time) const
{
	// An older record tells nothing of where that thread runs now.
	const int core = static_cast<int>(entry & 0xffffu) - 1;
	return core >= 0 && time - (entry >> 16) < m_fresh ? core : -1;
}

ThreadPlacement::ThreadPlacement(unsigned slots, std::chrono::microseconds fresh)
	: m_slots(slots)
	, m_fresh(static_cast<std::uint64_t>(std::max<std::int64_t>(fresh.count(), 0)))
	, m_entries(std::make_unique<std::atomic<std::uint64_t>[]>(slots))
{
	for (unsigned s = 0; s < slots; ++s)
		m_entries[s] = 0;
}

void ThreadPlacement::record(unsigned slot)
{
	if (slot < m_slots)
		m_entries[slot].store(entry(currentCore(), now()), std::memory_order_relaxed);
}

void ThreadPlacement::leave(unsigned slot)
{
	if (slot < m_slots)
		m_entries[slot].store(0, std::memory_order_relaxed);
}

int ThreadPlacement::core(unsigned slot) const
{
	return slot < m_slots ? coreOf(m_entries[slot].load(std::memory_order_relaxed), now()) : -1;
}

bool ThreadPlacement::settle(unsigned slot)
{
	if (slot >= m_slots)
		return false;
	const int here = currentCore();
	const std::uint64_t time = now();
	m_entries[slot].store(entry(here, time), std::memory_order_relaxed);
	if (here < 0 || slot + 1 == m_slots)
		return false;
	// Of two threads on one core, the one of the higher slot moves, so that they do not both move
	// (and perhaps to the same core); the last slot's thread is never moved.
	bool shared = false;
	for (unsigned s = 0; s < m_slots && !shared; ++s)
		shared = s != slot && (s < slot || s + 1 == m_slots) && coreOf(m_entries[s].load(std::memory_order_relaxed), time) == here;
	if (!shared)
		return false;
#ifdef __linux__
	cpu_set_t allowed;
	CPU_ZERO(&allowed);
	if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
		return false;
	std::vector<bool> taken(CPU_SETSIZE, false);
	for (unsigned s = 0; s < m_slots; ++s)
		if (const int c = coreOf(m_entries[s].load(std::memory_order_relaxed), time); c >= 0 && c < CPU_SETSIZE)
			taken[static_cast<size_t>(c)] = true;
	// Threads that move at once look for a free core from different starts.
	for (int k = 0; k < CPU_SETSIZE; ++k)
	{
		const int c = static_cast<int>((static_cast<unsigned>(k) + slot) % CPU_SETSIZE);
		if (taken[static_cast<size_t>(c)] || !CPU_ISSET(c, &allowed))
			continue;
		cpu_set_t one;
		CPU_ZERO(&one);
		CPU_SET(c, &one);
		// Pinned for the move only: the scheduler may place the thread anywhere again later.
		if (sched_setaffinity(0, sizeof one, &one) != 0)
			return false;
		sched_setaffinity(0, sizeof allowed, &allowed);
		m_entries[slot].store(entry(c, now()), std::memory_order_relaxed);
		return true;
	}
#endif
	return false;
}
}
