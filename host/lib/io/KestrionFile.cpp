/*
 * Saves and loads native data files through a buffer, a path or a stream, and keeps the
 * process-wide registry of block plug-ins. The constructor fixes the mode; save and load choose a
 * sink or source to match and leave the format itself to KestrionFileWriter and
 * KestrionFileReader. For a buffer or a path, the new content is put in place only after the whole
 * write has succeeded. A stream that belongs to an enclosing block is recognised by its stream
 * buffer, and the nested file is then written or read in place. The registry has a mutex, a
 * KestrionFile object has none.
 */
#include "host/lib/io/KestrionFile.h"

#include "host/core/Log.h"
#include "host/core/LoggedErrors.h"
#include "host/core/Properties.h"
#include "host/lib/io/KestrionFileBytes.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "host/lib/io/KestrionFilePlugin.h"
#include "host/lib/io/KestrionFileReader.h"
#include "host/lib/io/KestrionFileStreams.h"
#include "host/lib/io/KestrionFileWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <istream>
#include <iterator>
#include <mutex>
#include <new>
#include <ostream>

namespace Kestrion
{
namespace
{
const char* const kCategory = "Lib.KestrionFile";

/// Nested files are read recursively; a hostile file must not nest them without end.
constexpr int kMaxNesting = 32;
// Counted per thread, so loads running side by side on different threads do not add up.
thread_local int t_nesting = 0;

struct Plugins
{
	std::mutex mutex;
	std::vector<std::unique_ptr<KestrionFilePlugin>> items;
};

// Made on the first call, so it exists however early a plug-in is added, even during static
// initialisation.
Plugins& pluginRegistry()
{
	static Plugins instance;
	return instance;
}

bool validCompression(int value)
{
	// The low four bits may hold 0 to 9, and 64 may be added to them. 6 and 70 pass, 10 fails the
	// last test and 16 fails the mask.
	return value >= 0 && (value & ~(15 | 64)) == 0 && (value & 15) <= 9;
}

class NestingGuard
{
public:
	NestingGuard() { ++t_nesting; }
	~NestingGuard() { --t_nesting; }
	NestingGuard(const NestingGuard&) = delete;
	NestingGuard& operator=(const NestingGuard&) = delete;
	// The guard has already counted its own file, so 32 files inside one another load and the 33rd
	// is refused.
	bool tooDeep() const { return t_nesting > kMaxNesting; }
};
}

KestrionFile::KestrionFile(std::vector<char>& buffer)
	: m_mode(Mode::Buffer)
	, m_buffer(&buffer)
{
}

KestrionFile::KestrionFile(std::string path)
	: m_mode(Mode::Path)
	, m_path(std::move(path))
{
}

KestrionFile::KestrionFile(std::istream& in)
	: m_mode(Mode::Input)
	, m_in(&in)
{
}

KestrionFile::KestrionFile(std::ostream& out)
	: m_mode(Mode::Output)
	, m_out(&out)
{
}

KestrionFile::~KestrionFile() = default;

// Takes ownership in every case: a refused plug-in is destroyed. The ids are checked before
// anything is added, so a plug-in is registered with all of them or not at all. The lock is held
// from the check to the push, so two threads cannot both claim an id.
bool KestrionFile::addPlugin(std::unique_ptr<KestrionFilePlugin> plugin)
{
	if (!plugin)
		return false;
	Plugins& p = pluginRegistry();
	std::lock_guard<std::mutex> lock(p.mutex);
	if (plugin->typeIds().empty())
	{
		Log::logf(Log::Error, kCategory, "Cannot add the file block plug-in '{}': it names no block type", plugin->name());
		return false;
	}
	for (const std::uint32_t id : plugin->typeIds())
	{
		const bool taken = std::any_of(p.items.begin(), p.items.end(), [id](const auto& other) {
			const auto& ids = other->typeIds();
			return std::find(ids.begin(), ids.end(), id) != ids.end();
		});
		if (id < KestrionFileFormat::firstPluginTypeId || taken)
		{
			Log::logf(Log::Error, kCategory, "Cannot add the file block plug-in '{}': block type id {} is {}", plugin->name(), id,
				taken ? "already taken" : "reserved for the file itself");
			return false;
		}
	}
	p.items.push_back(std::move(plugin));
	return true;
}

// Any one of its ids removes the whole plug-in. Returns false when no plug-in has the id.
bool KestrionFile::removePlugin(std::uint32_t typeId)
{
	std::unique_ptr<KestrionFilePlugin> removed;
	{
		Plugins& p = pluginRegistry();
		std::lock_guard<std::mutex> lock(p.mutex);
		for (auto it = p.items.begin(); it != p.items.end(); ++it)
		{
			const auto& ids = (*it)->typeIds();
			if (std::find(ids.begin(), ids.end(), typeId) != ids.end())
			{
				removed = std::move(*it);
				p.items.erase(it);
				break;
			}
		}
	}
	// Destroyed outside the lock: a plug-in's destructor may ask the registry.
	return removed != nullptr;
}

// The plug-ins stay owned by the registry, so a pointer is valid only until removePlugin takes
// that plug-in out. The lock covers the copying, not the later use.
std::vector<const KestrionFilePlugin*> KestrionFile::plugins()
{
	Plugins& p = pluginRegistry();
	std::lock_guard<std::mutex> lock(p.mutex);
	std::vector<const KestrionFilePlugin*> out;
	for (const auto& plugin : p.items)
		out.push_back(plugin.get());
	return out;
}

std::vector<std::uint32_t> KestrionFile::pluginTypeIds()
{
	std::vector<std::uint32_t> out;
	// front() needs a non-empty list, which addPlugin guarantees. A plug-in with several ids
	// appears here with its first one only.
	for (const KestrionFilePlugin* plugin : plugins())
		out.push_back(plugin->typeIds().front());
	std::sort(out.begin(), out.end());
	return out;
}

KestrionFilePlugin* KestrionFile::pluginForType(std::uint32_t typeId)
{
	Plugins& p = pluginRegistry();
	std::lock_guard<std::mutex> lock(p.mutex);
	for (const auto& plugin : p.items)
	{
		const auto& ids = plugin->typeIds();
		if (std::find(ids.begin(), ids.end(), typeId) != ids.end())
			return plugin.get();
	}
	return nullptr;
}

// Both values are checked before either is stored, so a refused call leaves the earlier options in
// force.
bool KestrionFile::setCompressionOptions(int properties, int data, int reserved1, int reserved2)
{
	if (!validCompression(properties) || !validCompression(data) || reserved1 != 0 || reserved2 != 0)
	{
		Log::logf(Log::Error, kCategory, "Invalid compression options ({}, {}, {}, {})", properties, data, reserved1, reserved2);
		return false;
	}
	m_compression[0] = properties;
	m_compression[1] = data;
	return true;
}

void KestrionFile::setProperties(std::unique_ptr<Properties> properties)
{
	m_properties = std::move(properties);
}

std::unique_ptr<Properties> KestrionFile::takeProperties()
{
	// Leaves m_properties null, so a second call returns null unless new properties were set or
	// loaded in between.
	return std::move(m_properties);
}

std::string KestrionFile::place() const
{
	return m_mode == Mode::Path ? " " + m_path : std::string();
}

bool KestrionFile::write(ByteSink& sink, const DataList& data)
{
	KestrionFileWriter writer(sink, m_compression, m_progress);
	std::string error;
	if (!writer.write(m_properties.get(), data, error))
	{
		// The user's cancel, not a failure: no error line.
		m_canceled = writer.canceled();
		if (m_canceled)
			Log::logf(Log::Info, kCategory, "Saving the data file{} cancelled: nothing was replaced", place());
		else
			Log::logf(Log::Error, kCategory, "Cannot write the data file{}: {}", place(), error);
		return false;
	}
	return true;
}

bool KestrionFile::writeWhole(ByteSink& sink, const DataList& data)
{
	// A part that logs what it could not store and goes on did not write what was asked: the
	// file or buffer that was there before stays.
	LoggedErrors errors;
	if (!write(sink, data))
		return false;
	// Reached after the writer reported success; a text here means that errors were logged during
	// the write all the same.
	if (const std::string skipped = errors.stop(); !skipped.empty())
	{
		Log::logf(Log::Error, kCategory, "Cannot write the data file{}: {}", place(), skipped);
		return false;
	}
	return true;
}

bool KestrionFile::save(const DataList& data)
{
	m_canceled = false;
	switch (m_mode)
	{
	case Mode::Buffer:
	{
		MemorySink sink;
		if (!writeWhole(sink, data))
			return false;
		// A failed write has returned above, so the caller's buffer still holds its old bytes
		// then.
		m_buffer->swap(sink.bytes());
		return true;
	}
	case Mode::Path:
	{
		std::string error;
		std::unique_ptr<FileSink> sink = FileSink::create(m_path, error);
		if (!sink)
		{
			Log::logf(Log::Error, kCategory, "Cannot write the data file {}: {}", m_path, error);
			return false;
		}
		if (!writeWhole(*sink, data))
			return false;
		// Reached only after a complete write; a failure or a cancel drops the sink uncommitted.
		if (!sink->commit())
		{
			Log::logf(Log::Error, kCategory, "Cannot write the data file {}: {}", m_path, sink->error());
			return false;
		}
		return true;
	}
	case Mode::Output:
	{
		if (auto* block = dynamic_cast<BlockWriteBuf*>(m_out->rdbuf()))
		{
			// Straight into the enclosing block: no copy of a possibly large nested file.
			if (!block->flushPending())
			{
				Log::log(Log::Error, kCategory, "Cannot write the data file: writing failed");
				return false;
			}
			// The writer goes past the stream buffer straight to the sink, so pending bytes had to
			// be flushed first or they would land behind the nested file. Taken after the flush,
			// the position is that of the file's first byte.
			const std::uint64_t start = block->sink().position();
			const bool written = write(block->sink(), data);
			block->noteNestedFile(start, block->sink().position());
			return written;
		}
		// Any other stream gets the finished file in one piece, so a failed write puts no bytes
		// into it.
		MemorySink sink;
		if (!write(sink, data))
			return false;
		m_out->write(sink.bytes().data(), static_cast<std::streamsize>(sink.bytes().size()));
		if (!*m_out)
		{
			Log::log(Log::Error, kCategory, "Cannot write the data file: the stream refused the bytes");
			return false;
		}
		return true;
	}
	case Mode::Input:
		break;
	}
	Log::log(Log::Error, kCategory, "Cannot write the data file: it was opened for reading");
	return false;
}

std::optional<OwningDataList> KestrionFile::load(int index)
{
	// Reset first, so that a failed load does not show the position or the cancel of an earlier
	// one.
	m_readPosition = 0;
	m_canceled = false;
	NestingGuard nesting;
	if (nesting.tooDeep())
	{
		Log::logf(Log::Error, kCategory, "Cannot read the data file: files are nested deeper than {} levels", kMaxNesting);
		return std::nullopt;
	}

	// The reader works on `source` by reference, so these owners live until the end of the method.
	std::unique_ptr<ByteSource> ownedSource;
	std::vector<char> ownedBytes;
	const ByteSource* source = nullptr;
	std::uint64_t begin = 0;
	std::uint64_t end = 0;
	SourceStreamBuf* blockStream = nullptr;
	switch (m_mode)
	{
	case Mode::Buffer:
		ownedSource = std::make_unique<MemorySource>(ByteBufferView(m_buffer->data(), m_buffer->size()));
		break;
	case Mode::Path:
	{
		std::string error;
		std::unique_ptr<FileSource> file = FileSource::open(m_path, error);
		if (!file)
		{
			Log::logf(Log::Error, kCategory, "Cannot read the data file {}: {}", m_path, error);
			return std::nullopt;
		}
		ownedSource = std::move(file);
		break;
	}
	case Mode::Input:
		if ((blockStream = dynamic_cast<SourceStreamBuf*>(m_in->rdbuf())))
		{
			// Read in place from the enclosing block: nothing is copied.
			source = &blockStream->source();
			begin = blockStream->position();
			end = blockStream->end();
		}
		else
		{
			// Takes everything from the current position to the end of the stream, so nothing is
			// left in it for a later read.
			ownedBytes.assign(std::istreambuf_iterator<char>(*m_in), std::istreambuf_iterator<char>());
			ownedSource = std::make_unique<MemorySource>(ByteBufferView(ownedBytes.data(), ownedBytes.size()));
		}
		break;
	case Mode::Output:
		Log::log(Log::Error, kCategory, "Cannot read the data file: it was opened for writing");
		return std::nullopt;
	}
	// An owned source is read from 0 to its size; a block stream has set its own range above.
	if (ownedSource)
	{
		source = ownedSource.get();
		end = source->size();
	}

	KestrionFileReader reader(*source, begin, end, m_progress);
	std::string error;
	std::optional<OwningDataList> list;
	// The tree of a file that cannot be read is no file's tree: the one held stays until a load succeeds.
	std::unique_ptr<Properties> properties;
	try
	{
		list = reader.read(index, properties, error);
	}
	catch (const std::bad_alloc&)
	{
		// A file may describe more than memory holds: that is a file that cannot be read here.
		list.reset();
		error = "it needs more memory than is available";
	}
	if (!list)
	{
		// The user's cancel, not a failure: no error line.
		m_canceled = reader.canceled();
		if (m_canceled)
			Log::logf(Log::Info, kCategory, "Loading the data file{} cancelled: nothing was read", place());
		else
			Log::logf(Log::Error, kCategory, "Cannot read the data file{}: {}", place(), error);
		return std::nullopt;
	}
	m_properties = std::move(properties);
	m_readPosition = reader.readPosition();
	return list;
}
}
