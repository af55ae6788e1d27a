/*
 * Serves reads by offset from a stream that can only move forward. A read takes what it can from
 * the kept head, and pull fetches the rest after dropping the bytes before the wanted offset. One
 * failed piece sets m_failed for good, so later reads fail too. Reading moves the position without
 * a lock, so threads must not share a source.
 */
#include "host/lib/io/ForwardSource.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace Kestrion
{
ForwardSource::ForwardSource(Pieces pieces, std::uint64_t size)
	: m_pieces(std::move(pieces))
	, m_size(size)
{
}

bool ForwardSource::pull(unsigned char* out, std::uint64_t count) const
{
	unsigned char dropped[4096];
	while (count > 0 && !m_failed)
	{
		unsigned char* target = out ? out : dropped;
		const std::size_t wanted = static_cast<std::size_t>(out ? count : std::min<std::uint64_t>(count, sizeof dropped));
		const std::optional<std::size_t> got = m_pieces(target, wanted);
		// A piece of 0 bytes means the stream ended before the declared size, which counts as a
		// failure.
		if (!got || *got == 0 || *got > wanted)
		{
			m_failed = true;
			break;
		}
		// The head keeps what a reader may come back to.
		if (m_fetched < headBytes)
		{
			const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(*got, headBytes - m_fetched));
			m_head.insert(m_head.end(), target, target + kept);
		}
		m_fetched += *got;
		count -= *got;
		if (out)
			out += *got;
	}
	return !m_failed;
}

bool ForwardSource::read(std::uint64_t offset, void* out, std::size_t count) const
{
	if (m_failed || offset > m_size || count > m_size - offset)
		return false;
	auto* target = static_cast<unsigned char*>(out);
	if (offset < m_fetched)
	{
		// Only the head can be read again, and only up to where the stream stands.
		if (offset >= m_head.size() || (offset + count > m_head.size() && m_head.size() != m_fetched))
			return false;
		// With 100 bytes fetched, a read of 80 at offset 60 copies 40 from the head and pulls the
		// other 40.
		const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_head.size() - offset));
		std::memcpy(target, m_head.data() + offset, kept);
		target += kept;
		offset += kept;
		count -= kept;
	}
	return count == 0 || (pull(nullptr, offset - m_fetched) && pull(target, count));
}

std::string ForwardSource::finish() const
{
	if (m_failed)
		return "it cannot be read";
	if (m_fetched != m_size)
		return fmt::format("it holds {} bytes beyond what its content needs", m_size - m_fetched);
	unsigned char probe = 0;
	const std::optional<std::size_t> more = m_pieces(&probe, 1);
	if (!more)
		return "it cannot be read";
	return *more == 0 ? std::string() : "it holds more bytes than it declares";
}
}
