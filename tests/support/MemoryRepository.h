#pragma once

#include "host/core/ResourceRepository.h"

#include <map>

namespace Kestrion::Resource
{
/// A repository of plain bytes held in memory, filled before it is registered.
class MemoryRepository : public Repository
{
public:
	explicit MemoryRepository(std::string name);

	/// Adds or replaces a resource. Not synchronised with reads: fill before registering.
	void add(std::string resource, ByteBuffer bytes);

	std::string name() const override { return m_name; }
	bool contains(std::string_view resource) const override;
	std::optional<ByteBuffer> read(std::string_view resource) const override;

private:
	std::string m_name;
	std::map<std::string, ByteBuffer, std::less<>> m_resources;
};
}
