#pragma once

#include "host/core/ByteBufferView.h"
#include "host/lib/data/OwningDataList.h"
#include "host/lib/io/KestrionFileFormat.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class ByteSource;
class Progress;
class Properties;

/// Reads one native data file from a range of a byte source (KestrionFileFormat.md): checks
/// every block before it interprets it, and hands the blocks of plug-ins a stream bounded to
/// their payload. Used by `KestrionFile` only.
class KestrionFileReader
{
public:
	KestrionFileReader(const ByteSource& source, std::uint64_t begin, std::uint64_t end, Progress* progress);

	/// The objects (all for −1, else only the one at that position), or empty with `error` set.
	/// `properties` receives the file's properties tree, null when it has none.
	std::optional<OwningDataList> read(int index, std::unique_ptr<Properties>& properties, std::string& error);
	/// Bytes from the range's start to the end of the file's last block.
	std::uint64_t readPosition() const { return m_position - m_begin; }
	/// True when the last `read` was ended by the user's cancel.
	bool canceled() const { return m_canceled; }

private:
	struct Block
	{
		KestrionFileFormat::BlockHeader header;
		std::uint64_t payloadOffset = 0;
		int number = 0;
	};

	bool nextBlock(Block& block, std::string& error);
	/// The checked payload as stored (compressed or not), in memory until the next call.
	bool storedPayload(const Block& block, const unsigned char*& out, std::string& error);
	/// The checked (and inflated) payload of a built-in block, in memory until the next call.
	bool payload(const Block& block, ByteBufferView& out, std::string& error);
	/// The properties tree of a block, inflated piece by piece as it is read and never held
	/// whole, within what `PropertiesBudget::storedAllowance` allows for its stored bytes.
	std::unique_ptr<Properties> tree(const Block& block, std::string& error);
	/// Checks a plug-in block's payload in place, without keeping it.
	bool verifyInPlace(const Block& block, std::string& error);
	std::unique_ptr<Data> readObject(const Block& block, const Properties& info, bool& unknown, std::string& error);

	const ByteSource& m_source;
	const std::uint64_t m_begin;
	const std::uint64_t m_end;
	std::uint64_t m_position;
	Progress* m_progress;
	bool m_canceled = false;
	std::unique_ptr<unsigned char[]> m_scratch;
	std::uint64_t m_scratchSize = 0;
	std::vector<unsigned char> m_inflated;
};
}
