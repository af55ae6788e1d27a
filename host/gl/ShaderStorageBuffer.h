#pragma once

#include <cstddef>

namespace Kestrion::GL
{
/// A GPU buffer that shaders read and write as a storage block ("buffer Input0 { vec4 p[]; }"),
/// bound to a program by block name (`Program::bindBuffer`).
///
/// Made without a context, it is invalid (error logged) and every operation fails. The GL name
/// is deleted with the object.
class ShaderStorageBuffer
{
public:
	/// `usage` is the GL usage hint (GL_STATIC_DRAW 0x88E4, GL_DYNAMIC_COPY, ...).
	explicit ShaderStorageBuffer(unsigned int usage = 0x88E4);
	~ShaderStorageBuffer();
	ShaderStorageBuffer(const ShaderStorageBuffer&) = delete;
	ShaderStorageBuffer& operator=(const ShaderStorageBuffer&) = delete;

	bool valid() const { return m_id != 0; }
	unsigned int id() const { return m_id; }
	unsigned int usage() const { return m_usage; }
	/// Bytes allocated.
	std::size_t size() const { return m_size; }

	/// Binds the buffer to the generic shader-storage target.
	void bind() const;
	/// Clears the generic shader-storage binding.
	static void unbind();

	/// (Re)allocates `bytes` bytes of undefined content; false (error logged) when the GPU has
	/// no room for them.
	bool allocate(std::size_t bytes);
	/// Writes `bytes` bytes at `offset`; the range must lie within `size`.
	bool upload(const void* data, std::size_t bytes, std::size_t offset = 0);
	/// Reads `bytes` bytes from `offset`, including what shaders wrote; the range must lie
	/// within `size`.
	bool download(void* data, std::size_t bytes, std::size_t offset = 0) const;

private:
	bool checkRange(const char* what, const void* data, std::size_t bytes, std::size_t offset) const;

	unsigned int m_id = 0;
	unsigned int m_usage;
	std::size_t m_size = 0;
};
}
