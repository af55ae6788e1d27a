#include "host/core/FilesystemPath.h"

#include "host/core/UnfinishedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>

namespace Kestrion::Filesystem
{
Path::Path(std::string text)
	: m_path(std::move(text))
{
}

Path::Path(const char* text)
	: m_path(text ? text : "")
{
}

Path::Path(std::filesystem::path path)
	: m_path(std::move(path))
{
}

std::string Path::string() const
{
	return m_path.generic_string();
}

Path Path::operator/(const Path& other) const
{
	return Path(m_path / other.m_path);
}

Path& Path::operator/=(const Path& other)
{
	m_path /= other.m_path;
	return *this;
}

Path Path::parent() const
{
	return Path(m_path.parent_path());
}

std::string Path::filename() const
{
	return m_path.filename().string();
}

std::string Path::extension() const
{
	const std::string ext = m_path.extension().string();
	return ext.empty() ? ext : ext.substr(1);
}

std::string Path::fullBaseName() const
{
	return m_path.stem().string();
}

bool Path::exists() const
{
	std::error_code ec;
	return std::filesystem::exists(m_path, ec);
}

bool Path::isDirectory() const
{
	std::error_code ec;
	return std::filesystem::is_directory(m_path, ec);
}

bool Path::isFile() const
{
	std::error_code ec;
	return std::filesystem::is_regular_file(m_path, ec);
}

namespace
{
/// `unsupportedSyncIsDone`: an fsync the file system refuses as not done there (EINVAL, ENOTSUP)
/// counts as done, the opening of the path still has to succeed.
bool syncOpened(const char* path, int flags, bool unsupportedSyncIsDone = false)
{
	const int descriptor = ::open(path, flags | O_CLOEXEC);
	if (descriptor < 0)
		return false;
	const bool synced = ::fsync(descriptor) == 0 || (unsupportedSyncIsDone && (errno == EINVAL || errno == ENOTSUP));
	const int error = errno;
	::close(descriptor);
	errno = error;
	return synced;
}
}

bool syncFile(const Path& file)
{
	return syncOpened(file.stdPath().c_str(), O_RDONLY);
}

bool syncParentFolder(const Path& path)
{
	const std::filesystem::path parent = path.stdPath().parent_path();
	// Some file systems (network and user-space mounts) cannot sync a folder at all and say so:
	// their renames are as durable as they get. Any other failure, a real I/O error, still fails.
	return syncOpened(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY, true);
}

namespace
{
/// Makes something under a new hidden name of its own beside `target` with `make`, which gives
/// -1 with errno set when it cannot (EEXIST: the name is taken, another is tried). What `make`
/// gave and `created`, or -1 with the reason in `error`.
template <typename Make>
int makeBeside(const Path& target, std::string& created, std::string& error, const char* ending, Make make)
{
	static std::atomic<unsigned> counter{0};
	std::random_device random;
	const std::filesystem::path folder = target.stdPath().parent_path();
	for (int attempt = 0; attempt < 100; ++attempt)
	{
		// The target's name in part only: what is added would take the longest names a file system
		// allows (255 bytes) past them.
		const std::string name = "." + target.filename().substr(0, 200) + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) +
			"." + std::to_string(random() % 100000) + ending;
		const std::string candidate = (folder / name).string();
		const int made = make(candidate);
		if (made >= 0)
		{
			created = candidate;
			return made;
		}
		if (errno != EEXIST)
		{
			error = std::strerror(errno);
			return -1;
		}
	}
	error = "no unique temporary name beside the target";
	return -1;
}
}

int createBeside(const Path& target, std::string& created, std::string& error, UnfinishedFile& unfinished)
{
	// The rename would replace a pipe, socket or device (for the superuser, /dev/null itself) by
	// a regular file. A link is replaced, never followed.
	struct stat status = {};
	if (::lstat(target.stdPath().c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode) && !S_ISDIR(status.st_mode))
	{
		error = "it is not a regular file";
		return -1;
	}
	const int descriptor = makeBeside(target, created, error, ".tmp", [&](const std::string& candidate) {
		unfinished.note(candidate);
		// 0666, so that the user's umask gives the file its usual mode. Readable too: a writer may
		// read back what it wrote (the checksum of a block that went to the file in pieces).
		return ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
	});
	if (descriptor < 0)
		unfinished.forget();
	return descriptor;
}

bool keepBeside(const Path& target, std::string& created, std::string& error)
{
	const char* const path = target.stdPath().c_str();
	if (makeBeside(target, created, error, ".old", [&](const std::string& candidate) { return ::link(path, candidate.c_str()); }) >= 0)
		return true;
	// No second name to be had: the file itself moves aside, onto no file that is there.
	return makeBeside(target, created, error, ".old", [&](const std::string& candidate) {
		if (::renameat2(AT_FDCWD, path, AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
			return 0;
		if (errno != EINVAL)
			return -1;
		// A file system that cannot be told not to replace: the name is looked at first.
		struct stat status = {};
		if (::lstat(candidate.c_str(), &status) == 0)
		{
			errno = EEXIST;
			return -1;
		}
		return ::rename(path, candidate.c_str());
	}) >= 0;
}

namespace
{
/// The permission bits a replacement of `target` takes; none when no regular file is there.
std::optional<mode_t> replacedMode(const Path& target)
{
	struct stat status = {};
	if (::stat(target.stdPath().c_str(), &status) != 0 || !S_ISREG(status.st_mode))
		return std::nullopt;
	return status.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
}
}

bool keepModeOfReplaced(const Path& target, int replacementDescriptor)
{
	const std::optional<mode_t> mode = replacedMode(target);
	return !mode || ::fchmod(replacementDescriptor, *mode) == 0;
}

bool keepModeOfReplaced(const Path& target, const Path& replacement)
{
	const std::optional<mode_t> mode = replacedMode(target);
	return !mode || ::chmod(replacement.stdPath().c_str(), *mode) == 0;
}

int openRegularFile(const Path& file, std::uint64_t& size, std::string& error)
{
	// Without O_NONBLOCK, open() of a pipe would wait for a writer; the flag means nothing for a
	// regular file, and is cleared again for the reads.
	const int descriptor = ::open(file.stdPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (descriptor < 0)
	{
		error = std::strerror(errno);
		return -1;
	}
	struct stat status = {};
	if (::fstat(descriptor, &status) != 0)
		error = std::strerror(errno);
	else if (S_ISDIR(status.st_mode))
		error = "it is a folder";
	else if (!S_ISREG(status.st_mode))
		error = "it is not a regular file";
	else if (const int flags = ::fcntl(descriptor, F_GETFL); flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
		error = std::strerror(errno);
	else
	{
		size = static_cast<std::uint64_t>(status.st_size);
		return descriptor;
	}
	::close(descriptor);
	return -1;
}

std::string descriptorPath(int descriptor)
{
	return "/proc/self/fd/" + std::to_string(descriptor);
}

bool transferAll(int descriptor, void* bytes, std::size_t count, std::uint64_t offset, bool writing)
{
	auto* cursor = static_cast<unsigned char*>(bytes);
	while (count > 0)
	{
		const ssize_t done = writing ? ::pwrite(descriptor, cursor, count, static_cast<off_t>(offset))
									 : ::pread(descriptor, cursor, count, static_cast<off_t>(offset));
		if (done < 0 && errno == EINTR)
			continue;
		if (done <= 0)
			return false;
		cursor += done;
		offset += static_cast<std::uint64_t>(done);
		count -= static_cast<std::size_t>(done);
	}
	return true;
}
}
