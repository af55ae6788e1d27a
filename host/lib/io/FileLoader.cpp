#include "host/lib/io/FileLoader.h"

#include "host/core/Log.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFileFormat.h"

#include <cstring>
#include <fstream>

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
	char head[sizeof KestrionFileFormat::magic] = {};
	std::ifstream in(m_path.stdPath(), std::ios::binary);
	if (!in.read(head, sizeof head) || std::memcmp(head, KestrionFileFormat::magic, sizeof head) != 0)
	{
		Log::log(Log::Error, kCategory, "Cannot load " + m_path.string() + ": not a native data file");
		return std::nullopt;
	}
	in.close();
	KestrionFile file(m_path.string());
	file.setProgress(m_progress);
	return file.load();
}
}
