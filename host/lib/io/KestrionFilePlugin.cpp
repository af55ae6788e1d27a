/*
 * Holds the base class's constructor and the default answers for plug-ins without custom settings:
 * nothing to save, and whatever is offered at load accepted.
 */
#include "host/lib/io/KestrionFilePlugin.h"

#include "host/core/Properties.h"

namespace Kestrion
{
KestrionFilePlugin::KestrionFilePlugin(std::vector<std::uint32_t> typeIds, int version)
	: m_typeIds(std::move(typeIds))
	, m_version(version)
{
}

KestrionFilePlugin::~KestrionFilePlugin() = default;

std::unique_ptr<Properties> KestrionFilePlugin::customPropertiesToSave(const Data*) const
{
	return nullptr;
}

bool KestrionFilePlugin::loadCustomProperties(Data*, Properties*)
{
	return true;
}
}
