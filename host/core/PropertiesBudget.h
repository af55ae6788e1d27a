#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Kestrion
{
/// What reading a properties tree may hold at once, tied to the bytes it was read from: every
/// block, parameter and attribute (and what waits to become one) is charged as the allocator
/// hands it out, and the read is refused once what it holds passes the allowance. A text or a
/// block that inflates a thousandfold, or that is made of millions of empty blocks, is refused
/// for what it would take instead of being built first.
class PropertiesBudget
{
public:
	/// `allowance`: the bytes the tree may take, asked again whenever more is charged (it may
	/// grow with the bytes read so far). `source`: what the bytes are, for the reason ("a text of
	/// its size").
	PropertiesBudget(std::function<std::uint64_t()> allowance, std::string source);

	/// Adds to what is held; false once the total passes the allowance (the reason is kept).
	bool charge(std::uint64_t bytes);
	void release(std::uint64_t bytes);
	bool exceeded() const { return m_exceeded; }
	/// What may still be charged.
	std::uint64_t room() const;
	/// "building it would take more than N bytes, more than <source> may"; empty until exceeded.
	const std::string& reason() const { return m_reason; }

	/// What the allocator hands out for a request of that many bytes: 16-byte steps after an
	/// 8-byte header, 32 at least.
	static std::uint64_t heapBlock(std::uint64_t bytes);
	/// Heap a text takes beside its own object: short ones live inside it.
	static std::uint64_t heapOf(const std::string& text);

	// What the pieces of a tree take, as a `Properties` block stores them.
	/// A parameter's name, value and details pointer in its block's list.
	static const std::uint64_t paramBytes;
	/// A parameter's slots in the block's name index (twice as many as names, and the old ones
	/// while it grows).
	static constexpr std::uint64_t indexBytesPerParam = 48;
	/// A block itself and its place in its parent's list (which doubles as it grows).
	static const std::uint64_t blockBytes;
	/// One attribute (name → text) of a block or a parameter, without its texts.
	static constexpr std::uint64_t attributeBytes = 96;

	/// The allowance of a tree read from `storedBytes` of a file, compressed or not: the tree of a
	/// real collection takes about 140 times its compressed bytes, a block of empty sub-blocks
	/// that inflates a thousandfold 12 000 times.
	static std::uint64_t storedAllowance(std::uint64_t storedBytes);

private:
	std::function<std::uint64_t()> m_allowance;
	std::string m_source;
	std::uint64_t m_held = 0;
	bool m_exceeded = false;
	std::string m_reason;
};
}
