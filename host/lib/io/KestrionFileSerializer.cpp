#include "host/lib/io/KestrionFileSerializer.h"

#include "host/core/Log.h"
#include "host/lib/io/BuiltInSerializers.h"
#include "host/lib/io/KestrionFileBytes.h"
#include "host/lib/io/KestrionFileFormat.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <atomic>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace Kestrion
{
namespace
{
struct Registry
{
	std::mutex mutex;
	std::map<std::uint32_t, std::unique_ptr<KestrionFileSerializer>> serializers;

	Registry()
	{
		for (auto& serializer : BuiltInSerializers::create())
		{
			const std::uint32_t id = serializer->typeId();
			serializers.emplace(id, std::move(serializer));
		}
	}
};

Registry& registry()
{
	static Registry instance;
	return instance;
}
}

BlockOutput::BlockOutput(ByteSink& sink)
	: m_sink(sink)
	, m_checksum(std::make_unique<KestrionFileFormat::ChecksumState>())
{
}

BlockOutput::~BlockOutput() = default;

bool BlockOutput::write(const void* data, std::size_t size)
{
	if (!m_ok)
		return false;
	if (size == 0)
		return true;
	if (!m_sink.write(data, size))
		return m_ok = false;
	m_checksum->update(data, size);
	m_length += size;
	return true;
}

namespace
{
/// Small reads (the fields between the arrays) are served from a read-ahead of this size; larger
/// ones go from the file into their destination.
constexpr std::size_t kReadAhead = std::size_t(1) << 16;
/// Reads from this size on are read in pieces of `kPiece` by a few threads side by side, which a
/// load of large arrays needs to keep up with the disk.
constexpr std::size_t kParallelFrom = std::size_t(4) << 20;
constexpr std::size_t kPiece = std::size_t(1) << 20;
constexpr std::size_t kHelpers = 4;

/// Reads [offset, offset + length) of the source into `out` and adds the bytes to the checksum
/// in file order. Large reads are read in pieces by helper threads and this one, which checksums
/// each piece as soon as it is in, while it is still in the processor's cache: checksumming a
/// large read once it was complete ran at the speed of memory, slower than the reads.
bool readSummed(const ByteSource& source, std::uint64_t offset, unsigned char* out, std::size_t length,
	KestrionFileFormat::ChecksumState& checksum)
{
	if (length < kParallelFrom)
	{
		if (!source.read(offset, out, length))
			return false;
		checksum.update(out, length);
		return true;
	}
	const std::size_t pieces = (length - 1) / kPiece + 1;
	const auto pieceLength = [&](std::size_t p) { return std::min(kPiece, length - p * kPiece); };
	enum : unsigned char
	{
		Pending,
		Read,
		Failed
	};
	std::vector<unsigned char> state(pieces, Pending);
	std::mutex mutex;
	std::condition_variable arrived;
	std::atomic<std::size_t> next{0};
	std::atomic<bool> failed{false};
	const auto readPiece = [&](std::size_t p) {
		const bool ok = !failed && source.read(offset + p * kPiece, out + p * kPiece, pieceLength(p));
		if (!ok)
			failed = true;
		{
			std::lock_guard<std::mutex> lock(mutex);
			state[p] = ok ? Read : Failed;
		}
		arrived.notify_all();
	};
	std::vector<std::thread> helpers;
	// Room first: a thread left unjoined when the vector cannot grow would end the process.
	helpers.reserve(kHelpers);
	try
	{
		for (std::size_t i = 0; i < kHelpers; ++i)
			helpers.emplace_back([&] {
				for (std::size_t p = next++; p < pieces; p = next++)
					readPiece(p);
			});
	}
	catch (const std::system_error&)
	{
		// No more threads: the ones started and this one read every piece.
	}
	bool ok = true;
	for (std::size_t p = 0; p < pieces && ok; ++p)
	{
		std::unique_lock<std::mutex> lock(mutex);
		while (state[p] == Pending)
		{
			// Reads a piece of its own while the next one to checksum is not in.
			lock.unlock();
			if (const std::size_t mine = next++; mine < pieces)
				readPiece(mine);
			lock.lock();
			if (next >= pieces)
				arrived.wait(lock, [&] { return state[p] != Pending; });
		}
		ok = state[p] == Read;
		lock.unlock();
		if (ok)
			checksum.update(out + p * kPiece, pieceLength(p));
	}
	// Helpers stop at the first failure; every piece they took is done once they are joined.
	if (!ok)
		failed = true;
	for (std::thread& helper : helpers)
		helper.join();
	return ok;
}
}

// Out of line: the checksum state is a complete type only here.
BlockInput::BlockInput(const unsigned char* data, std::size_t size, std::uint32_t version)
	: m_data(data)
	, m_size(size)
	, m_version(version)
{
}

BlockInput::BlockInput(const ByteSource& source, std::uint64_t offset, std::uint64_t size, std::uint32_t version)
	: m_size(size)
	, m_version(version)
	, m_source(&source)
	, m_start(offset)
	, m_checksum(std::make_unique<KestrionFileFormat::ChecksumState>())
{
}

BlockInput::~BlockInput() = default;

bool BlockInput::fill()
{
	const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kReadAhead, m_size - m_fetched));
	if (m_buffer.size() < kReadAhead)
		m_buffer.resize(kReadAhead);
	if (count == 0 || !m_source->read(m_start + m_fetched, m_buffer.data(), count))
		return false;
	m_checksum->update(m_buffer.data(), count);
	m_fetched += count;
	m_bufferBegin = 0;
	m_bufferEnd = count;
	return true;
}

