/*
 * Builds a colour and a depth-stencil render buffer, joins them in a frame buffer object, and lets
 * callers draw into it, clear it and read its colours back. The frame buffer's name doubles as the
 * validity flag: it stays non-zero only when the constructor succeeded in full, and bind, clear,
 * readPixels and the destructor test it before they ask for a context. Drawing needs bind first,
 * while clear addresses the object by name and readPixels binds it for reading itself.
 */
#include "host/gl/Framebuffer.h"

#include "host/core/Log.h"
#include "host/gl/Context.h"
#include "host/gl/GlError.h"

#include <epoxy/gl.h>

#include <algorithm>

namespace Kestrion::GL
{
namespace
{
const char* const framebufferCategory = "GL.Framebuffer";
constexpr int maxFramebufferSide = 16384;
}

Framebuffer::Framebuffer(int width, int height)
{
	// Tested before any GL call, so a refused size leaves the names and both sides at 0. The limit
	// also bounds readPixels: 16384 x 16384 pixels of 4 bytes are 1073741824 bytes.
	if (width < 1 || height < 1 || width > maxFramebufferSide || height > maxFramebufferSide)
	{
		Log::logf(Log::Error, framebufferCategory, "Failed to create a frame buffer of {} x {} pixels: each side must lie in 1 to {}",
			width, height, maxFramebufferSide);
		return;
	}
	if (!Context::makeCurrent())
	{
		Log::log(Log::Error, framebufferCategory, "Failed to create a frame buffer: no OpenGL context");
		return;
	}
	// Drops errors left by earlier calls, so that the check below sees only those raised here.
	detail::takeError();
	glCreateRenderbuffers(1, &m_color);
	glNamedRenderbufferStorage(m_color, GL_RGBA8, width, height);
	glCreateRenderbuffers(1, &m_depthStencil);
	glNamedRenderbufferStorage(m_depthStencil, GL_DEPTH24_STENCIL8, width, height);
	glCreateFramebuffers(1, &m_framebuffer);
	glNamedFramebufferRenderbuffer(m_framebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_color);
	glNamedFramebufferRenderbuffer(m_framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_depthStencil);
	const GLenum status = glCheckNamedFramebufferStatus(m_framebuffer, GL_DRAW_FRAMEBUFFER);
	const std::string error = detail::takeError();
	// Storage that cannot be allocated shows as a GL error, attachments that do not work together
	// as the status, so either one counts as failure.
	if (status != GL_FRAMEBUFFER_COMPLETE || !error.empty())
	{
		Log::logf(Log::Error, framebufferCategory, "Failed to create a frame buffer of {} x {} pixels (status 0x{:04X}{}{})", width,
			height, status, error.empty() ? "" : ", ", error);
		glDeleteFramebuffers(1, &m_framebuffer);
		glDeleteRenderbuffers(1, &m_color);
		glDeleteRenderbuffers(1, &m_depthStencil);
		m_framebuffer = m_color = m_depthStencil = 0;
		return;
	}
	m_width = width;
	m_height = height;
}

Framebuffer::~Framebuffer()
{
	if (m_framebuffer != 0 && Context::makeCurrent())
	{
		glDeleteFramebuffers(1, &m_framebuffer);
		glDeleteRenderbuffers(1, &m_color);
		glDeleteRenderbuffers(1, &m_depthStencil);
	}
}

bool Framebuffer::bind() const
{
	if (m_framebuffer == 0 || !Context::makeCurrent())
		return false;
	glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
	glViewport(0, 0, m_width, m_height);
	return true;
}

void Framebuffer::unbind()
{
	if (Context::makeCurrent())
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool Framebuffer::clear(float red, float green, float blue, float alpha) const
{
	if (m_framebuffer == 0 || !Context::makeCurrent())
		return false;
	const float color[4] = {red, green, blue, alpha};
	const float depth = 1.0f;
	const GLint stencil = 0;
	glClearNamedFramebufferfv(m_framebuffer, GL_COLOR, 0, color);
	glClearNamedFramebufferfi(m_framebuffer, GL_DEPTH_STENCIL, 0, depth, stencil);
	return true;
}

std::vector<std::uint8_t> Framebuffer::readPixels() const
{
	if (m_framebuffer == 0 || !Context::makeCurrent())
		return {};
	const std::size_t row = static_cast<std::size_t>(m_width) * 4;
	std::vector<std::uint8_t> pixels(row * static_cast<std::size_t>(m_height));
	glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
	// Rows must follow each other without padding, as the vector has room for none: with an
	// alignment of 8, a row of 3 pixels (12 bytes) would take 16.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	// GL counts rows from the bottom, pictures from the top: the rows swap in place, so that a
	// large picture needs no second copy of itself.
	for (int y = 0; y < m_height / 2; ++y)
	{
		// With 5 rows, 0 swaps with 4 and 1 with 3; row 2 is the middle and stays.
		std::uint8_t* top = pixels.data() + static_cast<std::size_t>(y) * row;
		std::swap_ranges(top, top + row, pixels.data() + static_cast<std::size_t>(m_height - 1 - y) * row);
	}
	return pixels;
}
}
