// Bytes read front to back as a byte source: what readers that look back at a header may do.
#include "host/lib/io/ForwardSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace Kestrion
{
namespace
{
/// `size` bytes 0, 1, 2, ... in pieces of at most 1000; `extra` more bytes than declared follow.
ForwardSource counting(std::uint64_t size, std::uint64_t extra = 0)
{
	// The lambda is mutable because it keeps its own position between calls; each source therefore
	// counts from 0.
	return ForwardSource(
		[size, extra, at = std::uint64_t(0)](void* buffer, std::size_t room) mutable -> std::optional<std::size_t> {
			// The smallest of the three limits wins: with 20000 bytes and ample room, twenty
			// pieces of 1000 are followed by a count of 0, which marks the end.
			const auto count = static_cast<std::size_t>(std::min<std::uint64_t>({room, 1000, size + extra - at}));
			for (std::size_t i = 0; i < count; ++i)
				static_cast<unsigned char*>(buffer)[i] = static_cast<unsigned char>(at + i);
			at += count;
			return count;
		},
		size);
}

// A refused read comes back as an empty vector, so the tests can compare results directly.
std::vector<unsigned char> readAt(const ForwardSource& source, std::uint64_t offset, std::size_t count)
{
	std::vector<unsigned char> out(count);
	return source.read(offset, out.data(), count) ? out : std::vector<unsigned char>{};
}

// Values wrap at 256, as in the source: offset 352 starts with 96.
std::vector<unsigned char> expected(std::uint64_t offset, std::size_t count)
{
	std::vector<unsigned char> out(count);
	for (std::size_t i = 0; i < count; ++i)
		out[i] = static_cast<unsigned char>(offset + i);
	return out;
}

TEST(ForwardSource, ReadsGoForwardAndBackOnlyIntoTheHead)
{
	// The reads share one source and their order matters, since each moves the furthest byte
	// reached or relies on it.
	const ForwardSource source = counting(20000);
	EXPECT_EQ(readAt(source, 0, 540), expected(0, 540));
	EXPECT_EQ(readAt(source, 352, 300), expected(352, 300)) << "back into the head and on past it";
	EXPECT_EQ(readAt(source, 9000, 10), expected(9000, 10)) << "what lies between is dropped";
	EXPECT_EQ(readAt(source, 100, 10), expected(100, 10)) << "the head stays";
	EXPECT_TRUE(readAt(source, 5000, 10).empty()) << "behind the furthest byte, beyond the head";
	EXPECT_TRUE(readAt(source, 19990, 11).empty()) << "beyond the size";
	// The furthest byte read ends at 9010, and 20000 - 9010 = 10990. The refused reads before this
	// consumed nothing.
	EXPECT_EQ(source.finish(), "it holds 10990 bytes beyond what its content needs");
	EXPECT_EQ(readAt(source, 9010, 10990), expected(9010, 10990));
	EXPECT_EQ(source.finish(), "");

	// One byte follows the declared 100, and only finishing reveals it, as the read itself
	// succeeds.
	const ForwardSource longer = counting(100, 1);
	EXPECT_EQ(readAt(longer, 0, 100), expected(0, 100));
	EXPECT_EQ(longer.finish(), "it holds more bytes than it declares");

	const ForwardSource cut([](void*, std::size_t) { return std::optional<std::size_t>(0); }, 10);
	EXPECT_TRUE(readAt(cut, 0, 5).empty()) << "the pieces end before the declared size";
	EXPECT_EQ(cut.finish(), "it cannot be read");
}
}
}
