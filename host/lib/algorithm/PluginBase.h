#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kestrion
{
/// What the host sees of every plug-in object: who made it, what it is for, which plug-ins it
/// needs, and its one-time initialisation.
class PluginBase
{
public:
	// The virtuals below keep this slot order.
	virtual ~PluginBase() = default;
	virtual std::string vendorName() const = 0;
	virtual std::string description() const = 0;
	/// Identifiers of the plug-ins that must be loaded before this one; none by default.
	virtual std::vector<std::string> dependencies() const { return {}; }
	/// Registers what the plug-in offers with the host; called once, 0 on success.
	virtual std::int32_t init() = 0;
};
}
