/*
 * Turns a range of a byte source into a list of data objects by walking its blocks in file order
 * up to the end marker. A block's header is decoded first, then its payload takes one of three
 * routes: properties trees are inflated piece by piece, built-in objects go through a serialiser,
 * and plug-in objects are verified in place and then read from a bounded stream. A data info
 * record belongs to the object block right after it, so block order matters. The first error ends
 * the load without a list. The scratch and inflate buffers are shared between blocks, so payload
 * bytes must be used before the next block is read.
 */
#include "host/lib/io/KestrionFileReader.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/Properties.h"
#include "host/core/PropertiesBudget.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFileBytes.h"
#include "host/lib/io/KestrionFilePlugin.h"
#include "host/lib/io/KestrionFileSerializer.h"
#include "host/lib/io/KestrionFileStreams.h"
#include "host/lib/io/PropertiesBinary.h"

#include <fmt/format.h>

#include <algorithm>
#include <istream>

namespace Kestrion
{
namespace
{
using namespace KestrionFileFormat;

/// Deflate never shrinks data by more than about 1032:1; a larger claim is damage.
constexpr std::uint64_t kMaxInflateRatio = 1032;
// Bounds the memory needed to checksum a plug-in block that is not in memory: a payload of 2.5 MiB
// is summed in pieces of 1, 1 and 0.5 MiB.
constexpr std::size_t kVerifyChunk = std::size_t(1) << 20;

/// Why a block of `what` cannot be read when its version is newer than `known`; empty otherwise.
std::string newerVersion(const BlockHeader& header, int number, const std::string& what, std::uint32_t known)
{
	// Older versions pass. The end marker is known at version 0, so a marker of version 1 is
	// already refused.
	if (header.version <= known)
		return {};
	return fmt::format("block {} holds {} of version {}, newer than this program reads ({})", number, what, header.version, known);
}

/// Grows a scratch buffer without clearing it: the bytes are overwritten right away.
unsigned char* reserve(std::unique_ptr<unsigned char[]>& buffer, std::uint64_t& capacity, std::uint64_t size)
{
	if (size > capacity)
	{
		// Growing loses the old contents and invalidates pointers handed out earlier. If the
		// allocation throws, the buffer and its capacity still match.
		buffer.reset(new unsigned char[static_cast<std::size_t>(size)]);
		capacity = size;
	}
	return buffer.get();
}
}

// The end is clipped to the source's size, so a range that claims more than exists is reported as
// cut off. `begin` must not lie past that end, because the lengths below are unsigned differences
// of the two.
KestrionFileReader::KestrionFileReader(const ByteSource& source, std::uint64_t begin, std::uint64_t end, Progress* progress)
	: m_source(source)
	, m_begin(begin)
	, m_end(std::min(end, source.size()))
	, m_position(begin)
	, m_progress(progress)
{
}

// Steps over the payload without reading it: the position moves to the next header, and the
// payload is fetched later through `payloadOffset`. On failure neither the position nor the
// block's header changes.
bool KestrionFileReader::nextBlock(Block& block, std::string& error)
{
	unsigned char bytes[blockHeaderSize];
	if (m_end - m_position < blockHeaderSize || !m_source.read(m_position, bytes, blockHeaderSize))
	{
		// No bytes left at all means the file stopped on a block boundary without its end marker;
		// a shorter rest than a header means it was cut within one.
		error = m_position == m_end ? "the end of file marker is missing" : fmt::format("block {} is cut off", block.number);
		return false;
	}
	std::string reason;
	std::optional<BlockHeader> header = decodeBlockHeader(bytes, reason);
	if (!header)
	{
		error = fmt::format("block {} is damaged ({})", block.number, reason);
		return false;
	}
	const std::uint64_t payloadOffset = m_position + blockHeaderSize;
	// Comparing with what is left avoids adding a claimed length to the offset, which a huge claim
	// could wrap. With 100 bytes left, a claim of 100 passes and 101 is cut off.
	if (header->storedLength > m_end - payloadOffset)
	{
		error = fmt::format("block {} is cut off", block.number);
		return false;
	}
	block.header = *header;
	block.payloadOffset = payloadOffset;
	m_position = payloadOffset + header->storedLength;
	return true;
}

bool KestrionFileReader::storedPayload(const Block& block, const unsigned char*& out, std::string& error)
{
	const BlockHeader& header = block.header;
	// A nested file has no payload checksum to test here, so only the plug-in route through
	// `verifyInPlace` accepts one.
	if (header.flags & NestedFile)
	{
		error = fmt::format("block {} of type {} cannot hold a nested file", block.number, header.type);
		return false;
	}
	// A source in memory is used without a copy. Otherwise the bytes go to `m_scratch`, which
	// `verifyInPlace` reuses as well.
	if (const unsigned char* memory = m_source.memory())
		out = memory + block.payloadOffset;
	else
	{
		out = reserve(m_scratch, m_scratchSize, header.storedLength);
		if (!m_source.read(block.payloadOffset, m_scratch.get(), static_cast<std::size_t>(header.storedLength)))
		{
			error = fmt::format("block {} cannot be read", block.number);
			return false;
		}
	}
	// The checksum covers the bytes as stored, so compressed data is tested before zlib works on
	// it.
	if (checksum(out, static_cast<std::size_t>(header.storedLength)) != header.payloadChecksum)
	{
		error = fmt::format("block {} is damaged (payload checksum mismatch)", block.number);
		return false;
	}
	// Dividing the claim avoids the overflow a multiplication could have. The division rounds
	// down: 10 stored bytes may claim up to 11351 bytes, while 11352 / 1032 = 11 is refused.
	if ((header.flags & Compressed) && header.rawLength / kMaxInflateRatio > header.storedLength)
	{
		error = fmt::format("block {} is damaged (impossible length)", block.number);
		return false;
	}
	return true;
}

bool KestrionFileReader::payload(const Block& block, ByteBufferView& out, std::string& error)
{
	const BlockHeader& header = block.header;
	const unsigned char* stored = nullptr;
	if (!storedPayload(block, stored, error))
		return false;
	if (!(header.flags & Compressed))
	{
		// `rawLength` counts only for compressed blocks; here the stored length is the payload's
		// size.
		out = ByteBufferView(stored, static_cast<std::size_t>(header.storedLength));
		return true;
	}
	if (!decompress(stored, static_cast<std::size_t>(header.storedLength), header.rawLength, m_inflated))
	{
		error = fmt::format("block {} is damaged (compressed data)", block.number);
		return false;
	}
	out = ByteBufferView(m_inflated.data(), m_inflated.size());
	return true;
}

std::unique_ptr<Properties> KestrionFileReader::tree(const Block& block, std::string& error)
{
	const BlockHeader& header = block.header;
	const unsigned char* stored = nullptr;
	if (!storedPayload(block, stored, error))
		return nullptr;
	const auto storedLength = static_cast<std::size_t>(header.storedLength);
	const bool compressed = header.flags & Compressed;
	// It reads from `stored` for as long as the tree is being built, so `m_scratch` must not be
	// reused before then. For an uncompressed block it is never asked for data.
	Inflater inflater(stored, storedLength, header.rawLength);
	std::size_t given = 0;
	bool damaged = false;
	// Serves both kinds of block to the tree reader: 0 means the data has ended, nothing means it
	// is damaged. `damaged` keeps that result, so the error can name the block's damage instead of
	// the tree reader's reason.
	const PropertiesBinary::Pieces pieces = [&](unsigned char* buffer, std::size_t size) -> std::optional<std::size_t> {
		if (compressed)
		{
			const std::optional<std::size_t> got = inflater.read(buffer, size);
			damaged = !got;
			return got;
		}
		// With 100 stored bytes and a buffer of 64, successive calls give 64, 36 and then 0.
		const std::size_t count = std::min(size, storedLength - given);
		std::copy(stored + given, stored + given + count, buffer);
		given += count;
		return count;
	};
	// The allowance follows the stored length and not the claimed raw length, so a larger claim
	// does not buy a larger tree.
	PropertiesBudget budget([storedLength] { return PropertiesBudget::storedAllowance(storedLength); },
		fmt::format("a block of {} bytes", storedLength));
	std::string reason;
	std::unique_ptr<Properties> properties =
		PropertiesBinary::read(pieces, compressed ? header.rawLength : header.storedLength, budget, reason);
	// A tree that cannot be read may be so because its block is damaged: that is the reason to
	// give, as for every other block. A tree refused for its size is not inflated further.
	if (!properties && compressed && !damaged && !budget.exceeded())
	{
		// The bytes are thrown away; only the outcome counts. Reaching 0 shows the data is intact,
		// so the tree reader's reason stands, while an empty result turns the error into damage.
		// `got` starts at 1 just to enter the loop.
		std::vector<unsigned char> rest(std::size_t(1) << 16);
		for (std::optional<std::size_t> got = 1; got && *got > 0;)
		{
			got = inflater.read(rest.data(), rest.size());
			damaged = !got;
		}
	}
	if (damaged)
		error = fmt::format("block {} is damaged (compressed data)", block.number);
	else if (!properties)
		error = fmt::format("block {} cannot be read: {}", block.number, reason);
	// A tree may have been built before the damage showed; it is dropped then.
	return damaged ? nullptr : std::move(properties);
}

bool KestrionFileReader::verifyInPlace(const Block& block, std::string& error)
{
	const BlockHeader& header = block.header;
	// The plug-in's stream gives the source's bytes as they stand, and nothing on this route would
	// inflate them.
	if (header.flags & Compressed)
	{
		error = fmt::format("block {} of type {} cannot be compressed", block.number, header.type);
		return false;
	}
	// A nested file's own blocks are checked as they are read.
	if (header.flags & NestedFile)
		return true;
	ChecksumState state;
	if (const unsigned char* memory = m_source.memory())
		state.update(memory + block.payloadOffset, static_cast<std::size_t>(header.storedLength));
	else
	{
		unsigned char* chunk = reserve(m_scratch, m_scratchSize, kVerifyChunk);
		for (std::uint64_t done = 0; done < header.storedLength;)
		{
			const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kVerifyChunk, header.storedLength - done));
			if (!m_source.read(block.payloadOffset + done, chunk, count))
			{
				error = fmt::format("block {} cannot be read", block.number);
				return false;
			}
			state.update(chunk, count);
			done += count;
		}
	}
	if (state.value() != header.payloadChecksum)
	{
		error = fmt::format("block {} is damaged (payload checksum mismatch)", block.number);
		return false;
	}
	return true;
}

