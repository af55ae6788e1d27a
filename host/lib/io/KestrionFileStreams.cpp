/*
 * Two stream buffers let code that expects standard streams work on a single block. The reading
 * one maps stream positions onto a byte range of a source, serving memory in place and refilling a
 * chunk buffer otherwise. The writing one gathers small writes, passes them to the sink in order
 * and adds them to a running checksum. Its `finish` must come last, because it flushes the
 * remaining bytes and settles how the payload is described.
 */
#include "host/lib/io/KestrionFileStreams.h"

#include "host/lib/io/KestrionFileBytes.h"

#include <algorithm>
#include <cstring>

namespace Kestrion
{
namespace
{
constexpr std::size_t kChunkSize = std::size_t(1) << 16;
}

SourceStreamBuf::SourceStreamBuf(const ByteSource& source, std::uint64_t begin, std::uint64_t end)
	: m_source(source)
	, m_begin(begin)
	, m_end(std::max(begin, end))
	, m_bufferStart(begin)
{
	// `m_bufferStart` stays at `begin` here, so `position` uses the same sum for memory and for
	// chunks.
	if (const unsigned char* memory = m_source.memory())
	{
		// The whole block is the get area: reads are copies out of the caller's memory.
		char* first = const_cast<char*>(reinterpret_cast<const char*>(memory + m_begin));
		setg(first, first, first + (m_end - m_begin));
	}
	else
		m_buffer.resize(kChunkSize);
}

std::uint64_t SourceStreamBuf::position() const
{
	// With a get area that starts at source offset 1000 and 24 bytes taken from it, this gives
	// 1024.
	return m_bufferStart + static_cast<std::uint64_t>(gptr() - eback());
}

bool SourceStreamBuf::moveTo(std::uint64_t position)
{
	// The end itself is a valid target: the seek succeeds and the next read reports the end of the
	// stream.
	if (position < m_begin || position > m_end)
		return false;
	if (m_source.memory())
	{
		setg(eback(), eback() + (position - m_begin), egptr());
		return true;
	}
	// An empty get area makes the next read fetch from the new place. Nothing is read here, so a
	// seek over a file cannot fail on input.
	m_bufferStart = position;
	setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
	return true;
}

SourceStreamBuf::int_type SourceStreamBuf::underflow()
{
	if (gptr() < egptr())
		return traits_type::to_int_type(*gptr());
	if (m_source.memory())
		return traits_type::eof();
	const std::uint64_t next = position();
	const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer.size(), m_end - next));
	// A failed read returns before `m_bufferStart` and the get area change, so `position` still
	// names the first byte not delivered.
	if (count == 0 || !m_source.read(next, m_buffer.data(), count))
		return traits_type::eof();
	m_bufferStart = next;
	setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + count);
	return traits_type::to_int_type(*gptr());
}

std::streamsize SourceStreamBuf::xsgetn(char_type* out, std::streamsize count)
{
	if (count <= 0)
		return 0;
	std::streamsize done = 0;
	// What the get area holds first, then large remainders straight from the source.
	const std::streamsize inBuffer = std::min<std::streamsize>(count, egptr() - gptr());
	if (inBuffer > 0)
	{
		std::memcpy(out, gptr(), static_cast<std::size_t>(inBuffer));
		// Not gbump: a block in memory may be larger than an int counts.
		setg(eback(), gptr() + inBuffer, egptr());
		done = inBuffer;
	}
	// In memory the get area reaches to the end of the block, so a short count already means the
	// end.
	if (done == count || m_source.memory())
		return done;
	const std::uint64_t next = position();
	const auto rest = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count - done), m_end - next));
	// With 100 bytes buffered and 200000 asked for in a long enough block, 199900 remain: more
	// than the 65536 of the buffer, so one read takes them without a second copy. Smaller rests go
	// through `underflow`, which leaves read-ahead for later calls.
	if (rest >= m_buffer.size())
	{
		if (!m_source.read(next, out + done, rest))
			return done;
		// The direct read went around the buffer; without this move the next read would deliver
		// the same bytes again.
		moveTo(next + rest);
		return done + static_cast<std::streamsize>(rest);
	}
	while (done < count && underflow() != traits_type::eof())
	{
		const std::streamsize piece = std::min<std::streamsize>(count - done, egptr() - gptr());
		std::memcpy(out + done, gptr(), static_cast<std::size_t>(piece));
		setg(eback(), gptr() + piece, egptr());
		done += piece;
	}
	return done;
}

std::streamsize SourceStreamBuf::showmanyc()
{
	// Counts up to the end of the block, not just what is buffered; -1 says that a further read
	// would find nothing.
	const std::uint64_t left = m_end - position();
	return left == 0 ? -1 : static_cast<std::streamsize>(left);
}

