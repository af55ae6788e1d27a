/*
 * Turns a tree of properties into one flat run of bytes and back. A block is stored as its name,
 * attributes, parameters and sub-blocks, depth first, with a length before each text and a count
 * before each list. writeBlock and readBlock walk that same order, so a change to one needs the
 * matching change in the other. Reading pulls the bytes through a small window and checks lengths,
 * counts and the budget before it builds what they announce. A tree is handed out only when it was
 * read whole and the bytes end with it.
 */
#include "host/lib/io/PropertiesBinary.h"

#include "host/core/Properties.h"
#include "host/core/PropertiesBudget.h"
#include "host/lib/io/KestrionFileFormat.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace Kestrion::PropertiesBinary
{
namespace
{
// Says which optional texts follow a parameter's key. A default may itself lack a value: 2 is a
// default without text, 6 (2 + 4) one with text. The reader refuses 4 without 2, and bits above
// these three.
enum ParamFlags : std::uint8_t
{
	HasValue = 1,
	HasDefault = 2,
	DefaultHasValue = 4
};

class Writer
{
public:
	explicit Writer(ByteBuffer& out)
		: m_out(out)
	{
	}

	void u8(std::uint8_t value) { m_out.append(ByteBufferView(&value, 1)); }
	void u32(std::uint32_t value)
	{
		unsigned char bytes[4];
		KestrionFileFormat::storeU32(bytes, value);
		m_out.append(ByteBufferView(bytes, 4));
	}
	void string(const std::string& text)
	{
		u32(static_cast<std::uint32_t>(text.size()));
		m_out.append(ByteBufferView::fromString(text));
	}
	// The map iterates in key order, so equal maps give equal bytes.
	void pairs(const std::map<std::string, std::string>& map)
	{
		u32(static_cast<std::uint32_t>(map.size()));
		for (const auto& [key, value] : map)
		{
			string(key);
			string(value);
		}
	}

private:
	ByteBuffer& m_out;
};

// Appends as it goes: when a nested block is too deep, the blocks around it are already partly in
// the output. The root has depth 1, and readBlock applies the same limit.
bool writeBlock(const Properties& block, Writer& out, int depth, std::string& error)
{
	if (depth > maxDepth)
	{
		error = "properties nested deeper than " + std::to_string(maxDepth) + " levels";
		return false;
	}
	out.string(block.name());
	out.pairs(block.attributes());
	const std::vector<std::string> names = block.paramNames();
	out.u32(static_cast<std::uint32_t>(names.size()));
	for (const std::string& key : names)
	{
		const std::optional<std::string> value = block.paramText(key);
		const bool hasDefault = block.hasParamDefault(key);
		const std::optional<std::string> defaultValue = block.paramDefaultText(key);
		std::uint8_t flags = 0;
		if (value)
			flags |= HasValue;
		if (hasDefault)
			flags |= HasDefault;
		if (defaultValue)
			flags |= DefaultHasValue;
		out.string(key);
		out.u8(flags);
		if (value)
			out.string(*value);
		if (defaultValue)
			out.string(*defaultValue);
		// Type and attributes are written for every parameter, with no flag, even when zero or
		// empty.
		out.u32(block.paramType(key));
		out.pairs(block.paramAttributes(key));
	}
	const std::vector<const Properties*> subBlocks = block.subPropertiesAll();
	out.u32(static_cast<std::uint32_t>(subBlocks.size()));
	for (const Properties* sub : subBlocks)
		if (!writeBlock(*sub, out, depth + 1, error))
			return false;
	return true;
}

/// Reads the bytes as they arrive in pieces, so that a block that inflates to hundreds of
/// megabytes is never held whole, and charges what the tree takes to the budget as it grows.
class Reader
{
public:
	Reader(const Pieces& pieces, std::uint64_t length, PropertiesBudget& budget)
		: m_pieces(pieces)
		, m_length(length)
		, m_budget(budget)
		, m_window(static_cast<std::size_t>(std::min<std::uint64_t>(length, windowBytes)))
	{
	}

	/// Bytes of the tree not read yet.
	std::uint64_t remaining() const { return m_length - m_consumed; }
	PropertiesBudget& budget() { return m_budget; }
	/// Why the pieces stopped coming; empty while they come.
	const std::string& sourceProblem() const { return m_sourceProblem; }

	bool u8(std::uint8_t& out)
	{
		if (!ensure(1))
			return false;
		out = m_window[m_begin];
		take(1);
		return true;
	}
	bool u32(std::uint32_t& out)
	{
		if (!ensure(4))
			return false;
		out = KestrionFileFormat::loadU32(m_window.data() + m_begin);
		take(4);
		return true;
	}
	/// A count of items that take at least `minItemBytes` each: never more than the bytes allow.
	bool count(std::uint32_t& out, std::size_t minItemBytes)
	{
		// Dividing avoids a product that could overflow. With 100 bytes left and 13 per item, 7
		// items pass and 8 are refused before anything is reserved for them.
		return u32(out) && out <= remaining() / minItemBytes;
	}
	/// A text the tree keeps: charged before it is built, so that a length the budget cannot
	/// hold is refused before it is allocated.
	bool string(std::string& out)
	{
		std::uint32_t size = 0;
		if (!u32(size) || size > remaining())
			return false;
		out.clear();
		// A text that fits the string's built-in buffer needs no heap block, so it charges 0; a
		// longer one also pays for its terminating null.
		if (!m_budget.charge(size > std::string().capacity() ? PropertiesBudget::heapBlock(std::uint64_t(size) + 1) : 0))
			return false;
		out.reserve(size);
		while (out.size() < size)
		{
			// Asking for a single byte lets a text longer than the window pass through it piece by
			// piece.
			if (!ensure(1))
				return false;
			const std::size_t piece = std::min<std::size_t>(size - out.size(), m_end - m_begin);
			out.append(reinterpret_cast<const char*>(m_window.data() + m_begin), piece);
			take(piece);
		}
		return true;
	}
	bool pairs(std::map<std::string, std::string>& out)
	{
		std::uint32_t n = 0;
		// Even two empty texts take two length fields, 4 + 4 bytes.
		if (!count(n, 8))
			return false;
		for (std::uint32_t i = 0; i < n; ++i)
		{
			std::string key, value;
			// A key given twice is written by no tree: keeping either value would drop the other.
			if (!m_budget.charge(PropertiesBudget::attributeBytes) || !string(key) || !string(value) ||
				!out.emplace(std::move(key), std::move(value)).second)
				return false;
		}
		return true;
	}
	/// After the tree: true when the pieces end where the tree did.
	bool atEnd()
	{
		if (remaining() != 0 || m_begin != m_end)
			return false;
		unsigned char probe = 0;
		// Asks for one byte beyond the stated length; only an answer of zero bytes proves that the
		// source ends here.
		const std::optional<std::size_t> more = m_pieces(&probe, 1);
		if (!more)
			m_sourceProblem = "the bytes cannot be read";
		return more && *more == 0;
	}

private:
	static constexpr std::uint64_t windowBytes = std::uint64_t(1) << 16;

	void take(std::size_t count)
	{
		m_begin += count;
		m_consumed += count;
	}
	/// At least `count` bytes in the window (fewer than its size), unless the tree ends first.
	bool ensure(std::size_t count)
	{
		if (m_end - m_begin >= count)
			return true;
		// Fails without a source problem: the tree claims more than its stated length, which
		// read() reports as truncated or malformed.
		if (count > remaining())
			return false;
		// Moves the unread bytes to the front, so the whole rest of the window is free for the
		// next piece. From here m_end is also the number of unread bytes, which the sum below
		// relies on.
		std::copy(m_window.begin() + static_cast<std::ptrdiff_t>(m_begin), m_window.begin() + static_cast<std::ptrdiff_t>(m_end), m_window.begin());
		m_end -= m_begin;
		m_begin = 0;
		while (m_end - m_begin < count)
		{
			// Never past the tree's own length: what follows belongs to the caller.
			const std::uint64_t wanted = std::min<std::uint64_t>(m_window.size() - m_end, m_length - m_consumed - m_end);
			const std::optional<std::size_t> got = m_pieces(m_window.data() + m_end, static_cast<std::size_t>(wanted));
			// A piece larger than asked for would put m_end past the window; an empty one would
			// loop forever.
			if (!got || *got == 0 || *got > wanted)
			{
				m_sourceProblem = !got ? "the bytes cannot be read" : "the bytes end before the tree";
				return false;
			}
			m_end += *got;
		}
		return true;
	}

	const Pieces& m_pieces;
	std::uint64_t m_length;
	PropertiesBudget& m_budget;
	std::vector<unsigned char> m_window;
	std::size_t m_begin = 0, m_end = 0;
	// Counts bytes handed out, not bytes fetched: those still waiting in the window count as
	// remaining.
	std::uint64_t m_consumed = 0;
	std::string m_sourceProblem;
};

// Sets the error only for excessive depth; for other failures read() finds the reason from the
// budget and the reader. The block may be left half filled.
bool readBlock(Reader& in, Properties& block, int depth, std::string& error)
{
	if (depth > maxDepth)
	{
		error = "properties nested deeper than " + std::to_string(maxDepth) + " levels";
		return false;
	}
	std::string name;
	std::map<std::string, std::string> attributes;
	if (!in.string(name) || !in.pairs(attributes))
		return false;
	block.setName(name);
	block.setAttributes(attributes);
	std::uint32_t numParams = 0;
	// The smallest parameter: key length 4, flags 1, type 4, attribute count 4.
	if (!in.count(numParams, 13))
		return false;
	// Room for every parameter at once: a list that doubles as it fills holds up to three times
	// what it keeps while it moves.
	if (!in.budget().charge(numParams * (PropertiesBudget::paramBytes + PropertiesBudget::indexBytesPerParam)))
		return false;
	block.reserveParams(numParams);
	for (std::uint32_t i = 0; i < numParams; ++i)
	{
		std::string key;
		std::uint8_t flags = 0;
		// A repeated key is refused here, before its value could overwrite the earlier one.
		if (!in.string(key) || !in.u8(flags) || (flags & ~std::uint8_t(HasValue | HasDefault | DefaultHasValue)) != 0 ||
			((flags & DefaultHasValue) && !(flags & HasDefault)) || block.hasParam(key))
			return false;
		if (flags & HasValue)
		{
			std::string value;
			if (!in.string(value))
				return false;
			block.setParamText(key, std::move(value));
		}
		else
			block.setParamWithoutValue(key);
		if (flags & HasDefault)
		{
			std::optional<std::string> defaultValue;
			// Charged even for a default without text, since the block records that too.
			if (!in.budget().charge(PropertiesBudget::attributeBytes))
				return false;
			if (flags & DefaultHasValue)
			{
				defaultValue.emplace();
				if (!in.string(*defaultValue))
					return false;
			}
			block.setParamDefaultText(key, std::move(defaultValue));
		}
		std::uint32_t type = 0;
		std::map<std::string, std::string> paramAttributes;
		if (!in.u32(type) || !in.pairs(paramAttributes))
			return false;
		if (type != 0)
			block.setParamType(key, type);
		if (!paramAttributes.empty())
			block.setParamAttributes(key, paramAttributes);
	}
	std::uint32_t numSubBlocks = 0;
	// The smallest block is four empty fields of 4 bytes: name length and the counts of
	// attributes, parameters and sub-blocks.
	if (!in.count(numSubBlocks, 16))
		return false;
	for (std::uint32_t i = 0; i < numSubBlocks; ++i)
	{
		// Each block is charged by whoever creates it: sub-blocks here, the root in read().
		if (!in.budget().charge(PropertiesBudget::blockBytes))
			return false;
		// Created nameless; the recursive call reads and sets the name.
		Properties* sub = block.addSubProperties(std::string());
		if (!readBlock(in, *sub, depth + 1, error))
			return false;
	}
	return true;
}
}

bool write(const Properties& properties, ByteBuffer& out, std::string& error)
{
	Writer writer(out);
	return writeBlock(properties, writer, 1, error);
}

std::unique_ptr<Properties> read(const Pieces& pieces, std::uint64_t length, PropertiesBudget& budget, std::string& error)
{
	Reader reader(pieces, length, budget);
	auto properties = std::make_unique<Properties>();
	error.clear();
	const bool read = budget.charge(PropertiesBudget::blockBytes) && readBlock(reader, *properties, 1, error);
	if (!read || !reader.atEnd())
	{
		// The order matters: a refused charge or a failed source also ends the parse, and would
		// otherwise be reported as malformed properties.
		if (budget.exceeded())
			error = budget.reason();
		else if (!reader.sourceProblem().empty())
			error = reader.sourceProblem();
		else if (error.empty())
			error = read ? "trailing bytes after the properties" : "truncated or malformed properties";
		return nullptr;
	}
	return properties;
}

std::unique_ptr<Properties> read(ByteBufferView bytes, std::string& error)
{
	// Serves the bytes in memory as pieces, moving the view forward on each call; once it is empty
	// the count is 0, which atEnd() takes as the end.
	ByteBufferView rest = bytes;
	const Pieces whole = [&rest](unsigned char* buffer, std::size_t size) -> std::optional<std::size_t> {
		const std::size_t count = std::min(size, rest.size());
		std::copy(rest.data(), rest.data() + count, buffer);
		rest = ByteBufferView(rest.data() + count, rest.size() - count);
		return count;
	};
	PropertiesBudget budget([size = bytes.size()] { return PropertiesBudget::storedAllowance(size); }, "its bytes");
	return read(whole, bytes.size(), budget, error);
}
}
