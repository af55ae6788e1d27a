#pragma once

#include "host/core/AllocationPolicy.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Kestrion
{
class ByteSink;
class ByteSource;
class Data;

namespace KestrionFileFormat
{
class ChecksumState;
}

/// What a built-in serialiser writes a block payload to: the file's sink, with the payload
/// checksum kept on the way. Bulk arrays go out as they lie in memory.
class BlockOutput
{
public:
	explicit BlockOutput(ByteSink& sink);
	~BlockOutput();
	BlockOutput(const BlockOutput&) = delete;
	BlockOutput& operator=(const BlockOutput&) = delete;

	/// False once the sink failed; later writes do nothing.
	bool write(const void* data, std::size_t size);
	template <typename T>
	bool put(const T& value)
	{
		static_assert(std::is_trivially_copyable_v<T>);
		return write(&value, sizeof value);
	}
	/// Elements whose bytes are their value: numbers, arrays of them, fixed-size Eigen vectors.
	template <typename T>
	bool putArray(const std::vector<T>& values)
	{
		return write(values.data(), values.size() * sizeof(T));
	}

	/// A placement matrix: 16 doubles, column by column.
	bool putMatrix(const Eigen::Matrix4d& matrix) { return write(matrix.data(), sizeof(double) * 16); }

	bool ok() const { return m_ok; }
	std::uint64_t length() const { return m_length; }
	std::uint64_t checksum() const;

private:
	ByteSink& m_sink;
	std::unique_ptr<KestrionFileFormat::ChecksumState> m_checksum;
	std::uint64_t m_length = 0;
	bool m_ok = true;
};

/// The payload of a block, read by a built-in serialiser. Every read is checked against the bytes
/// that remain, so a count can never make a reader allocate beyond the block.
///
/// Over memory the payload was verified before reading starts. Over a file the bytes go straight
/// from the file into their destination (arrays land where the object keeps them, with no copy in
/// between) and the checksum is taken on the way; the reader checks it with `finish` before it
/// hands out the object.
class BlockInput
{
public:
	BlockInput(const unsigned char* data, std::size_t size, std::uint32_t version);
	/// The payload at [offset, offset + size) of the source, checksummed while it is read.
	BlockInput(const ByteSource& source, std::uint64_t offset, std::uint64_t size, std::uint32_t version);
	~BlockInput();
	BlockInput(const BlockInput&) = delete;
	BlockInput& operator=(const BlockInput&) = delete;

	/// The block version the payload was written with.
	std::uint32_t version() const { return m_version; }
	std::uint64_t remaining() const { return m_size - m_offset; }

	bool read(void* out, std::size_t size)
	{
		if (size > remaining())
			return false;
		if (!m_data)
			return readFromSource(out, size);
		if (size)
			std::memcpy(out, m_data + m_offset, size);
		m_offset += size;
		return true;
	}
	template <typename T>
	bool get(T& value)
	{
		static_assert(std::is_trivially_copyable_v<T>);
		return read(&value, sizeof value);
	}
	/// `count` elements; false (and `values` untouched) when the block holds fewer bytes.
	template <typename T>
	bool getArray(std::vector<T>& values, std::uint64_t count)
	{
		if (count > remaining() / sizeof(T))
			return false;
		std::vector<T> out;
		// Small pages, faulted in by a few threads: asking for huge pages makes the system compact
		// memory first, which costs a load two to three times more than it saves.
		out.reserve(static_cast<std::size_t>(count));
		AllocationPolicy::faultInFresh(out.data(), out.capacity() * sizeof(T));
		out.resize(static_cast<std::size_t>(count));
		if (!read(out.data(), out.size() * sizeof(T)))
			return false;
		values = std::move(out);
		return true;
	}

	/// A placement matrix as `BlockOutput::putMatrix` writes it; false for a non-finite one.
	bool getMatrix(Eigen::Matrix4d& matrix)
	{
		Eigen::Matrix4d value;
		if (!read(value.data(), sizeof(double) * 16) || !value.allFinite())
			return false;
		matrix = value;
		return true;
	}

	/// Over a file: reads what the serialiser left, and whether all the block's bytes have the
	/// checksum (also after a failed read of the file). Over memory: true.
	bool finish(std::uint64_t expectedChecksum);

private:
	bool readFromSource(void* out, std::size_t size);
	bool fill();

	const unsigned char* m_data = nullptr;
	std::uint64_t m_size;
	std::uint64_t m_offset = 0;
	std::uint32_t m_version;
	// Over a file: where the payload starts, a small read-ahead for the fields between the
	// arrays, and the checksum of every byte fetched so far.
	const ByteSource* m_source = nullptr;
	std::uint64_t m_start = 0;
	std::uint64_t m_fetched = 0;
	std::vector<unsigned char> m_buffer;
	std::size_t m_bufferBegin = 0;
	std::size_t m_bufferEnd = 0;
	std::unique_ptr<KestrionFileFormat::ChecksumState> m_checksum;
	bool m_failed = false;
};

/// A serialiser of one kind of host data object into the native data file's blocks. The host's
/// own data kinds come with the file; a library above the data library (graphs) adds its own
/// while it is loaded and removes it before it goes.
class KestrionFileSerializer
{
public:
	virtual ~KestrionFileSerializer() = default;

	virtual std::uint32_t typeId() const = 0;
	/// Written into the block; newer versions are refused on reading.
	virtual std::uint32_t version() const = 0;
	/// For people: "Mesh", "Image set", ...
	virtual std::string name() const = 0;
	/// Whether this serialiser writes the object.
	virtual bool handles(const Data& data) const = 0;
	/// Writes the object's own content (the file keeps name and components itself).
	virtual bool write(const Data& data, BlockOutput& out) const = 0;
	/// The object the payload holds, or null with `error` set. The whole payload must be used.
	virtual std::unique_ptr<Data> read(BlockInput& in, std::string& error) const = 0;

	/// False (with an error logged) for null or a type id already taken; the serialiser is dropped.
	static bool add(std::unique_ptr<KestrionFileSerializer> serializer);
	/// False when no serialiser has that id.
	static bool remove(std::uint32_t typeId);
	static const KestrionFileSerializer* forType(std::uint32_t typeId);
	/// The first serialiser that handles the object, or null.
	static const KestrionFileSerializer* forData(const Data& data);
	/// Every serialiser, by ascending type id.
	static std::vector<const KestrionFileSerializer*> all();
};
}
