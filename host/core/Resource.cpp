/*
 * Keeps one process-wide list of repository pointers with their names and searches it linearly for
 * each lookup. Adding, removing and looking up all take the same recursive mutex. Lookups hold it
 * through the call into the repository, so a removal on another thread waits until a running read
 * has ended.
 */
#include "host/core/Resource.h"

#include "host/core/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion::Resource
{
namespace
{
struct Registry
{
	// Recursive: a repository may forward a read to another one through `query`.
	std::recursive_mutex mutex;
	// Names are kept from registration time so that lookups never call into a repository that
	// another thread is destroying.
	std::vector<std::pair<Repository*, std::string>> repositories;
};

Registry& registry()
{
	// Never destroyed: repositories held by static objects of other libraries unregister at exit.
	static Registry* r = new Registry;
	return *r;
}

// The caller must hold the registry's mutex, and keep it for as long as it uses the returned
// pointer.
Repository* findLocked(Registry& r, std::string_view name)
{
	for (const auto& [repository, repositoryName] : r.repositories)
		if (repositoryName == name)
			return repository;
	return nullptr;
}
}

Repository::~Repository()
{
	// Removal goes by address, since the derived name() can no longer be called from this
	// destructor.
	removeRepository(this);
}

bool addRepository(Repository* repository)
{
	if (!repository)
	{
		Log::log(Log::Error, "Core.Resource", "Failed to add a resource repository: null pointer");
		return false;
	}
	const std::string name = repository->name();
	if (name.empty() || name.find('/') != std::string::npos)
	{
		Log::log(Log::Error, "Core.Resource", "Failed to add the resource repository '" + name + "': the name must be non-empty and without '/'");
		return false;
	}
	auto& r = registry();
	std::lock_guard<std::recursive_mutex> lock(r.mutex);
	// This test must precede the name check: a repository added twice would otherwise collide with
	// its own name and fail.
	for (const auto& entry : r.repositories)
		if (entry.first == repository)
			return true;
	if (findLocked(r, name))
	{
		Log::log(Log::Error, "Core.Resource", "Failed to add the resource repository '" + name + "': a repository of that name is already registered");
		return false;
	}
	r.repositories.emplace_back(repository, name);
	return true;
}

void removeRepository(const Repository* repository)
{
	auto& r = registry();
	std::lock_guard<std::recursive_mutex> lock(r.mutex);
	// At most one entry matches, because adding refuses duplicates; an unregistered pointer leaves
	// the list as it is.
	r.repositories.erase(std::remove_if(r.repositories.begin(), r.repositories.end(), [repository](const auto& entry) { return entry.first == repository; }),
						 r.repositories.end());
}

std::optional<ByteBuffer> query(std::string_view repository, std::string_view resource)
{
	auto& r = registry();
	std::lock_guard<std::recursive_mutex> lock(r.mutex);
	const Repository* found = findLocked(r, repository);
	if (!found)
		return std::nullopt;
	return found->read(resource);
}

std::optional<ByteBuffer> query(std::string_view path)
{
	const std::size_t slash = path.find('/');
	if (slash == std::string_view::npos)
		return std::nullopt;
	// "a/b/c" asks repository "a" for "b/c". "/x" asks for an empty name, which cannot be
	// registered, so the result is empty.
	return query(path.substr(0, slash), path.substr(slash + 1));
}

bool contains(std::string_view repository, std::string_view resource)
{
	auto& r = registry();
	std::lock_guard<std::recursive_mutex> lock(r.mutex);
	const Repository* found = findLocked(r, repository);
	return found && found->contains(resource);
}
}
