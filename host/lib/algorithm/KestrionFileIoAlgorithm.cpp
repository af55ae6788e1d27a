/*
 * Connects the file algorithm base to `KestrionFile`, which does the actual loading and saving.
 * The constructor chosen fixes the direction: with a data list the object writes, without one it
 * reads.
 */
#include "host/lib/algorithm/KestrionFileIoAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/PortableFilename.h"
#include "host/lib/io/KestrionFile.h"

namespace Kestrion
{
KestrionFileIoAlgorithm::KestrionFileIoAlgorithm(const DataList& data)
	: FileIoAlgorithm(IoMode::Write)
	, m_data(data)
{
	// Drops a deleted object from the list, so that `m_data` keeps no dangling pointer for
	// `suggestedSaveFileName` to follow.
	for (const Data* object : m_data)
		watchDataToWrite(*object, [this](const Data* deleted) { m_data.remove(deleted); });
}

KestrionFileIoAlgorithm::KestrionFileIoAlgorithm()
	: FileIoAlgorithm(IoMode::Read)
{
}

// Accepts any list, and a null `out` just asks whether it would. The caller owns the algorithm
// created.
bool KestrionFileIoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
{
	if (out)
		*out = data.empty() ? new KestrionFileIoAlgorithm() : new KestrionFileIoAlgorithm(data);
	return true;
}

std::vector<std::string> KestrionFileIoAlgorithm::supportedFileExtensions() const
{
	return {"kvx"};
}

std::string KestrionFileIoAlgorithm::suggestedSaveFileName() const
{
	const Data* first = m_data.getFirst();
	return first ? Filesystem::makePortableFilename(first->name() + ".kvx", '_') : std::string();
}

bool KestrionFileIoAlgorithm::readFile(const std::string& path, OwningDataList& output)
{
	KestrionFile file(path);
	file.setProgress(progress());
	std::optional<OwningDataList> loaded = file.load();
	if (!loaded)
		return false;
	// The file leaves an empty slot, and a warning, for a block type no loaded module knows: the
	// rest would not be what the file holds.
	const std::size_t slots = loaded->size();
	// The slots are counted before this call because it takes the objects out of the list. With 5
	// slots and 4 objects returned, 1 is unread and the read fails; `output` is filled after that
	// check, so it gets no partial content.
	std::vector<std::unique_ptr<Data>> objects = loaded->extractAll();
	if (const std::size_t unread = slots - objects.size(); unread > 0)
	{
		Log::logf(Log::Error, "Lib.KestrionFileIoAlgorithm", "Failed to read {}: it holds {} data object{} that no loaded module reads", path,
			unread, unread == 1 ? "" : "s");
		return false;
	}
	for (std::unique_ptr<Data>& object : objects)
		output.add(std::move(object));
	return true;
}

bool KestrionFileIoAlgorithm::writeFile(const std::string& path)
{
	KestrionFile file(path);
	file.setProgress(progress());
	return file.save(m_data);
}
}
