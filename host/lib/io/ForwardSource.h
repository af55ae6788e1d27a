#pragma once

#include "host/lib/io/KestrionFileBytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
/// Bytes that arrive front to back in pieces, such as an archive entry as it inflates, offered
/// to the file readers as a `ByteSource` so that they read it where it lies instead of from a
/// copy on the disk. The readers read forward: a read may go back only into the first
/// `headBytes`, which are kept for a reader that looks at a header twice; any other read starts at
/// or after the furthest byte read so far (the bytes between are read and dropped). A read that
/// would go back further fails.
class ForwardSource : public ByteSource
{
public:
	/// Fills up to `size` bytes and says how many, 0 at the end, nothing when they cannot be read.
	using Pieces = std::function<std::optional<std::size_t>(void* buffer, std::size_t size)>;
	static constexpr std::size_t headBytes = 4096;

	ForwardSource(Pieces pieces, std::uint64_t size);

	std::uint64_t size() const override { return m_size; }
	bool read(std::uint64_t offset, void* out, std::size_t count) const override;

	/// Once a reader is done: empty when it read every byte and the pieces ended there (where an
	/// archive entry checks itself), otherwise why not. Bytes a reader left are never read: a file
	/// holds no more than its content needs.
	std::string finish() const;

private:
	/// Appends `count` bytes at the furthest position to `out` (may be null: dropped).
	bool pull(unsigned char* out, std::uint64_t count) const;

	Pieces m_pieces;
	std::uint64_t m_size;
	// Reading is logically const for the readers; the position it has come to is state of the
	// stream behind it.
	mutable std::vector<unsigned char> m_head;
	mutable std::uint64_t m_fetched = 0;
	mutable bool m_failed = false;
};
}
