#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Kestrion
{
class ByteBuffer;

/// Non-owning view on bytes; the viewed memory must outlive the view.
class ByteBufferView
{
public:
	constexpr ByteBufferView() = default;
	constexpr ByteBufferView(const void* data, std::size_t size)
		: m_data(static_cast<const unsigned char*>(data))
		, m_size(data ? size : 0)
	{
	}
	/// Views the characters of a text (without a terminating zero).
	static ByteBufferView fromString(std::string_view text) { return ByteBufferView(text.data(), text.size()); }

	const unsigned char* data() const { return m_data; }
	std::size_t size() const { return m_size; }
	bool empty() const { return m_size == 0; }
	const unsigned char* begin() const { return m_data; }
	const unsigned char* end() const { return m_data + m_size; }
	/// Unchecked, like a plain array.
	unsigned char operator[](std::size_t i) const { return m_data[i]; }

	/// The bytes from `offset` on, at most `count` of them; empty when `offset` lies beyond the end.
	ByteBufferView subView(std::size_t offset, std::size_t count = std::string::npos) const;

	/// An owning copy of the bytes.
	ByteBuffer copy() const;
	/// The bytes as a text, zero bytes included.
	std::string toString() const { return std::string(reinterpret_cast<const char*>(m_data), m_size); }

	/// Compares the bytes, not the addresses.
	bool operator==(const ByteBufferView& other) const;
	bool operator!=(const ByteBufferView& other) const { return !(*this == other); }

private:
	const unsigned char* m_data = nullptr;
	std::size_t m_size = 0;
};
}

// `copy` returns a ByteBuffer by value: users of a view get the complete type with it.
#include "host/core/ByteBuffer.h"
