#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Kestrion::Filesystem
{
class UnfinishedFile;

/// A file-system path. Queries of the disk never throw: a path that cannot be examined is
/// reported as not existing.
class Path
{
public:
	Path() = default;
	Path(std::string text);
	Path(const char* text);
	Path(std::filesystem::path path);

	/// The text of the path with "/" between steps.
	std::string string() const;
	const std::filesystem::path& stdPath() const { return m_path; }
	bool isEmpty() const { return m_path.empty(); }

	/// This path followed by the other one; an absolute right-hand side replaces it.
	Path operator/(const Path& other) const;
	Path& operator/=(const Path& other);

	/// The path without its last step.
	Path parent() const;
	/// The last step ("b.tar.gz" of "a/b.tar.gz").
	std::string filename() const;
	/// The last extension without its dot, letters as written ("gz"); empty when there is none.
	/// A leading dot starts no extension (".hidden" has none).
	std::string extension() const;
	/// The last step without its last extension ("b.tar").
	std::string fullBaseName() const;

	bool exists() const;
	/// An existing directory (a link to one counts).
	bool isDirectory() const;
	/// An existing regular file (a link to one counts).
	bool isFile() const;

	bool operator==(const Path& other) const { return m_path == other.m_path; }
	bool operator!=(const Path& other) const { return m_path != other.m_path; }
	bool operator<(const Path& other) const { return m_path < other.m_path; }

private:
	std::filesystem::path m_path;
};

/// Puts the file's bytes on the disk; false (errno set) when that fails.
bool syncFile(const Path& file);
/// Puts the entries of the folder that holds `path` (a rename into it) on the disk; true also
/// where the file system cannot sync a folder at all (EINVAL, ENOTSUP).
bool syncParentFolder(const Path& path);

/// Creates a new hidden file of a unique name beside `target`, to be written and then renamed over
/// it (the rename stays within one file system), with the mode the umask gives. Never opens a
/// file or a link that is already there, and refuses a target that is a pipe, socket or device.
/// `unfinished` notes the file from before it is made, so that no signal leaves it behind.
/// The descriptor (open for reading and writing) and `created`, or -1 with the reason in `error`.
int createBeside(const Path& target, std::string& created, std::string& error, UnfinishedFile& unfinished);

/// Keeps the file at `target` (a link there itself, not what it names) under a hidden name of its
/// own beside it, `created`, for when another is renamed over the target: a second name (a hard
/// link), or, where the file takes none (a file system without hard links, a file at its limit),
/// the file itself moved there, which leaves the target free. False with the reason in `error`.
bool keepBeside(const Path& target, std::string& created, std::string& error);

/// Gives the new file `replacement`, about to be renamed over `target`, the permission bits of
/// the regular file at `target` (a link there followed), so that replacing an output keeps who
/// may read and write it; without a file there the new one keeps the mode the umask gave it.
/// Only the read, write and execute bits are carried over. False (errno set) when the mode cannot
/// be given.
bool keepModeOfReplaced(const Path& target, int replacementDescriptor);
bool keepModeOfReplaced(const Path& target, const Path& replacement);

/// Opens a regular file for reading and gives its descriptor (the caller closes it) and size.
/// Anything else at the path (a named pipe, a device, a socket, a folder) is refused at once
/// with -1 and the reason in `error`: opening a pipe for reading would wait for a writer.
int openRegularFile(const Path& file, std::uint64_t& size, std::string& error);
/// "/proc/self/fd/<n>": the name by which the process reaches the very file open under the
/// descriptor, whatever is at its path now.
std::string descriptorPath(int descriptor);
/// Positioned reads or writes of all `count` bytes, resumed after interruptions and short
/// transfers. A read that meets the end of the file early fails.
bool transferAll(int descriptor, void* bytes, std::size_t count, std::uint64_t offset, bool writing);
}
