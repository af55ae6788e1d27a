/*
 * Copies bytes into owned storage, and slices and compares views without owning anything. Null or
 * zero-sized input ends up as an empty buffer.
 */
#include "host/core/ByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace Kestrion
{
ByteBuffer::ByteBuffer(const void* data, std::size_t size)
{
	if (data && size > 0)
	{
		const auto* bytes = static_cast<const unsigned char*>(data);
		m_bytes.assign(bytes, bytes + size);
	}
}

void ByteBuffer::append(ByteBufferView bytes)
{
	// A view into this buffer would dangle once the vector grows: copy it out first.
	const std::less<const unsigned char*> before;
	const unsigned char* first = m_bytes.data();
	// std::less orders pointers even into unrelated arrays, where a plain < gives no reliable
	// answer.
	const bool intoSelf = !m_bytes.empty() && !before(bytes.begin(), first) && before(bytes.begin(), first + m_bytes.size());
	if (intoSelf)
	{
		const std::vector<unsigned char> copy(bytes.begin(), bytes.end());
		m_bytes.insert(m_bytes.end(), copy.begin(), copy.end());
		return;
	}
	m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

ByteBufferView ByteBufferView::subView(std::size_t offset, std::size_t count) const
{
	// Tested first because m_size - offset is unsigned and would wrap; an offset equal to m_size
	// passes and yields an empty view.
	if (offset > m_size)
		return ByteBufferView();
	return ByteBufferView(m_data + offset, std::min(count, m_size - offset));
}

ByteBuffer ByteBufferView::copy() const
{
	return ByteBuffer(m_data, m_size);
}

bool ByteBufferView::operator==(const ByteBufferView& other) const
{
	// Empty views may hold null, which memcmp must not be given.
	return m_size == other.m_size && (m_size == 0 || std::memcmp(m_data, other.m_data, m_size) == 0);
}
}
