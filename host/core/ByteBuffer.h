/*
 * Owns bytes in a vector and lends them out as non-owning views, which is also how other bytes
 * come in through append and the view constructor. Copying a buffer copies its bytes, while a view
 * only points at them.
 */
#pragma once

#include "host/core/ByteBufferView.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrion
{
/// Owning, contiguous, resizable block of bytes.
class ByteBuffer
{
public:
	ByteBuffer() = default;
	/// `size` zero bytes.
	explicit ByteBuffer(std::size_t size)
		: m_bytes(size, 0)
	{
	}
	ByteBuffer(const void* data, std::size_t size);
	explicit ByteBuffer(ByteBufferView view)
		: ByteBuffer(view.data(), view.size())
	{
	}
	static ByteBuffer fromString(std::string_view text) { return ByteBuffer(text.data(), text.size()); }

	unsigned char* data() { return m_bytes.data(); }
	const unsigned char* data() const { return m_bytes.data(); }
	std::size_t size() const { return m_bytes.size(); }
	bool empty() const { return m_bytes.empty(); }
	unsigned char* begin() { return m_bytes.data(); }
	unsigned char* end() { return m_bytes.data() + m_bytes.size(); }
	const unsigned char* begin() const { return m_bytes.data(); }
	const unsigned char* end() const { return m_bytes.data() + m_bytes.size(); }
	// Unchecked: i must be below size().
	unsigned char& operator[](std::size_t i) { return m_bytes[i]; }
	unsigned char operator[](std::size_t i) const { return m_bytes[i]; }

	/// New bytes are zero.
	void resize(std::size_t size) { m_bytes.resize(size, 0); }
	// The vector keeps its capacity, so refilling up to the earlier size does not allocate.
	void clear() { m_bytes.clear(); }
	void append(ByteBufferView bytes);

	// The view stays usable only until the storage moves or goes away, so take a new one after an
	// append or resize that grows the buffer.
	ByteBufferView view() const { return ByteBufferView(m_bytes.data(), m_bytes.size()); }
	operator ByteBufferView() const { return view(); }
	std::string toString() const { return view().toString(); }

	bool operator==(const ByteBuffer& other) const { return m_bytes == other.m_bytes; }
	bool operator!=(const ByteBuffer& other) const { return m_bytes != other.m_bytes; }

private:
	std::vector<unsigned char> m_bytes;
};
}
