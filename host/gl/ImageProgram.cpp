/*
 * Runs a fragment shader over a box of texels by drawing one oversized triangle per z slice into a
 * temporary frame buffer that has the target texture attached. The constructor pairs the caller's
 * fragment shader with a built-in vertex shader and leaves compiling to Program; compute then
 * compiles if needed, checks target and region, sets the two built-in uniforms and draws. The
 * caller's own uniforms, buffers and textures must be set before compute, which leaves them as
 * they are.
 */
#include "host/gl/ImageProgram.h"

#include "host/core/Log.h"
#include "host/gl/Context.h"
#include "host/gl/GlError.h"
#include "host/gl/Texture.h"

#include <epoxy/gl.h>

#include <cstdint>

namespace Kestrion::GL
{
namespace
{
const char* const category = "GL.ImageProgram";

// One triangle that covers the viewport; texCoord is linear in the position, so the corners of
// the viewport get the corners of the region in texture coordinates.
const char* const vertexShader = R"(
uniform vec4 kestrion_texRect;
uniform float kestrion_texZ;
out vec3 texCoord;
void main()
{
	vec2 corner = vec2(float((gl_VertexID & 1) * 2), float((gl_VertexID >> 1) * 2));
	gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
	texCoord = vec3(mix(kestrion_texRect.xy, kestrion_texRect.zw, corner), kestrion_texZ);
}
)";

std::vector<Program::Shader> shadersOf(const std::string& fragment, bool fromText)
{
	// The vertex stage is marked built-in, so it gets none of the caller's defines or includes and
	// stays out of log labels. The fragment stage must come last, because variant takes it from
	// the back.
	return {{Program::Stage::Vertex, vertexShader, true, true}, {Program::Stage::Fragment, fragment, fromText, false}};
}
}

ImageProgram::ImageProgram(const std::string& fragment, const std::string& defines, bool fromText, TextureCoordinates coordinates,
	Compilation compilation, std::vector<std::string> includes)
	: Program(shadersOf(fragment, fromText), defines, compilation, std::move(includes))
	, m_coordinates(coordinates)
{
}

std::unique_ptr<Program> ImageProgram::variant(const std::vector<std::string>& includes, const std::string& defines) const
{
	// Only the fragment shader is handed on; the constructor adds the vertex stage again.
	const Shader& fragment = shaders().back();
	return std::make_unique<ImageProgram>(fragment.source, defines, fragment.isText, m_coordinates, Compilation::Deferred, includes);
}

bool ImageProgram::compute(Texture& target)
{
	return compute(target, Cuboid());
}

bool ImageProgram::compute(Texture& target, const Cuboid& region)
{
	if (!compile())
	{
		Log::log(Log::Error, category, "Failed to run an image program: it did not compile");
		return false;
	}
	if (!target.valid())
	{
		Log::log(Log::Error, category, "Failed to run an image program: the target texture is invalid");
		return false;
	}
	const Eigen::Vector3i dims = target.dimensions();
	// Only a size of zero on all three axes means the whole texture, and the offset is then
	// ignored. A size such as (4, 4, 0) is refused by the check below.
	const bool whole = (region.size.array() == 0).all();
	const Eigen::Vector3i offset = whole ? Eigen::Vector3i::Zero() : region.offset;
	const Eigen::Vector3i size = whole ? dims : region.size;
	// The end in 64 bits: an offset near the largest int must not wrap around into the texture.
	const Eigen::Array3<std::int64_t> end = offset.cast<std::int64_t>().array() + size.cast<std::int64_t>().array();
	if ((offset.array() < 0).any() || (size.array() < 1).any() || (end > dims.cast<std::int64_t>().array()).any())
	{
		Log::logf(Log::Error, category, "Failed to run an image program: the region at ({}, {}, {}) of {} x {} x {} texels leaves the texture of {} x {} x {}",
			offset.x(), offset.y(), offset.z(), size.x(), size.y(), size.z(), dims.x(), dims.y(), dims.z());
		return false;
	}
	// A fragment shader that does not read texCoord may lose these uniforms when linked. Their
	// location is then -1, which GL ignores without an error.
	const int texRect = uniformLocation("kestrion_texRect");
	const int texZ = uniformLocation("kestrion_texZ");
	if (!Context::makeCurrent())
		return false;

	detail::takeError();
	GLuint framebuffer = 0;
	GLuint vertexArray = 0;
	glCreateFramebuffers(1, &framebuffer);
	// The vertex shader needs only gl_VertexID, but the core profile refuses to draw without a
	// vertex array bound.
	glCreateVertexArrays(1, &vertexArray);
	glNamedFramebufferDrawBuffer(framebuffer, GL_COLOR_ATTACHMENT0);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
	glBindVertexArray(vertexArray);
	glUseProgram(id());
	// This state belongs to the context and may be on from other drawing; each of these could drop
	// texels or mix the output with old values.
	glDisable(GL_BLEND);
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_STENCIL_TEST);
	glDisable(GL_SCISSOR_TEST);
	glDisable(GL_CULL_FACE);
	// The triangle's corners lie at (-1, -1), (3, -1) and (-1, 3), so it covers the viewport and
	// is clipped to it, which keeps texels outside the region untouched.
	glViewport(offset.x(), offset.y(), size.x(), size.y());
	// With 8 texels in x, offset 2 and size 4, x runs from 0.25 to 0.75 across the viewport. The
	// first texel's centre lies 1/8 of the way along, at 0.3125 = 2.5/8.
	const Eigen::Vector4f rect(float(offset.x()) / float(dims.x()), float(offset.y()) / float(dims.y()),
		float(offset.x() + size.x()) / float(dims.x()), float(offset.y() + size.y()) / float(dims.y()));
	glProgramUniform4fv(id(), texRect, 1, rect.data());

	bool ok = true;
	std::string failure;
	if (!target.is3D())
		glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, target.id(), 0);
	for (int z = offset.z(); z < offset.z() + size.z() && ok; ++z)
	{
		if (target.is3D())
			glNamedFramebufferTextureLayer(framebuffer, GL_COLOR_ATTACHMENT0, target.id(), 0, z);
		// One check on the first slice is enough, since the layers of a texture level share format
		// and size.
		if (z == offset.z())
		{
			const GLenum status = glCheckNamedFramebufferStatus(framebuffer, GL_DRAW_FRAMEBUFFER);
			if (status != GL_FRAMEBUFFER_COMPLETE)
			{
				ok = false;
				failure = fmt::format("the texture format 0x{:04X} cannot be rendered into (frame buffer status 0x{:04X})",
					static_cast<unsigned>(target.internalFormat()), status);
				break;
			}
		}
		// The slice centre: z = 1 of 4 slices gives 1.5/4 = 0.375.
		glProgramUniform1f(id(), texZ, (float(z) + 0.5f) / float(dims.z()));
		glDrawArrays(GL_TRIANGLES, 0, 3);
	}
	glBindVertexArray(0);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
	glDeleteVertexArrays(1, &vertexArray);
	glDeleteFramebuffers(1, &framebuffer);
	// The queue is emptied in any case, but a failure found in the loop keeps its more telling
	// message.
	if (const std::string error = detail::takeError(); ok && !error.empty())
	{
		ok = false;
		failure = error;
	}
	if (!ok)
		Log::log(Log::Error, category, "Failed to run an image program: " + failure);
	return ok;
}
}
