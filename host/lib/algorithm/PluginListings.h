#pragma once

#include <functional>
#include <string>
#include <vector>

/// Named lists that plug-ins publish so that the host application can show what they hold
/// beyond the host's own registries (e.g. the identifiers of a plug-in's internal factory).
/// A lister must not outlive the code it lives in: the plug-in loader withdraws the listings a
/// plug-in published before it closes the library. Thread-safe.
namespace Kestrion::PluginListings
{
using Lister = std::function<std::vector<std::string>()>;

/// Publishes the lister under the name; an empty name or lister is ignored, and a name already
/// published keeps its lister (an error is logged).
void publish(const std::string& name, Lister lister);
/// Takes the listing away; nothing when it is not published.
void withdraw(const std::string& name);
/// Names of the published listings, ascending.
std::vector<std::string> names();
/// The current entries of the listing; empty when it is not published.
std::vector<std::string> entries(const std::string& name);
}
