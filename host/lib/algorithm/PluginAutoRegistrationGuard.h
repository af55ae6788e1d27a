#pragma once

#include <string>
#include <vector>

namespace Kestrion
{
/// One static object of this class lives in every plug-in library: built while the library
/// loads, destroyed when it unloads. It lets the host tell which plug-in libraries are mapped,
/// whether the host's loader opened them or the program was linked with them.
class PluginAutoRegistrationGuard
{
public:
	using IdCallback = const char* (*)();

	/// Records the identifier the callback returns (empty for a null callback or text).
	explicit PluginAutoRegistrationGuard(IdCallback callback);
	~PluginAutoRegistrationGuard();
	PluginAutoRegistrationGuard(const PluginAutoRegistrationGuard&) = delete;
	PluginAutoRegistrationGuard& operator=(const PluginAutoRegistrationGuard&) = delete;

	/// Identifiers of the plug-in libraries whose guards are alive, in load order.
	static std::vector<std::string> loadedPluginIds();

private:
	std::string m_id;
};
}