bool BlockInput::readFromSource(void* out, std::size_t size)
{
	if (m_failed)
		return false;
	auto* target = static_cast<unsigned char*>(out);
	// What the read-ahead holds first, in file order.
	std::size_t done = std::min(size, m_bufferEnd - m_bufferBegin);
	// An empty piece may come with a null destination, which the copy must not see.
	if (done > 0)
		std::memcpy(target, m_buffer.data() + m_bufferBegin, done);
	m_bufferBegin += done;
	// Large remainders straight into their destination (the read-ahead is empty by now).
	if (size - done >= kReadAhead)
	{
		const std::size_t direct = size - done;
		m_source->willRead(m_start + m_fetched, direct);
		if (!readSummed(*m_source, m_start + m_fetched, target + done, direct, *m_checksum))
			return !(m_failed = true);
		m_fetched += direct;
		done += direct;
	}
	while (done < size)
	{
		if (m_bufferBegin == m_bufferEnd && !fill())
			return !(m_failed = true);
		const std::size_t piece = std::min(size - done, m_bufferEnd - m_bufferBegin);
		std::memcpy(target + done, m_buffer.data() + m_bufferBegin, piece);
		m_bufferBegin += piece;
		done += piece;
	}
	m_offset += size;
	return true;
}

bool BlockInput::finish(std::uint64_t expectedChecksum)
{
	if (m_data)
		return true;
	// The bytes a failed serialiser did not take still count: a damaged block is reported as
	// damaged, whatever the serialiser made of it.
	while (m_fetched < m_size)
		if (!fill())
			return false;
	m_offset = m_size;
	m_bufferBegin = m_bufferEnd = 0;
	return m_checksum->value() == expectedChecksum;
}

std::uint64_t BlockOutput::checksum() const
{
	return m_checksum->value();
}

bool KestrionFileSerializer::add(std::unique_ptr<KestrionFileSerializer> serializer)
{
	if (!serializer)
		return false;
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	const std::uint32_t id = serializer->typeId();
	if (id >= KestrionFileFormat::firstPluginTypeId || id <= KestrionFileFormat::DataInfoBlock || r.serializers.count(id))
	{
		Log::logf(Log::Error, "Lib.KestrionFile", "Cannot add the serialiser '{}': block type id {} is taken or reserved", serializer->name(), id);
		return false;
	}
	r.serializers.emplace(id, std::move(serializer));
	return true;
}

bool KestrionFileSerializer::remove(std::uint32_t typeId)
{
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	return r.serializers.erase(typeId) > 0;
}

const KestrionFileSerializer* KestrionFileSerializer::forType(std::uint32_t typeId)
{
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	const auto it = r.serializers.find(typeId);
	return it == r.serializers.end() ? nullptr : it->second.get();
}

const KestrionFileSerializer* KestrionFileSerializer::forData(const Data& data)
{
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	for (const auto& [id, serializer] : r.serializers)
		if (serializer->handles(data))
			return serializer.get();
	return nullptr;
}

std::vector<const KestrionFileSerializer*> KestrionFileSerializer::all()
{
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	std::vector<const KestrionFileSerializer*> out;
	for (const auto& [id, serializer] : r.serializers)
		out.push_back(serializer.get());
	return out;
}
}
