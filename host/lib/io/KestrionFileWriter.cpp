/*
 * Writes a file front to back: the file header, an optional properties tree, an info tree and a
 * payload block for each object, then an end block. Payloads held in memory go out through
 * `writeBytes`, which knows their length beforehand and may compress them. The others go through
 * `writeStreamed`, which fills in the header afterwards and so needs a sink that can patch earlier
 * bytes. The first failure ends the save with a text in `error`, and what was written until then
 * stays in the sink.
 */
#include "host/lib/io/KestrionFileWriter.h"

#include "host/core/Progress.h"
#include "host/core/Properties.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/data/DataList.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFileBytes.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "host/lib/io/KestrionFilePlugin.h"
#include "host/lib/io/KestrionFileSerializer.h"
#include "host/lib/io/KestrionFileStreams.h"
#include "host/lib/io/PropertiesBinary.h"

#include <fmt/format.h>

#include <ostream>

namespace Kestrion
{
namespace
{
using namespace KestrionFileFormat;

// The low four bits of a compression option are the level and 64 is a separate flag: 70 means
// level 6, kept only if it makes the block smaller.
constexpr int kLevelMask = 15;
constexpr int kStoreUnlessSmaller = 64;

std::string sinkError(const ByteSink& sink)
{
	return sink.error().empty() ? "writing failed" : sink.error();
}
}

// Just the first two options are used, and they are copied, so the array need not outlive this
// call.
KestrionFileWriter::KestrionFileWriter(ByteSink& sink, const int* compression, Progress* progress)
	: m_sink(sink)
	, m_propertiesCompression(compression[0])
	, m_dataCompression(compression[1])
	, m_progress(progress)
{
}

bool KestrionFileWriter::writeBytes(std::uint32_t type, std::uint32_t version, const std::vector<unsigned char>& raw, int compression,
	std::string& error)
{
	BlockHeader header;
	header.type = type;
	header.version = version;
	header.rawLength = raw.size();
	// `stored` points at either the raw or the compressed bytes, so `compressed` is declared
	// outside the branch that fills it.
	const std::vector<unsigned char>* stored = &raw;
	std::vector<unsigned char> compressed;
	if (const int level = compression & kLevelMask; level > 0)
	{
		if (!compress(raw.data(), raw.size(), level, compressed))
		{
			error = "compressing a block failed";
			return false;
		}
		// If 100 bytes compress to 120, option 6 stores the 120 and option 70 the original 100
		// without the flag. An equal size also stays uncompressed under 70.
		if (!(compression & kStoreUnlessSmaller) || compressed.size() < raw.size())
		{
			stored = &compressed;
			header.flags |= Compressed;
		}
	}
	header.storedLength = stored->size();
	// The checksum covers the bytes as stored, so it can be checked without decompressing them.
	header.payloadChecksum = checksum(stored->data(), stored->size());
	unsigned char bytes[blockHeaderSize];
	encodeBlockHeader(header, bytes);
	if (!m_sink.write(bytes, blockHeaderSize) || !m_sink.write(stored->data(), stored->size()))
	{
		error = sinkError(m_sink);
		return false;
	}
	return true;
}

bool KestrionFileWriter::writeTree(std::uint32_t type, const Properties& tree, std::string& error)
{
	ByteBuffer bytes;
	if (!PropertiesBinary::write(tree, bytes, error))
		return false;
	// A file that could not be read back is no save.
	if (bytes.size() > PropertiesBinary::maxBytes)
	{
		error = fmt::format("a properties tree of {} bytes is more than the {} a file may hold", bytes.size(), PropertiesBinary::maxBytes);
		return false;
	}
	// The size limit above applies to the tree before compression, however small the stored block
	// becomes.
	return writeBytes(type, treeBlockVersion, std::vector<unsigned char>(bytes.begin(), bytes.end()), m_propertiesCompression, error);
}

bool KestrionFileWriter::writeStreamed(std::uint32_t type, std::uint32_t version,
	const std::function<bool(std::uint32_t& flags, std::uint64_t& checksum)>& fill, std::string& error)
{
	// The length and checksum are known only once the payload is out, so zeros hold the header's
	// place until the patch.
	const std::uint64_t headerOffset = m_sink.position();
	unsigned char bytes[blockHeaderSize] = {};
	if (!m_sink.write(bytes, blockHeaderSize))
	{
		error = sinkError(m_sink);
		return false;
	}
	BlockHeader header;
	header.type = type;
	header.version = version;
	// `fill` has to set `error` itself. After a failure the zeros stay in place of a header.
	if (!fill(header.flags, header.payloadChecksum))
		return false;
	// Measured from the sink's position, so bytes that went around a stream buffer count too.
	// Streamed payloads are never compressed here, hence the equal lengths.
	header.storedLength = header.rawLength = m_sink.position() - headerOffset - blockHeaderSize;
	encodeBlockHeader(header, bytes);
	if (!m_sink.patch(headerOffset, bytes, blockHeaderSize))
	{
		error = sinkError(m_sink);
		return false;
	}
	return true;
}

bool KestrionFileWriter::writeObject(Data& data, std::string& error)
{
	KestrionFilePlugin* plugin = nullptr;
	std::uint32_t type = 0;
	// The first plug-in that returns a nonzero type takes the object; built-in serialisers are
	// asked only when none does.
	for (const KestrionFilePlugin* candidate : KestrionFile::plugins())
	{
		auto* p = const_cast<KestrionFilePlugin*>(candidate);
		if (const std::uint32_t t = p->saveType(&data); t != 0)
		{
			plugin = p;
			type = t;
			break;
		}
	}
	const KestrionFileSerializer* serializer = plugin ? nullptr : KestrionFileSerializer::forData(data);
	// Checked before the info block is written, so an object without a block type leaves nothing
	// of itself in the sink.
	if (!plugin && !serializer)
	{
		error = fmt::format("no block type stores the data object '{}'", data.name());
		return false;
	}
	// The reader refuses a placement that is not finite, and the whole file with it: a save that
	// succeeds must load again.
	if (serializer && !data.matrix().allFinite())
	{
		error = fmt::format("the placement of the data object '{}' is not finite", data.name());
		return false;
	}

	// Name and components go into a block of their own ahead of the payload, whichever way the
	// payload is stored.
	Properties info;
	info.setParam("Name", data.name());
	data.components().configuration(info.addSubProperties("Components"));
	if (plugin)
		if (std::unique_ptr<Properties> custom = plugin->customPropertiesToSave(&data))
		{
			custom->setName("Custom");
			info.addSubProperties(std::move(custom));
		}
	if (!writeTree(DataInfoBlock, info, error))
		return false;

	if (plugin)
		return writeStreamed(
			type, static_cast<std::uint32_t>(plugin->version()),
			[&](std::uint32_t& flags, std::uint64_t& payloadChecksum) {
				// Created inside the callback, when the placeholder header is already out, so the
				// payload start it records lies right behind the header.
				BlockWriteBuf buffer(m_sink);
				std::ostream out(&buffer);
				// The plug-in reports progress, whose receiver may delete the object: its name is kept.
				const std::string name = data.name();
				const bool saved = plugin->save(&data, out, m_progress);
				// Bytes may still wait in the buffer after `save`; without this flush they would
				// be missing from the length and the checksum.
				const BlockWriteBuf::Result result = buffer.finish();
				if (!saved || !result.ok)
				{
					// `save` may report success although the sink failed, so both results count
					// and the text names the one that failed.
					error = saved ? sinkError(m_sink) : fmt::format("the {} plug-in failed to save '{}'", plugin->name(), name);
					return false;
				}
				// For a nested file the checksum stays 0; the flag marks the block as one without
				// its own.
				flags = result.nestedFile ? std::uint32_t(NestedFile) : 0u;
				payloadChecksum = result.checksum;
				return true;
			},
			error);

	// Compression works on a whole payload, so it is first collected in memory and copied once
	// more for `writeBytes`: a large object needs room for both copies and the compressed bytes.
	// Option 64 alone has level 0 and takes the streamed way below.
	if ((m_dataCompression & kLevelMask) > 0)
	{
		MemorySink raw;
		BlockOutput out(raw);
		if (!serializer->write(data, out))
		{
			error = fmt::format("the data object '{}' cannot be written", data.name());
			return false;
		}
		const std::vector<char>& bytes = raw.bytes();
		return writeBytes(serializer->typeId(), serializer->version(), std::vector<unsigned char>(bytes.begin(), bytes.end()),
			m_dataCompression, error);
	}
	return writeStreamed(
		serializer->typeId(), serializer->version(),
		[&](std::uint32_t&, std::uint64_t& payloadChecksum) {
			BlockOutput out(m_sink);
			if (!serializer->write(data, out))
			{
				// `ok` tells a serialiser that gave up from a sink that failed.
				error = out.ok() ? fmt::format("the data object '{}' cannot be written", data.name()) : sinkError(m_sink);
				return false;
			}
			payloadChecksum = out.checksum();
			return true;
		},
		error);
}

bool KestrionFileWriter::write(const Properties* properties, const DataList& data, std::string& error)
{
	// Reset so that an earlier cancelled save does not show in this one.
	m_canceled = false;
	unsigned char fileHeader[fileHeaderSize];
	writeFileHeader(fileHeader);
	if (!m_sink.write(fileHeader, fileHeaderSize))
	{
		error = sinkError(m_sink);
		return false;
	}
	if (properties && !writeTree(PropertiesBlock, *properties, error))
		return false;
	// A receiver of the progress may delete an object, and the caller drop it from its list: the
	// objects are walked from a copy, and a deletion ends the save.
	const std::vector<Data*> objects = data.getAll();
	bool deleted = false;
	SignalReceiver watch;
	for (const Data* object : objects)
		object->signalDeleted.connect(&watch, [&deleted](const Data*) { deleted = true; });
	const auto objectDeleted = [&] {
		if (deleted)
			error = "a data object to write was deleted while the file was written";
		return deleted;
	};
	Progress::Task task(m_progress, static_cast<int>(objects.size()), "Saving data");
	for (Data* object : objects)
	{
		const bool written = writeObject(*object, error);
		// Asked before the result of the write: after a deletion the copied list may hold a
		// dangling pointer, so the loop must not go on even if this object was written. Deleting
		// an object that is already in the file ends the save as well.
		if (objectDeleted())
			return false;
		// A plug-in that heard the cancel in a nested file fails its block: that is this save's cancel.
		if (!written)
		{
			if (task.wasCanceled())
			{
				m_canceled = true;
				error = "the save was cancelled";
			}
			return false;
		}
		// Advancing the progress can run receivers too, so deletion is checked again before the
		// next object is touched.
		task.incrementStep();
		if (objectDeleted())
			return false;
		// Nothing replaces the target then: the caller drops what was written.
		if (task.wasCanceled())
		{
			m_canceled = true;
			error = "the save was cancelled";
			return false;
		}
	}
	// An empty payload with compression off. Every failure, deletion or cancel returns earlier, so
	// a save that was broken off has no end block.
	return writeBytes(EndBlock, endBlockVersion, {}, 0, error);
}
}
