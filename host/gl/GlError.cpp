/*
 * Reads GL errors until none is left or 16 were read and keeps the first as text, which needs a
 * context current on the calling thread.
 */
#include "host/gl/GlError.h"

#include <fmt/format.h>

#include <epoxy/gl.h>

namespace Kestrion::GL::detail
{
namespace
{
std::string errorName(GLenum error)
{
	switch (error)
	{
	case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
	case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
	case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
	case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
	case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
	// Other codes show as hexadecimal: 0x0507 becomes "GL error 0x0507".
	default: return fmt::format("GL error 0x{:04X}", error);
	}
}
}

std::string takeError()
{
	std::string first;
	// Bounded: a lost context may report errors forever.
	for (int i = 0; i < 16; ++i)
	{
		const GLenum error = glGetError();
		if (error == GL_NO_ERROR)
			break;
		if (first.empty())
			first = errorName(error);
	}
	return first;
}
}
