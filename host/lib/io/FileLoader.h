#pragma once

#include "host/core/FilesystemPath.h"
#include "host/lib/data/OwningDataList.h"

#include <optional>

namespace Kestrion
{
class Progress;
}

namespace Kestrion::IO
{
/// Loads the data objects of a file for code that only wants what a file holds: the objects of a
/// native data file (".kvx"), recognised by its content whatever its name.
class FileLoader
{
public:
	explicit FileLoader(Filesystem::Path path);

	/// Receives the reader's progress; may be null.
	void setProgress(Progress* progress) { m_progress = progress; }

	/// The file's objects in their order; empty, with the reason logged (category "IO.FileLoader"
	/// or the reader's), when the file is missing, not a native data file or damaged.
	std::optional<OwningDataList> load();

	const Filesystem::Path& path() const { return m_path; }

private:
	Filesystem::Path m_path;
	Progress* m_progress = nullptr;
};
}
