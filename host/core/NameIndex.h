#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace Kestrion
{
/// Positions in a list of named entries, found by name: an open-addressing table that holds
/// positions and hashes only, the names staying in the caller's list (`nameAt(position)` reads
/// them). A node-based map would allocate and copy every name again and scatter the lookups over
/// the heap, which dominates loading blocks with a million parameters. Positions are below 2^32 − 1.
class NameIndex
{
public:
	static constexpr std::size_t npos = static_cast<std::size_t>(-1);

	NameIndex() = default;
	NameIndex(const NameIndex&) = default;
	NameIndex& operator=(const NameIndex&) = default;
	NameIndex(NameIndex&& other) noexcept
		: m_slots(std::move(other.m_slots))
		, m_count(std::exchange(other.m_count, 0))
	{
	}
	NameIndex& operator=(NameIndex&& other) noexcept
	{
		m_slots = std::move(other.m_slots);
		m_count = std::exchange(other.m_count, 0);
		return *this;
	}

	std::size_t size() const { return m_count; }
	bool empty() const { return m_count == 0; }
	/// Forgets every name but keeps the room.
	void clear()
	{
		std::fill(m_slots.begin(), m_slots.end(), Slot());
		m_count = 0;
	}
	/// Room for `count` names without growing.
	void reserve(std::size_t count)
	{
		if (slotsFor(count) > m_slots.size())
			rehash(slotsFor(count));
	}

	/// Position of `name`, or npos.
	template <typename NameAt>
	std::size_t find(std::string_view name, const NameAt& nameAt) const
	{
		if (m_slots.empty())
			return npos;
		const std::uint32_t hash = hashOf(name);
		for (std::size_t i = hash & mask();; i = (i + 1) & mask())
		{
			const Slot& slot = m_slots[i];
			if (slot.position == kEmpty)
				return npos;
			if (slot.hash == hash && nameAt(slot.position) == name)
				return slot.position;
		}
	}

	/// Position of `name`; when absent, `position` is recorded for it and returned with true.
	template <typename NameAt>
	std::pair<std::size_t, bool> insert(std::string_view name, std::size_t position, const NameAt& nameAt)
	{
		if (slotsFor(m_count + 1) > m_slots.size())
			rehash(slotsFor(m_count + 1));
		const std::uint32_t hash = hashOf(name);
		for (std::size_t i = hash & mask();; i = (i + 1) & mask())
		{
			Slot& slot = m_slots[i];
			if (slot.position == kEmpty)
			{
				slot = Slot{static_cast<std::uint32_t>(position), hash};
				++m_count;
				return {position, true};
			}
			if (slot.hash == hash && nameAt(slot.position) == name)
				return {slot.position, false};
		}
	}

private:
	static constexpr std::uint32_t kEmpty = UINT32_MAX;
	struct Slot
	{
		std::uint32_t position = kEmpty;
		std::uint32_t hash = 0;
	};

	static std::uint32_t hashOf(std::string_view name) { return static_cast<std::uint32_t>(std::hash<std::string_view>()(name)); }
	/// A power of two at least twice the count: probes stay short.
	static std::size_t slotsFor(std::size_t count)
	{
		std::size_t room = 16;
		while (room < 2 * count)
			room *= 2;
		return room;
	}
	std::size_t mask() const { return m_slots.size() - 1; }
	void rehash(std::size_t room);

	std::vector<Slot> m_slots;
	std::size_t m_count = 0;
};
}
