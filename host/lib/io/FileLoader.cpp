#include "host/lib/io/FileLoader.h"

#include "host/core/FilesystemPath.h"
#include "host/core/Log.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFileFormat.h"

#include <unistd.h>

#include <cstring>

namespace Kestrion::IO
{
namespace
{
const char* const kCategory = "IO.FileLoader";
}

FileLoader::FileLoader(Filesystem::Path path)
	: m_path(std::move(path))
{
}

std::optional<OwningDataList> FileLoader::load()
{
	if (!m_path.isFile())
	{
		Log::log(Log::Error, kCategory, "Cannot load " + m_path.string() + ": no such file");
		return std::nullopt;
	}
	// Opened as a regular file, whatever was there when it was looked at: a pipe put in its place
	// meanwhile would make the read wait for a writer.
	std::uint64_t size = 0;
	std::string error;
	const int descriptor = Filesystem::openRegularFile(m_path, size, error);
	if (descriptor < 0)
	{
		Log::log(Log::Error, kCategory, "Cannot load " + m_path.string() + ": " + error);
		return std::nullopt;
	}
	char head[sizeof KestrionFileFormat::magic] = {};
	const bool native = ::pread(descriptor, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
		std::memcmp(head, KestrionFileFormat::magic, sizeof head) == 0;
	::close(descriptor);
	if (!native)
	{
		Log::log(Log::Error, kCategory, "Cannot load " + m_path.string() + ": not a native data file");
		return std::nullopt;
	}
	KestrionFile file(m_path.string());
	file.setProgress(m_progress);
	return file.load();
}
}
