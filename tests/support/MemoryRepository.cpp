/*
 * Keeps named byte buffers in a map and answers lookups from it, with no locking of its own.
 */
#include "tests/support/MemoryRepository.h"

namespace Kestrion::Resource
{
MemoryRepository::MemoryRepository(std::string name)
	: m_name(std::move(name))
{
}

void MemoryRepository::add(std::string resource, ByteBuffer bytes)
{
	m_resources[std::move(resource)] = std::move(bytes);
}

bool MemoryRepository::contains(std::string_view resource) const
{
	// The map's transparent comparator (std::less<>) finds a string_view without building a
	// std::string.
	return m_resources.find(resource) != m_resources.end();
}

std::optional<ByteBuffer> MemoryRepository::read(std::string_view resource) const
{
	auto it = m_resources.find(resource);
	if (it == m_resources.end())
		return std::nullopt;
	return it->second;
}
}