// Null has two meanings: with `unknown` set, nothing here reads this type and the caller may skip
// the block; otherwise the block failed and `error` says why. Built-in serialisers are asked
// before plug-ins.
std::unique_ptr<Data> KestrionFileReader::readObject(const Block& block, const Properties& info, bool& unknown, std::string& error)
{
	const BlockHeader& header = block.header;
	unknown = false;
	std::string name;
	info.param("Name", name);
	const Properties* components = info.subProperties("Components");

	if (const KestrionFileSerializer* serializer = KestrionFileSerializer::forType(header.type))
	{
		if (error = newerVersion(header, block.number, "a " + serializer->name(), serializer->version()); !error.empty())
			return nullptr;
		// From a file, an uncompressed payload goes straight into the object and is checked on
		// the way; the object is only handed out once the whole block has its checksum.
		const bool streamed = !m_source.memory() && !(header.flags & (Compressed | NestedFile));
		// Blocks flagged as nested files are not streamed either, so they reach `payload`, which
		// refuses them.
		ByteBufferView bytes;
		if (!streamed && !payload(block, bytes, error))
			return nullptr;
		std::unique_ptr<BlockInput> in = streamed ? std::make_unique<BlockInput>(m_source, block.payloadOffset, header.storedLength, header.version)
												  : std::make_unique<BlockInput>(bytes.data(), bytes.size(), header.version);
		std::string reason;
		std::unique_ptr<Data> data = serializer->read(*in, reason);
		// This has to be asked before `finish`, which takes a streamed input to its end.
		const bool unused = data && in->remaining() != 0;
		if (unused)
			reason = "unused bytes at its end";
		// Called even when the serialiser failed, so that damage is reported ahead of the
		// serialiser's own reason. A streamed block has its remaining bytes read and summed here;
		// other payloads were already checked by `payload`.
		if (!in->finish(header.payloadChecksum))
		{
			error = fmt::format("block {} is damaged (payload checksum mismatch)", block.number);
			return nullptr;
		}
		if (!data || unused)
		{
			error = fmt::format("block {} ({}) cannot be read: {}", block.number, serializer->name(), reason);
			return nullptr;
		}
		data->setName(name);
		data->components().configure(components);
		return data;
	}

	KestrionFilePlugin* plugin = KestrionFile::pluginForType(header.type);
	if (!plugin)
	{
		unknown = true;
		return nullptr;
	}
	// Comes before the plug-in makes an object, so a payload with a wrong checksum is never handed
	// to it.
	if (!verifyInPlace(block, error))
		return nullptr;
	std::unique_ptr<Data> data(plugin->loadInstance(header.type, header.version));
	if (!data)
	{
		error = fmt::format("block {} ({}) cannot be read: the plug-in made no object", block.number, plugin->name());
		return nullptr;
	}
	// Unlike on the built-in route, the name and components are set before the load, so they are
	// in place while the plug-in reads.
	data->setName(name);
	data->components().configure(components);
	SourceStreamBuf buffer(m_source, block.payloadOffset, block.payloadOffset + header.storedLength);
	std::istream in(&buffer);
	if (!plugin->load(header.type, data.get(), in, m_progress))
	{
		error = fmt::format("block {} ({}) cannot be read", block.number, plugin->name());
		return nullptr;
	}
	// What the plug-in left unread is not what it wrote: the block was taken for something it is not.
	if (buffer.position() != buffer.end())
	{
		error = fmt::format("block {} ({}) cannot be read: unused bytes at its end", block.number, plugin->name());
		return nullptr;
	}
	// The plug-in gets a copy it may change, since the record itself is const. The copy ends with
	// this call, so the plug-in must not keep the pointer.
	std::unique_ptr<Properties> custom;
	if (const Properties* saved = info.subProperties("Custom"))
		custom = std::make_unique<Properties>(*saved);
	if (!plugin->loadCustomProperties(data.get(), custom.get()))
	{
		error = fmt::format("block {} ({}) cannot be read: its custom properties were refused", block.number, plugin->name());
		return nullptr;
	}
	return data;
}

