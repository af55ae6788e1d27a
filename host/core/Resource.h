#pragma once

#include "host/core/ByteBuffer.h"
#include "host/core/ResourceRepository.h"

#include <optional>
#include <string_view>

/// The process-wide registry of resource repositories. It does not own them. Thread-safe.
namespace Kestrion::Resource
{
/// Registers a repository under its name. Adding the same repository again does nothing and
/// succeeds. Fails with an error in the log for null, for a name that is empty or contains "/",
/// and for a name that another registered repository already has.
bool addRepository(Repository* repository);

/// Takes the repository out of the registry; nothing happens when it is not registered.
void removeRepository(const Repository* repository);

/// The bytes of a resource; empty when no registered repository of that name holds it.
/// Reports nothing: callers know what the resource is for and say so.
std::optional<ByteBuffer> query(std::string_view repository, std::string_view resource);

/// Same, from a path "<repository>/<resource>" split at its first "/" (the resource name may
/// contain further "/"). A path without "/" names no resource.
std::optional<ByteBuffer> query(std::string_view path);

/// True when a registered repository of that name holds the resource.
bool contains(std::string_view repository, std::string_view resource);
}
