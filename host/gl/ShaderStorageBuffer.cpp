/*
 * Keeps one GL buffer object and moves bytes between it and client memory by buffer name, so
 * transfers leave the generic binding alone. The constructor only creates the name. `allocate`
 * must give it storage before a transfer of one or more bytes can pass, because `checkRange` tests
 * every transfer against the size recorded there.
 */
#include "host/gl/ShaderStorageBuffer.h"

#include "host/core/Log.h"
#include "host/gl/Context.h"
#include "host/gl/GlError.h"

#include <epoxy/gl.h>

#include <cstdint>

namespace Kestrion::GL
{
namespace
{
const char* const category = "GL.ShaderStorageBuffer";
}

ShaderStorageBuffer::ShaderStorageBuffer(unsigned int usage)
	: m_usage(usage)
{
	if (!Context::makeCurrent())
	{
		Log::log(Log::Error, category, "Failed to create a shader storage buffer: no OpenGL context");
		return;
	}
	glCreateBuffers(1, &m_id);
}

ShaderStorageBuffer::~ShaderStorageBuffer()
{
	if (m_id != 0 && Context::makeCurrent())
		glDeleteBuffers(1, &m_id);
}

void ShaderStorageBuffer::bind() const
{
	if (m_id != 0 && Context::makeCurrent())
		glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_id);
}

void ShaderStorageBuffer::unbind()
{
	if (Context::makeCurrent())
		glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

bool ShaderStorageBuffer::allocate(std::size_t bytes)
{
	if (m_id == 0 || !Context::makeCurrent())
	{
		Log::log(Log::Error, category, "Failed to allocate a shader storage buffer: the buffer is invalid");
		return false;
	}
	// GLsizeiptr is signed, so a larger count would not survive the cast below.
	if (bytes > static_cast<std::size_t>(INT64_MAX))
	{
		Log::logf(Log::Error, category, "Failed to allocate {} bytes for a shader storage buffer: too large", bytes);
		return false;
	}
	detail::takeError();
	glNamedBufferData(m_id, static_cast<GLsizeiptr>(bytes), nullptr, m_usage);
	if (const std::string error = detail::takeError(); !error.empty())
	{
		// With a size of zero, `checkRange` refuses every transfer of one or more bytes until an
		// allocation succeeds.
		m_size = 0;
		Log::logf(Log::Error, category, "Failed to allocate {} bytes for a shader storage buffer: {}", bytes, error);
		return false;
	}
	m_size = bytes;
	return true;
}

bool ShaderStorageBuffer::checkRange(const char* what, const void* data, std::size_t bytes, std::size_t offset) const
{
	if (m_id == 0 || !Context::makeCurrent())
	{
		Log::logf(Log::Error, category, "Failed to {} a shader storage buffer: the buffer is invalid", what);
		return false;
	}
	// Testing the offset first keeps the subtraction from wrapping, and no sum is formed that
	// could overflow. With 16 bytes allocated, 8 bytes at offset 8 pass and 9 do not. Null data is
	// refused even for zero bytes.
	if (!data || offset > m_size || bytes > m_size - offset)
	{
		Log::logf(Log::Error, category, "Failed to {} {} bytes at offset {} of a shader storage buffer of {} bytes", what, bytes, offset, m_size);
		return false;
	}
	return true;
}

bool ShaderStorageBuffer::upload(const void* data, std::size_t bytes, std::size_t offset)
{
	if (!checkRange("upload", data, bytes, offset))
		return false;
	if (bytes > 0)
		glNamedBufferSubData(m_id, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
	return true;
}

bool ShaderStorageBuffer::download(void* data, std::size_t bytes, std::size_t offset) const
{
	if (!checkRange("download", data, bytes, offset))
		return false;
	// Shaders may have written the buffer through a storage block.
	glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
	if (bytes > 0)
		glGetNamedBufferSubData(m_id, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
	return true;
}
}
