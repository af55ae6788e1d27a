#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kestrion::GL
{
/// Vertex data for drawing: one GPU buffer per attribute (floats, 1 to 4 per vertex, at a shader
/// location) and an optional index buffer, gathered in a vertex array object.
///
/// Vertex array objects belong to the context that made them: use one on the thread that created
/// it. In another context its name would stand for another array, so there it changes and draws
/// nothing, and it goes without deleting that name (the buffers, which contexts share, go).
/// Made without a context it is invalid and draws nothing. Buffers keep their size when
/// refilled with the same amount, so per-frame updates reuse the GPU storage.
class VertexArray
{
public:
	/// GL primitive modes, by their GL values.
	enum class Primitive : unsigned int
	{
		Points = 0x0000,
		Lines = 0x0001,
		LineStrip = 0x0003,
		Triangles = 0x0004
	};

	VertexArray();
	~VertexArray();
	VertexArray(const VertexArray&) = delete;
	VertexArray& operator=(const VertexArray&) = delete;

	bool valid() const { return m_vao != 0; }

	/// Fills the attribute at shader `location` with `count` vertices of `components` floats.
	bool setAttribute(unsigned int location, const float* data, int components, std::size_t count);
	bool setAttribute(unsigned int location, const std::vector<float>& data, int components)
	{
		return setAttribute(location, data.data(), components, components > 0 ? data.size() / static_cast<std::size_t>(components) : 0);
	}
	/// Switches an attribute off: shaders then read the constant value (0, 0, 0, 1) or the one set here.
	void disableAttribute(unsigned int location, float x = 0.0f, float y = 0.0f, float z = 0.0f, float w = 1.0f);
	/// Fills the index buffer.
	bool setIndices(const std::vector<std::uint32_t>& indices);

	/// Vertices of the attribute filled last (the vertex count of `draw`).
	std::size_t vertexCount() const { return m_vertexCount; }
	std::size_t indexCount() const { return m_indexCount; }

	/// Draws `count` vertices from `first` (all when `count` is 0) with the current program.
	void draw(Primitive primitive, std::size_t first = 0, std::size_t count = 0) const;
	/// Draws through the index buffer.
	void drawIndexed(Primitive primitive) const;

private:
	struct Buffer
	{
		unsigned int id = 0;
		std::size_t bytes = 0;
	};
	bool fill(Buffer& buffer, const void* data, std::size_t bytes);
	/// Valid and in the context that made it, which is then current.
	bool usable() const;

	unsigned int m_vao = 0;
	std::uint64_t m_context = 0;
	std::vector<Buffer> m_attributes;
	Buffer m_indices;
	std::size_t m_vertexCount = 0;
	std::size_t m_indexCount = 0;
};
}
