#include "host/gl/VertexArray.h"

#include "host/core/Log.h"
#include "host/gl/Context.h"
#include "host/gl/GlError.h"

#include <epoxy/gl.h>

#include <limits>

namespace Kestrion::GL
{
namespace
{
const char* const vertexArrayCategory = "GL.VertexArray";
}

VertexArray::VertexArray()
{
	if (!Context::makeCurrent())
		return;
	glCreateVertexArrays(1, &m_vao);
	m_context = Context::currentId();
}

VertexArray::~VertexArray()
{
	if (m_vao == 0 || !Context::makeCurrent())
		return;
	for (const Buffer& buffer : m_attributes)
		if (buffer.id != 0)
			glDeleteBuffers(1, &buffer.id);
	if (m_indices.id != 0)
		glDeleteBuffers(1, &m_indices.id);
	// Elsewhere the name is another array's; a context that ended took this one with it.
	if (Context::currentId() == m_context)
		glDeleteVertexArrays(1, &m_vao);
}

bool VertexArray::usable() const
{
	return m_vao != 0 && Context::makeCurrent() && Context::currentId() == m_context;
}

bool VertexArray::fill(Buffer& buffer, const void* data, std::size_t bytes)
{
	if (buffer.id == 0)
		glCreateBuffers(1, &buffer.id);
	if (bytes == buffer.bytes && bytes > 0)
	{
		glNamedBufferSubData(buffer.id, 0, static_cast<GLsizeiptr>(bytes), data);
		return true;
	}
	detail::takeError();
	glNamedBufferData(buffer.id, static_cast<GLsizeiptr>(bytes), bytes ? data : nullptr, GL_DYNAMIC_DRAW);
	if (const std::string error = detail::takeError(); !error.empty())
	{
		// The old storage may be gone with the failed allocation.
		buffer.bytes = 0;
		Log::logf(Log::Error, vertexArrayCategory, "Failed to fill a vertex buffer of {} bytes: {}", bytes, error);
		return false;
	}
	buffer.bytes = bytes;
	return true;
}

bool VertexArray::setAttribute(unsigned int location, const float* data, int components, std::size_t count)
{
	if (components < 1 || components > 4 || !usable())
		return false;
	// A draw counts vertices in a GLsizei; within that the byte size cannot overflow either.
	constexpr auto drawable = static_cast<std::size_t>(std::numeric_limits<GLsizei>::max());
	if (count > drawable)
	{
		Log::logf(Log::Error, vertexArrayCategory, "Failed to fill vertex attribute {}: {} vertices are more than one draw takes ({})", location,
			count, drawable);
		return false;
	}
	// Past the driver's locations the slot list would grow without bound, or wrap to nothing.
	static const GLint locations = [] {
		GLint value = 0;
		glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &value);
		return value;
	}();
	if (location >= static_cast<unsigned int>(locations))
	{
		Log::logf(Log::Error, vertexArrayCategory, "Failed to fill vertex attribute {}: the driver has {} locations", location, locations);
		return false;
	}
	if (m_attributes.size() <= location)
		m_attributes.resize(location + 1);
	Buffer& buffer = m_attributes[location];
	if (!fill(buffer, data, count * static_cast<std::size_t>(components) * sizeof(float)))
	{
		// The array has no vertices to draw until it is filled again.
		m_vertexCount = 0;
		return false;
	}
	glVertexArrayVertexBuffer(m_vao, location, buffer.id, 0, components * static_cast<GLsizei>(sizeof(float)));
	glVertexArrayAttribFormat(m_vao, location, components, GL_FLOAT, GL_FALSE, 0);
	glVertexArrayAttribBinding(m_vao, location, location);
	glEnableVertexArrayAttrib(m_vao, location);
	m_vertexCount = count;
	return true;
}

void VertexArray::disableAttribute(unsigned int location, float x, float y, float z, float w)
{
	if (!usable())
		return;
	glDisableVertexArrayAttrib(m_vao, location);
	// The constant value is context state, not array state: it is set again before each draw by
	// whoever relies on it, so set it here for the next draw only.
	glVertexAttrib4f(location, x, y, z, w);
}

bool VertexArray::setIndices(const std::vector<std::uint32_t>& indices)
{
	if (!usable())
		return false;
	if (!fill(m_indices, indices.data(), indices.size() * sizeof(std::uint32_t)))
	{
		m_indexCount = 0;
		return false;
	}
	glVertexArrayElementBuffer(m_vao, m_indices.id);
	m_indexCount = indices.size();
	return true;
}

void VertexArray::draw(Primitive primitive, std::size_t first, std::size_t count) const
{
	if (!usable())
		return;
	if (count == 0)
		count = m_vertexCount > first ? m_vertexCount - first : 0;
	if (count == 0)
		return;
	// Left bound: every draw binds its own array first and buffers are filled by name, so an
	// unbind would only add a state change per draw.
	glBindVertexArray(m_vao);
	glDrawArrays(static_cast<GLenum>(primitive), static_cast<GLint>(first), static_cast<GLsizei>(count));
}

void VertexArray::drawIndexed(Primitive primitive) const
{
	if (m_indexCount == 0 || !usable())
		return;
	glBindVertexArray(m_vao);
	glDrawElements(static_cast<GLenum>(primitive), static_cast<GLsizei>(m_indexCount), GL_UNSIGNED_INT, nullptr);
}
}
