#include "host/lib/algorithm/CheckedLibrary.h"

#include "host/core/FilesystemPath.h"
#include "host/lib/algorithm/SharedObjectCheck.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Kestrion
{
namespace
{
using FileIdentity = std::pair<dev_t, ino_t>;

std::optional<FileIdentity> identityOf(int descriptor)
{
	struct stat status = {};
	if (::fstat(descriptor, &status) != 0)
		return std::nullopt;
	return FileIdentity(status.st_dev, status.st_ino);
}

/// The dynamic loader knows a library by every name it was opened under, and finds it again by
/// any of them without looking at the file. A library that stays loaded after it is closed (one
/// the loader may not unload, or one held elsewhere) keeps its "/proc/self/fd/<n>" names: their
/// descriptors stay open here, so that no other file gets the number and is taken for it, and a
/// later opening of the same file goes through one of them instead of adding a name.
struct KeptDescriptors
{
	std::mutex mutex;
	std::vector<std::pair<FileIdentity, int>> kept;
};

KeptDescriptors& keptDescriptors()
{
	// Never destroyed: the names stay with the loader for the life of the process.
	static auto* const descriptors = new KeptDescriptors();
	return *descriptors;
}

/// Closes the descriptor of a closed library, or keeps it while the loader still holds the
/// library under its name. Asking adds the name when the library is loaded: it is kept then.
void closeUnlessStillLoaded(int descriptor)
{
	void* still = dlopen(Filesystem::descriptorPath(descriptor).c_str(), RTLD_LAZY | RTLD_NOLOAD);
	if (!still)
	{
		::close(descriptor);
		return;
	}
	dlclose(still);
	const std::optional<FileIdentity> identity = identityOf(descriptor);
	KeptDescriptors& descriptors = keptDescriptors();
	std::lock_guard<std::mutex> lock(descriptors.mutex);
	descriptors.kept.emplace_back(identity.value_or(FileIdentity()), descriptor);
}

std::string withPath(std::string text, const std::string& name, const std::string& path)
{
	for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + path.size()))
		text.replace(at, name.size(), path);
	return text;
}
}

CheckedLibrary CheckedLibrary::open(const std::string& path, int flags, std::string& error)
{
	// Opened as a regular file only: a pipe at the path would make a plain open wait for a writer.
	std::uint64_t size = 0;
	const int descriptor = Filesystem::openRegularFile(Filesystem::Path(path), size, error);
	if (descriptor < 0)
		return {};
	if (std::optional<std::string> defect = SharedObjectCheck::openedFileDefect(descriptor, size))
	{
		error = std::move(*defect);
		::close(descriptor);
		return {};
	}
	CheckedLibrary library{nullptr, descriptor, false};
	if (const std::optional<FileIdentity> identity = identityOf(descriptor))
	{
		KeptDescriptors& kept = keptDescriptors();
		std::lock_guard<std::mutex> lock(kept.mutex);
		const auto found = std::find_if(kept.kept.begin(), kept.kept.end(), [&](const auto& entry) { return entry.first == *identity; });
		if (found != kept.kept.end())
		{
			// The same file, which the loader may still hold under that name.
			::close(descriptor);
			library = {nullptr, found->second, true};
		}
	}
	const std::string name = Filesystem::descriptorPath(library.descriptor);
	dlerror();
	library.handle = dlopen(name.c_str(), flags);
	if (!library.handle)
	{
		const char* text = dlerror();
		error = withPath(text ? text : "unknown error", name, path);
		if (!library.kept)
			::close(library.descriptor);
		return {};
	}
	return library;
}

bool CheckedLibrary::close(std::string& error)
{
	if (!handle)
		return true;
	dlerror();
	const bool closed = dlclose(handle) == 0;
	if (!closed)
	{
		const char* text = dlerror();
		error = text ? text : "unknown error";
	}
	handle = nullptr;
	if (!kept)
		closeUnlessStillLoaded(descriptor);
	descriptor = -1;
	kept = false;
	return closed;
}
}
