#include "host/lib/algorithm/FileIoAlgorithm.h"

#include "host/core/FilesystemPath.h"
#include "host/core/Log.h"
#include "host/core/LoggedErrors.h"

namespace Kestrion
{
FileIoAlgorithm::FileIoAlgorithm(IoMode mode)
	: IoAlgorithm(mode, FileLocations)
{
}

void FileIoAlgorithm::compute()
{
	setStatus(Failed);
	m_output = OwningDataList();
	const Filesystem::Path path(location());
	const bool reading = ioMode() == IoMode::Read;
	const char* const category = "Lib.FileIoAlgorithm";
	if (location().empty())
	{
		Log::log(Log::Error, category, reading ? "Failed to read: no location given" : "Failed to write: no location given");
		return;
	}
	if (path.isDirectory())
	{
		Log::log(Log::Error, category, std::string(reading ? "Failed to read " : "Failed to write ") + location() + ": it is a folder, not a file");
		return;
	}
	if (reading && !path.isFile())
	{
		// A pipe or a device is there: the reason is not that nothing is.
		Log::log(Log::Error, category, "Failed to read " + location() + (path.exists() ? ": it is not a regular file" : ": no such file"));
		return;
	}
	if (!reading && m_dataToWriteDeleted)
	{
		Log::log(Log::Error, category, "Failed to write " + location() + ": data to write was deleted");
		return;
	}
	// A reader or writer that logs what it skipped and goes on did not do what was asked: the
	// first error is the reason the run fails with.
	LoggedErrors errors;
	OwningDataList output;
	const bool done = reading ? readFile(location(), output) : writeFile(location());
	const std::string skipped = errors.stop();
	if (!done)
		return;
	if (!skipped.empty())
	{
		Log::log(Log::Error, category, std::string(reading ? "Failed to read " : "Failed to write ") + location() + ": " + skipped);
		return;
	}
	m_output = std::move(output);
	setStatus(Success);
}

void FileIoAlgorithm::watchDataToWrite(const Data& data, std::function<void(const Data*)> forget)
{
	data.signalDeleted.connect(this, [this, forget = std::move(forget)](const Data* deleted) {
		m_dataToWriteDeleted = true;
		forget(deleted);
	});
}

OwningDataList FileIoAlgorithm::takeOutput()
{
	return std::move(m_output);
}
}