SourceStreamBuf::pos_type SourceStreamBuf::seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which)
{
	if (!(which & std::ios_base::in))
		return pos_type(off_type(-1));
	std::int64_t base = 0;
	if (direction == std::ios_base::beg)
		base = 0;
	else if (direction == std::ios_base::cur)
		base = static_cast<std::int64_t>(position() - m_begin);
	else
		base = static_cast<std::int64_t>(m_end - m_begin);
	// Targets count from the start of the block. In a block of 500 bytes at source offset 1000,
	// seeking -100 from the end gives 500 - 100 = 400, hence source offset 1400. Negative targets
	// are refused before the unsigned cast could turn them into huge ones.
	const std::int64_t target = base + static_cast<std::int64_t>(offset);
	if (target < 0 || !moveTo(m_begin + static_cast<std::uint64_t>(target)))
		return pos_type(off_type(-1));
	return pos_type(off_type(target));
}

SourceStreamBuf::pos_type SourceStreamBuf::seekpos(pos_type position, std::ios_base::openmode which)
{
	return seekoff(off_type(position), std::ios_base::beg, which);
}

// The payload starts where the sink stands now, so the block's header must be written before this
// is constructed.
BlockWriteBuf::BlockWriteBuf(ByteSink& sink)
	: m_sink(sink)
	, m_start(sink.position())
	, m_buffer(kChunkSize)
{
	setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

bool BlockWriteBuf::forward(const char* data, std::size_t count)
{
	if (m_failed)
		return false;
	if (count == 0)
		return true;
	if (!m_sink.write(data, count))
	{
		m_failed = true;
		return false;
	}
	// Added only after the sink took the bytes, in the order they were sent. A failure is kept in
	// `m_failed`, so nothing is written behind a gap.
	m_checksum.update(data, count);
	return true;
}

bool BlockWriteBuf::flushPending()
{
	const auto count = static_cast<std::size_t>(pptr() - pbase());
	// Only the pointers are reset; the bytes stay in `m_buffer` for `forward`. The count has to be
	// taken first.
	setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
	return forward(m_buffer.data(), count);
}

void BlockWriteBuf::noteNestedFile(std::uint64_t start, std::uint64_t end)
{
	// Bytes still pending must be flushed before the nested file is written, or they would land
	// behind it.
	m_checksumComplete = false;
	++m_nestedFiles;
	m_nestedStart = start;
	m_nestedEnd = end;
}

BlockWriteBuf::int_type BlockWriteBuf::overflow(int_type c)
{
	if (!flushPending())
		return traits_type::eof();
	// Called with the end marker, this is a plain flush, and success must be reported as something
	// other than that marker.
	if (traits_type::eq_int_type(c, traits_type::eof()))
		return traits_type::not_eof(c);
	*pptr() = traits_type::to_char_type(c);
	pbump(1);
	return c;
}

std::streamsize BlockWriteBuf::xsputn(const char_type* data, std::streamsize count)
{
	if (count <= 0)
		return 0;
	// What fits is at most 65536 bytes, so the int that `pbump` takes is wide enough.
	if (count <= epptr() - pptr())
	{
		std::memcpy(pptr(), data, static_cast<std::size_t>(count));
		pbump(static_cast<int>(count));
		return count;
	}
	// Larger pieces skip the buffer, but what is pending goes first to keep the order.
	if (!flushPending() || !forward(data, static_cast<std::size_t>(count)))
		return 0;
	return count;
}

int BlockWriteBuf::sync()
{
	return flushPending() ? 0 : -1;
}

BlockWriteBuf::pos_type BlockWriteBuf::seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which)
{
	if (offset != 0 || direction != std::ios_base::cur || !(which & std::ios_base::out))
		return pos_type(off_type(-1));
	// With the payload starting at 1000, the sink at 1200 and 50 bytes pending, the position is
	// 250.
	return pos_type(off_type(m_sink.position() - m_start + static_cast<std::uint64_t>(pptr() - pbase())));
}

BlockWriteBuf::Result BlockWriteBuf::finish()
{
	Result result;
	if (!flushPending() || m_failed)
		return result;
	const std::uint64_t end = m_sink.position();
	result.length = end - m_start;
	// Matching both ends means that no byte lies before or after the nested file; otherwise the
	// payload gets an ordinary checksum.
	if (m_nestedFiles == 1 && m_nestedStart == m_start && m_nestedEnd == end)
	{
		result.nestedFile = true;
		result.ok = true;
		return result;
	}
	if (m_checksumComplete)
	{
		result.checksum = m_checksum.value();
		result.ok = true;
		return result;
	}
	// Part of the payload bypassed this buffer: read it back for the checksum.
	KestrionFileFormat::ChecksumState checksum;
	std::vector<char> chunk(kChunkSize);
	for (std::uint64_t offset = m_start; offset < end;)
	{
		const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - offset));
		// A failed read back leaves `ok` false, so a length without a checksum is not taken for a
		// finished payload.
		if (!m_sink.readBack(offset, chunk.data(), count))
			return result;
		checksum.update(chunk.data(), count);
		offset += count;
	}
	result.checksum = checksum.value();
	result.ok = true;
	return result;
}
}
