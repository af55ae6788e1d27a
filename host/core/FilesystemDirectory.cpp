/*
 * Lists one level of a folder and creates folders through the error-code calls of std::filesystem,
 * so disk failures end in the log and the result. `scan` tests an entry's type before `accept`
 * sees its path, and sorts last.
 */
#include "host/core/FilesystemDirectory.h"

#include "host/core/Log.h"

#include <algorithm>

namespace Kestrion::Filesystem
{
Directory::Directory(Path path)
	: m_path(std::move(path))
{
}

bool Directory::exists() const
{
	return m_path.isDirectory();
}

std::vector<Path> Directory::scan(const Filter& filter, Sort sort) const
{
	namespace fs = std::filesystem;
	std::vector<Path> out;
	std::error_code ec;
	fs::directory_iterator it(m_path.stdPath(), ec);
	const fs::directory_iterator end;
	for (; !ec && it != end; it.increment(ec))
	{
		std::error_code typeEc;
		// Follows links. A failed lookup leaves `type` 0, which no mask matches: that entry is
		// skipped and the listing goes on.
		const auto status = it->status(typeEc);
		int type = 0;
		if (fs::is_regular_file(status))
			type = Files;
		else if (fs::is_directory(status))
			type = Directories;
		if (!(type & filter.types))
			continue;
		Path entry(it->path());
		if (!filter.accept || filter.accept(entry))
			out.push_back(std::move(entry));
	}
	// A failure midway also drops the entries already collected.
	if (ec)
	{
		Log::logf(Log::Error, "Core.Filesystem", "Failed to list directory '{}': {}", m_path.string(), ec.message());
		return {};
	}
	if (sort == Sort::ByName)
		std::sort(out.begin(), out.end(), [](const Path& a, const Path& b) { return a.filename() < b.filename(); });
	return out;
}

std::vector<Path> Directory::scan() const
{
	return scan(Filter(), Sort::ByName);
}

bool createDirectories(const Path& path)
{
	std::error_code ec;
	std::filesystem::create_directories(path.stdPath(), ec);
	// The folder's presence decides, not `ec`, which may be clear when a file holds the name.
	if (path.isDirectory())
		return true;
	Log::logf(Log::Error, "Core.Filesystem", "Failed to create directory '{}': {}", path.string(),
			  ec ? ec.message() : std::string("a file of that name exists"));
	return false;
}
}
