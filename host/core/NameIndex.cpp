#include "host/core/NameIndex.h"

#include "host/core/AllocationPolicy.h"

namespace Kestrion
{
void NameIndex::rehash(std::size_t room)
{
	// The stored hashes place every entry again without reading a name.
	std::vector<Slot> old;
	AllocationPolicy::resizeFresh(old, room);
	old.swap(m_slots);
	for (const Slot& slot : old)
	{
		if (slot.position == kEmpty)
			continue;
		std::size_t i = slot.hash & mask();
		while (m_slots[i].position != kEmpty)
			i = (i + 1) & mask();
		m_slots[i] = slot;
	}
}
}
