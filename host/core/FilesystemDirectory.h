#pragma once

#include "host/core/FilesystemPath.h"

#include <functional>
#include <vector>

namespace Kestrion::Filesystem
{
/// A directory on disk, listed on demand.
class Directory
{
public:
	enum EntryType : int
	{
		Files = 1,        ///< regular files (and links to them)
		Directories = 2,  ///< directories (and links to them)
		AllEntries = Files | Directories
	};

	/// Which entries `scan` keeps: by type, then by an optional test of the full path.
	struct Filter
	{
		int types = AllEntries;
		std::function<bool(const Path&)> accept;
	};

	enum class Sort : int
	{
		Unsorted = 0,  ///< the order the system lists them in
		ByName = 1     ///< byte-wise by file name
	};

	Directory() = default;
	explicit Directory(Path path);
	virtual ~Directory() = default;

	const Path& path() const { return m_path; }
	/// True when the path names an existing directory.
	bool exists() const;

	/// The entries directly inside the directory that pass the filter, as full paths. Entries of
	/// other kinds (sockets, broken links, ...) never pass. A directory that cannot be listed
	/// gives an empty list and an error in the log.
	std::vector<Path> scan(const Filter& filter, Sort sort = Sort::ByName) const;
	/// Every file and directory, by name.
	std::vector<Path> scan() const;

protected:
	Path m_path;
};

/// Creates the directory and its missing parents; true when it exists afterwards. Logs failures.
bool createDirectories(const Path& path);
}
