#pragma once

#include <cstdint>
#include <vector>

namespace Kestrion::GL
{
/// An offscreen frame buffer to draw into: an RGBA8 colour buffer and a depth (24 bit) and
/// stencil (8 bit) buffer of one size.
///
/// Made without a context, or with a size outside 1 … 16384 per side, it is invalid (error
/// logged) and every operation fails. Frame buffers are objects of the context that made them:
/// use one on the thread that created it.
class Framebuffer
{
public:
	Framebuffer(int width, int height);
	~Framebuffer();
	Framebuffer(const Framebuffer&) = delete;
	Framebuffer& operator=(const Framebuffer&) = delete;

	bool valid() const { return m_framebuffer != 0; }
	int width() const { return m_width; }
	int height() const { return m_height; }

	/// Makes it the draw target with a viewport over all of it; false when invalid.
	bool bind() const;
	/// Draws to no frame buffer again.
	static void unbind();
	/// Clears colour to `rgba` (0 … 1 each), depth to 1 and stencil to 0.
	bool clear(float red, float green, float blue, float alpha) const;

	/// The colour buffer as RGBA bytes, rows from the top of the picture down (the order of
	/// picture files); empty when invalid.
	std::vector<std::uint8_t> readPixels() const;

private:
	unsigned int m_framebuffer = 0;
	unsigned int m_color = 0;
	unsigned int m_depthStencil = 0;
	int m_width = 0;
	int m_height = 0;
};
}
