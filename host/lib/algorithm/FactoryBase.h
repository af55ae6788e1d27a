#pragma once

#include "host/core/NotCopyable.h"

#include <string>

namespace Kestrion
{
/// Common part of the factories a plug-in hands to the host: a name and whether the factory's
/// entries are kept out of the menus (they can still be created by identifier).
class FactoryBase : public Utils::NotCopyable
{
public:
	explicit FactoryBase(std::string name = {}, bool hidden = false)
		: m_name(std::move(name))
		, m_hidden(hidden)
	{
	}
	virtual ~FactoryBase() = default;

	const std::string& name() const { return m_name; }
	bool hidden() const { return m_hidden; }

private:
	std::string m_name;
	bool m_hidden;
};
}