// When a later block fails, `properties` may already hold the file's tree, so success is told by
// the returned list alone.
std::optional<OwningDataList> KestrionFileReader::read(int index, std::unique_ptr<Properties>& properties, std::string& error)
{
	properties.reset();
	m_position = m_begin;
	m_canceled = false;
	if (index < -1)
	{
		error = fmt::format("there is no object at position {}", index);
		return std::nullopt;
	}
	unsigned char fileHeader[fileHeaderSize];
	if (m_end - m_begin < fileHeaderSize || !m_source.read(m_begin, fileHeader, fileHeaderSize))
	{
		error = m_end == m_begin ? "it is empty" : "the file header is cut off";
		return std::nullopt;
	}
	error = checkFileHeader(fileHeader);
	if (!error.empty())
		return std::nullopt;
	// Moved only once the file header is accepted, so `readPosition` is 0 for a refused one.
	m_position = m_begin + fileHeaderSize;

	OwningDataList list;
	// The record waiting for its object block; non-null means an object is still owed.
	std::unique_ptr<Properties> info;
	int objects = 0;
	// Steps are thousandths of the file's bytes: a file says how many objects it holds only at its end.
	constexpr int kSteps = 1000;
	Progress::Task task(m_progress, kSteps, "Loading data");
	// Counts from the range's start: a payload 1,000,000 bytes into a range of 4,000,000 gives
	// step 250.
	const auto stepAt = [&](std::uint64_t position) {
		return static_cast<int>(static_cast<double>(position - m_begin) / static_cast<double>(std::max<std::uint64_t>(m_end - m_begin, 1)) * kSteps);
	};
	// Needs no end condition: each pass either fails, stops at the end marker or moves on by at
	// least a block header. The number counts trees and records too, so it is not an object's
	// position.
	for (Block block;; ++block.number)
	{
		if (task.wasCanceled())
		{
			m_canceled = true;
			error = "the load was cancelled";
			return std::nullopt;
		}
		if (!nextBlock(block, error))
			return std::nullopt;
		task.setCurrentStep(stepAt(block.payloadOffset));
		const BlockHeader& header = block.header;
		if (header.type == EndBlock)
		{
			// A record still waiting here would mean its object is missing.
			if (header.storedLength != 0 || header.flags != 0 || info)
			{
				error = fmt::format("block {} is damaged (misplaced end of file)", block.number);
				return std::nullopt;
			}
			if (error = newerVersion(header, block.number, "an end of file marker", endBlockVersion); !error.empty())
				return std::nullopt;
			// Bytes after the marker are not looked at; the position now stands right behind it.
			break;
		}
		if (header.type == PropertiesBlock || header.type == DataInfoBlock)
		{
			// The file's tree may only be block 0. A second record in a row would replace one
			// whose object has not come yet.
			const bool misplaced = header.type == PropertiesBlock ? (block.number != 0) : info != nullptr;
			if (misplaced)
			{
				error = fmt::format("block {} is misplaced", block.number);
				return std::nullopt;
			}
			// A newer layout of the tree would be taken for something it is not.
			if (error = newerVersion(header, block.number, header.type == PropertiesBlock ? "a properties tree" : "a data info record",
					treeBlockVersion);
				!error.empty())
				return std::nullopt;
			// Refused before it is inflated: what a block claims is checked while it inflates.
			if (header.rawLength > PropertiesBinary::maxBytes)
			{
				error = fmt::format("block {} holds a properties tree of {} bytes, more than the {} allowed", block.number, header.rawLength,
					PropertiesBinary::maxBytes);
				return std::nullopt;
			}
			std::unique_ptr<Properties> read = tree(block, error);
			if (!read)
				return std::nullopt;
			(header.type == PropertiesBlock ? properties : info) = std::move(read);
			continue;
		}
		if (!info)
		{
			error = fmt::format("block {} has no object record before it", block.number);
			return std::nullopt;
		}
		// Skipped and unknown objects are counted too, so positions are those in the file.
		const int position = objects++;
		// Moving the record out leaves `info` empty, so the next object must bring its own.
		const std::unique_ptr<Properties> objectInfo = std::move(info);
		if (index >= 0 && position != index)
		{
			// A null slot keeps positions as in the file: asking for position 1 of 3 gives null,
			// the object, null. The skipped payload is not checked.
			list.addSlot(nullptr);
			continue;
		}
		bool unknown = false;
		std::unique_ptr<Data> data = readObject(block, *objectInfo, unknown, error);
		if (unknown)
			Log::logf(Log::Warning, "Lib.KestrionFile", "Skipping block {} of unknown type {}", block.number, header.type);
		else if (!data)
		{
			// A plug-in that heard the cancel in a nested file fails its block: that is this load's cancel.
			if (task.wasCanceled())
			{
				m_canceled = true;
				error = "the load was cancelled";
			}
			return std::nullopt;
		}
		// For an unknown type this adds a null slot, so callers must expect null entries even when
		// they asked for all objects.
		list.addSlot(std::move(data));
	}
	// Only the whole file tells how many objects it holds.
	if (index >= objects)
	{
		// Positions start at 0, so 3 objects allow 0 to 2. In a file without objects, 0 fails
		// while −1 gives an empty list.
		error = fmt::format("it holds {} object{}, none at position {}", objects, objects == 1 ? "" : "s", index);
		return std::nullopt;
	}
	return list;
}
}
