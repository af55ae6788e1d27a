#pragma once

#include "host/lib/io/KestrionFileFormat.h"

#include <cstdint>
#include <streambuf>
#include <vector>

namespace Kestrion
{
class ByteSink;
class ByteSource;

/// The input stream buffer a block plug-in reads its block through: bounded to the block's bytes
/// (the rest of the file is out of its reach) and seekable within them, positions counting from
/// the block's start. Bytes in memory are handed out in place; a file is read in chunks.
class SourceStreamBuf : public std::streambuf
{
public:
	SourceStreamBuf(const ByteSource& source, std::uint64_t begin, std::uint64_t end);

	const ByteSource& source() const { return m_source; }
	std::uint64_t begin() const { return m_begin; }
	std::uint64_t end() const { return m_end; }
	/// The offset in the source of the next byte to read.
	std::uint64_t position() const;

protected:
	int_type underflow() override;
	std::streamsize xsgetn(char_type* out, std::streamsize count) override;
	std::streamsize showmanyc() override;
	pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
	pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
	bool moveTo(std::uint64_t position);

	const ByteSource& m_source;
	const std::uint64_t m_begin;
	const std::uint64_t m_end;
	std::vector<char> m_buffer;
	/// Source offset of the first byte of the get area.
	std::uint64_t m_bufferStart;
};

/// The output stream buffer a block plug-in writes its block through. It forwards to the file's
/// sink and keeps the payload checksum as the bytes pass. A nested file written on it goes to
/// the sink directly (`noteNestedFile`); a payload that is exactly one nested file is marked as
/// such and carries no checksum of its own.
class BlockWriteBuf : public std::streambuf
{
public:
	explicit BlockWriteBuf(ByteSink& sink);

	ByteSink& sink() { return m_sink; }
	/// Writes what is buffered to the sink; false when the sink fails.
	bool flushPending();
	/// Sink offset where the payload starts.
	std::uint64_t payloadStart() const { return m_start; }
	/// A nested file went to the sink directly over [start, end).
	void noteNestedFile(std::uint64_t start, std::uint64_t end);

	struct Result
	{
		bool ok = false;
		std::uint64_t length = 0;
		bool nestedFile = false;
		std::uint64_t checksum = 0;
	};
	/// Flushes and describes the payload written.
	Result finish();

protected:
	int_type overflow(int_type c) override;
	std::streamsize xsputn(const char_type* data, std::streamsize count) override;
	int sync() override;
	/// Reports the position (relative to the payload start); moving is not supported.
	pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;

private:
	bool forward(const char* data, std::size_t count);

	ByteSink& m_sink;
	const std::uint64_t m_start;
	std::vector<char> m_buffer;
	KestrionFileFormat::ChecksumState m_checksum;
	/// False once bytes reached the sink around the checksum (a nested file).
	bool m_checksumComplete = true;
	int m_nestedFiles = 0;
	std::uint64_t m_nestedStart = 0;
	std::uint64_t m_nestedEnd = 0;
	bool m_failed = false;
};
}
