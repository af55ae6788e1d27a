/*
 * Compiles and links GLSL shaders into a GL program, once and on demand, and sets its uniforms,
 * storage buffers and textures. Enabling, looking up a uniform and binding a buffer all go through
 * compile, so a deferred program is built by whichever comes first; setArgument and bindTexture
 * reach it through uniformLocation. After a successful build m_id holds the linked program, and
 * m_locations caches its uniform locations. Uniforms are written by program name, so the program
 * need not be enabled for that, whereas buffer and texture bindings belong to the current context
 * and must be in place when it draws.
 */
#include "host/gl/Program.h"

#include "host/core/Log.h"
#include "host/core/Resource.h"
#include "host/gl/Context.h"
#include "host/gl/GlError.h"
#include "host/gl/ShaderStorageBuffer.h"
#include "host/gl/Texture.h"

#include <Eigen/Core>
#include <epoxy/gl.h>

#include <algorithm>
#include <optional>

namespace Kestrion::GL
{
namespace
{
const char* const category = "GL.Program";

const char* stageName(Program::Stage stage)
{
	switch (stage)
	{
	case Program::Stage::Vertex: return "vertex";
	case Program::Stage::Geometry: return "geometry";
	case Program::Stage::Fragment: return "fragment";
	case Program::Stage::Compute: return "compute";
	}
	return "unknown";
}

// Names a shader for log messages: its resource path, or for inline text only the stage, as in
// "(fragment shader text)", so that the source itself does not land in the log.
std::string shaderLabel(const Program::Shader& shader)
{
	return shader.isText ? std::string("(") + stageName(shader.stage) + " shader text)" : shader.source;
}

// Returns no text and fills error when the resource is missing; otherwise error stays untouched.
std::optional<std::string> resourceText(const std::string& path, std::string& error)
{
	std::optional<ByteBuffer> bytes = Resource::query(path);
	if (!bytes)
	{
		error = "shader resource '" + path + "' not found";
		return std::nullopt;
	}
	return bytes->toString();
}

/// The text the compiler sees: version line, defines, includes, then the body. A version line of
/// the body moves to the top and leaves an empty line behind, so compile logs keep the body's
/// own line numbers.
std::string assemble(std::string body, const std::string& defines, const std::vector<std::string>& includeTexts)
{
	// Used when the body has no version line of its own.
	std::string version = "#version 450 core";
	for (std::size_t lineStart = 0; lineStart < body.size();)
	{
		// The last line may lack a line break; find then returns npos, and min turns that into the
		// end of the body.
		const std::size_t lineEnd = std::min(body.find('\n', lineStart), body.size());
		const std::size_t token = body.find_first_not_of(" \t", lineStart);
		// The search for the token stops at a line break but may also run to the end and give
		// npos; the comparison with lineEnd rules out both blank lines and npos.
		if (token < lineEnd && body.compare(token, 8, "#version") == 0)
		{
			version = body.substr(token, lineEnd - token);
			body.erase(lineStart, lineEnd - lineStart);
			break;
		}
		lineStart = lineEnd + 1;
	}
	std::string text = version + "\n";
	if (!defines.empty())
		text += defines + "\n";
	for (const std::string& include : includeTexts)
		text += include + "\n";
	// Restarts the line count after the defines and includes, whose number of lines varies.
	return text + "#line 1\n" + body;
}

// GL has separate queries for shaders and programs, and the caller must say which kind the object
// is.
std::string infoLog(GLuint object, bool isProgram)
{
	GLint length = 0;
	if (isProgram)
		glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
	else
		glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
	// The length GL reports includes the closing null character, which the loop below strips
	// together with trailing line breaks.
	std::string log(static_cast<std::size_t>(std::max(length, 0)), '\0');
	if (length > 0)
	{
		if (isProgram)
			glGetProgramInfoLog(object, length, nullptr, log.data());
		else
			glGetShaderInfoLog(object, length, nullptr, log.data());
	}
	while (!log.empty() && (log.back() == '\0' || log.back() == '\n'))
		log.pop_back();
	return log;
}

// Uniform upload, one overload per supported type; doubles go to the GPU as floats.
void upload(GLuint p, GLint l, int v) { glProgramUniform1i(p, l, v); }
void upload(GLuint p, GLint l, unsigned int v) { glProgramUniform1ui(p, l, v); }
void upload(GLuint p, GLint l, float v) { glProgramUniform1f(p, l, v); }
void upload(GLuint p, GLint l, double v) { glProgramUniform1f(p, l, static_cast<float>(v)); }
void upload(GLuint p, GLint l, const Eigen::Vector2f& v) { glProgramUniform2fv(p, l, 1, v.data()); }
void upload(GLuint p, GLint l, const Eigen::Vector3f& v) { glProgramUniform3fv(p, l, 1, v.data()); }
void upload(GLuint p, GLint l, const Eigen::Vector4f& v) { glProgramUniform4fv(p, l, 1, v.data()); }
// The cast gives an Eigen expression; naming the float vector picks the overload above. The
// temporary lives until the call returns, and GL has read it by then.
void upload(GLuint p, GLint l, const Eigen::Vector2d& v) { upload(p, l, Eigen::Vector2f(v.cast<float>())); }
void upload(GLuint p, GLint l, const Eigen::Vector3d& v) { upload(p, l, Eigen::Vector3f(v.cast<float>())); }
void upload(GLuint p, GLint l, const Eigen::Vector4d& v) { upload(p, l, Eigen::Vector4f(v.cast<float>())); }
void upload(GLuint p, GLint l, const Eigen::Vector2i& v) { glProgramUniform2iv(p, l, 1, v.data()); }
void upload(GLuint p, GLint l, const Eigen::Vector3i& v) { glProgramUniform3iv(p, l, 1, v.data()); }
void upload(GLuint p, GLint l, const Eigen::Vector4i& v) { glProgramUniform4iv(p, l, 1, v.data()); }
// Eigen stores column-major, as GLSL does: no transpose.
void upload(GLuint p, GLint l, const Eigen::Matrix3f& m) { glProgramUniformMatrix3fv(p, l, 1, GL_FALSE, m.data()); }
void upload(GLuint p, GLint l, const Eigen::Matrix4f& m) { glProgramUniformMatrix4fv(p, l, 1, GL_FALSE, m.data()); }
void upload(GLuint p, GLint l, const Eigen::Matrix3d& m) { upload(p, l, Eigen::Matrix3f(m.cast<float>())); }
void upload(GLuint p, GLint l, const Eigen::Matrix4d& m) { upload(p, l, Eigen::Matrix4f(m.cast<float>())); }
// The element count goes to GL as the array length. An empty vector changes nothing, and elements
// past the end of the shader's array are ignored.
void upload(GLuint p, GLint l, const std::vector<float>& v) { glProgramUniform1fv(p, l, static_cast<GLsizei>(v.size()), v.data()); }
void upload(GLuint p, GLint l, const std::vector<int>& v) { glProgramUniform1iv(p, l, static_cast<GLsizei>(v.size()), v.data()); }
void upload(GLuint p, GLint l, const std::vector<Eigen::Vector4f>& v)
{
	// Lets the pointer to the first vector stand for all of them: 3 vectors must be 12 floats in a
	// row.
	static_assert(sizeof(Eigen::Vector4f) == 4 * sizeof(float), "vectors are packed");
	glProgramUniform4fv(p, l, static_cast<GLsizei>(v.size()), v.empty() ? nullptr : v[0].data());
}
void upload(GLuint p, GLint l, const std::vector<Eigen::Matrix4f>& v)
{
	static_assert(sizeof(Eigen::Matrix4f) == 16 * sizeof(float), "matrices are packed");
	glProgramUniformMatrix4fv(p, l, static_cast<GLsizei>(v.size()), GL_FALSE, v.empty() ? nullptr : v[0].data());
}
}

Program::Program(std::vector<Shader> shaders, std::string defines, Compilation compilation, std::vector<std::string> includes)
	: m_shaders(std::move(shaders))
	, m_defines(std::move(defines))
	, m_includes(std::move(includes))
{
	// A failed compile does not throw; it is logged, and callers learn of it from valid or from
	// the operations that then fail.
	if (compilation == Compilation::Immediate)
		compile();
}

Program::~Program()
{
	// Programs are shared between the contexts, so the thread that destroys the object need not be
	// the one that built it. GL puts off deleting a program that is still in use until it no
	// longer is.
	if (m_id != 0 && Context::makeCurrent())
		glDeleteProgram(m_id);
}

std::unique_ptr<Program> Program::createVertexFragment(const std::string& vertex, const std::string& fragment, const std::string& defines,
	Compilation compilation)
{
	auto program = std::make_unique<Program>(std::vector<Shader>{{Stage::Vertex, vertex}, {Stage::Fragment, fragment}}, defines, compilation);
	// Null is returned only for a failed immediate compile. A deferred program comes back
	// untested, and its errors appear on first use.
	if (compilation == Compilation::Immediate && !program->valid())
		return nullptr;
	return program;
}

std::unique_ptr<Program> Program::createVertexGeometryFragment(const std::string& vertex, const std::string& geometry,
	const std::string& fragment, const std::string& defines, Compilation compilation)
{
	auto program = std::make_unique<Program>(
		std::vector<Shader>{{Stage::Vertex, vertex}, {Stage::Geometry, geometry}, {Stage::Fragment, fragment}}, defines, compilation);
	if (compilation == Compilation::Immediate && !program->valid())
		return nullptr;
	return program;
}

// Lists the caller's shaders, as in "a.vert, a.frag", and leaves out built-in ones, which would
// mean nothing to the reader of a log.
std::string Program::label() const
{
	std::string text;
	for (const Shader& shader : m_shaders)
		if (!shader.builtIn)
			text += (text.empty() ? "" : ", ") + shaderLabel(shader);
	return text;
}

bool Program::compile()
{
	if (!m_attempted)
	{
		// Set before the build, so that a failure is final for this object: later calls return
		// false at once and do not log again, even if the cause was a missing context. A variant
		// is a new object with an attempt of its own.
		m_attempted = true;
		if (!build())
			Log::log(Log::Error, category, m_errorLog);
	}
	return valid();
}

// On failure the reason is in m_errorLog and the GL objects made here are deleted; m_id is
// assigned only at the very end, so it never names a half-built program.
bool Program::build()
{
	if (!Context::makeCurrent())
	{
		m_errorLog = "Failed to compile the program " + label() + ": no OpenGL context";
		return false;
	}
	if (m_shaders.empty())
	{
		m_errorLog = "Failed to compile a program without shaders";
		return false;
	}
	std::vector<std::string> includeTexts;
	// Includes load before any GL object exists, so a missing one needs no clean-up.
	for (const std::string& include : m_includes)
	{
		std::string error;
		std::optional<std::string> text = resourceText(include, error);
		if (!text)
		{
			m_errorLog = "Failed to compile the program " + label() + ": " + error;
			return false;
		}
		includeTexts.push_back(std::move(*text));
	}

	const GLuint program = glCreateProgram();
	std::vector<GLuint> compiled;
	// Called on failure and also after linking. A shader still attached is only marked here, and
	// GL frees it together with the program.
	auto release = [&] {
		for (GLuint shader : compiled)
			glDeleteShader(shader);
	};
	for (const Shader& shader : m_shaders)
	{
		std::string error;
		std::optional<std::string> body = shader.isText ? std::optional<std::string>(shader.source) : resourceText(shader.source, error);
		if (!body)
		{
			m_errorLog = "Failed to compile the program " + label() + ": " + error;
			release();
			glDeleteProgram(program);
			return false;
		}
		// Built-in shaders are compiled exactly as written, so that a caller's defines or includes
		// cannot clash with their names.
		const std::string text = shader.builtIn ? assemble(*body, {}, {}) : assemble(*body, m_defines, includeTexts);
		// The stage goes to GL as a number, so each enumerator must have the value of its GL
		// shader type.
		const GLuint id = glCreateShader(static_cast<GLenum>(shader.stage));
		const char* source = text.c_str();
		// Without a length GL reads up to the null character and keeps its own copy, so text may
		// go out of scope after this iteration.
		glShaderSource(id, 1, &source, nullptr);
		glCompileShader(id);
		// Recorded before the status is known, so that release also deletes a shader that failed.
		compiled.push_back(id);
		GLint ok = GL_FALSE;
		glGetShaderiv(id, GL_COMPILE_STATUS, &ok);
		if (ok != GL_TRUE)
		{
			m_errorLog = std::string("Failed to compile the ") + stageName(shader.stage) + " shader " + shaderLabel(shader) + ":\n" +
						 infoLog(id, false);
			release();
			glDeleteProgram(program);
			return false;
		}
		glAttachShader(program, id);
	}
	glLinkProgram(program);
	// The linked program no longer needs the shader objects, whether or not linking succeeded.
	release();
	GLint ok = GL_FALSE;
	glGetProgramiv(program, GL_LINK_STATUS, &ok);
	if (ok != GL_TRUE)
	{
		m_errorLog = "Failed to link the program " + label() + ":\n" + infoLog(program, true);
		glDeleteProgram(program);
		return false;
	}
	m_id = program;
	m_errorLog.clear();
	return true;
}

std::unique_ptr<Program> Program::variant(const std::vector<std::string>& includes, const std::string& defines) const
{
	// The new defines and includes replace those of this program and are not added to them.
	// Compiling is deferred, so making a variant costs no GL work until it is used.
	return std::make_unique<Program>(m_shaders, defines, Compilation::Deferred, includes);
}

bool Program::enable()
{
	if (!compile() || !Context::makeCurrent())
		return false;
	glUseProgram(m_id);
	return true;
}

void Program::disable()
{
	if (Context::makeCurrent())
		glUseProgram(0);
}

// Gives -1 for a null name, a program that did not compile and a uniform that is not active, which
// includes one that is declared but has no effect on the result.
int Program::uniformLocation(const char* name)
{
	if (!compile() || !name || !Context::makeCurrent())
		return -1;
	auto it = m_locations.find(name);
	// A miss is cached as well, so an inactive uniform costs only one driver query. Entries cannot
	// go stale, since locations are fixed by linking.
	if (it == m_locations.end())
		it = m_locations.emplace(name, glGetUniformLocation(m_id, name)).first;
	return it->second;
}

template <typename T>
bool Program::setArgument(const char* name, const T& value)
{
	const int location = uniformLocation(name);
	// An absent uniform is not logged, because variants of a shader may well leave some unused;
	// the caller sees only false.
	if (location < 0)
		return false;
	// Errors of earlier calls would otherwise be blamed on this uniform.
	detail::takeError();
	upload(m_id, location, value);
	// GL refuses a value of another type or size without a word, and the uniform keeps its old one.
	if (const std::string error = detail::takeError(); !error.empty())
	{
		Log::log(Log::Error, category, std::string("Failed to set the uniform '") + name + "' of the program " + label() + ": " + error);
		return false;
	}
	return true;
}

// The template's body is in this file alone, so each type that callers pass needs an instantiation
// here and an upload overload above; without the first, the caller fails to link.
template bool Program::setArgument<int>(const char*, const int&);
template bool Program::setArgument<unsigned int>(const char*, const unsigned int&);
template bool Program::setArgument<float>(const char*, const float&);
template bool Program::setArgument<double>(const char*, const double&);
template bool Program::setArgument<Eigen::Vector2f>(const char*, const Eigen::Vector2f&);
template bool Program::setArgument<Eigen::Vector3f>(const char*, const Eigen::Vector3f&);
template bool Program::setArgument<Eigen::Vector4f>(const char*, const Eigen::Vector4f&);
template bool Program::setArgument<Eigen::Vector2d>(const char*, const Eigen::Vector2d&);
template bool Program::setArgument<Eigen::Vector3d>(const char*, const Eigen::Vector3d&);
template bool Program::setArgument<Eigen::Vector4d>(const char*, const Eigen::Vector4d&);
template bool Program::setArgument<Eigen::Vector2i>(const char*, const Eigen::Vector2i&);
template bool Program::setArgument<Eigen::Vector3i>(const char*, const Eigen::Vector3i&);
template bool Program::setArgument<Eigen::Vector4i>(const char*, const Eigen::Vector4i&);
template bool Program::setArgument<Eigen::Matrix3f>(const char*, const Eigen::Matrix3f&);
template bool Program::setArgument<Eigen::Matrix4f>(const char*, const Eigen::Matrix4f&);
template bool Program::setArgument<Eigen::Matrix3d>(const char*, const Eigen::Matrix3d&);
template bool Program::setArgument<Eigen::Matrix4d>(const char*, const Eigen::Matrix4d&);
template bool Program::setArgument<std::vector<float>>(const char*, const std::vector<float>&);
template bool Program::setArgument<std::vector<int>>(const char*, const std::vector<int>&);
template bool Program::setArgument<std::vector<Eigen::Vector4f>>(const char*, const std::vector<Eigen::Vector4f>&);
template bool Program::setArgument<std::vector<Eigen::Matrix4f>>(const char*, const std::vector<Eigen::Matrix4f>&);

bool Program::bindBuffer(const char* block, const ShaderStorageBuffer& buffer)
{
	if (!compile() || !block || !buffer.valid() || !Context::makeCurrent())
		return false;
	const GLuint index = glGetProgramResourceIndex(m_id, GL_SHADER_STORAGE_BLOCK, block);
	// The block is missing from the linked program, either misspelt or dropped because no shader
	// uses it.
	if (index == GL_INVALID_INDEX)
	{
		Log::log(Log::Warning, category, std::string("The program ") + label() + " has no active storage block '" + block + "'");
		return false;
	}
	// The block's own index is a binding point no other block of this program uses.
	glShaderStorageBlockBinding(m_id, index, index);
	// Binding points belong to the context, not to the program: another program that binds a block
	// with the same index replaces this buffer, so bind before each use that follows such a
	// change.
	glBindBufferBase(GL_SHADER_STORAGE_BUFFER, index, buffer.id());
	// Rebinding a block replaces its buffer but keeps a single entry, so unbindBuffers resets each
	// point once.
	if (std::find(m_boundBlocks.begin(), m_boundBlocks.end(), index) == m_boundBlocks.end())
		m_boundBlocks.push_back(index);
	return true;
}

// Resets the binding points recorded by bindBuffer in the calling thread's context and then
// forgets them, so a second call does nothing.
void Program::unbindBuffers()
{
	if (!m_boundBlocks.empty() && Context::makeCurrent())
		for (unsigned int index : m_boundBlocks)
			glBindBufferBase(GL_SHADER_STORAGE_BUFFER, index, 0);
	m_boundBlocks.clear();
}

bool Program::bindTexture(const char* sampler, const Texture& texture, int unit)
{
	if (!texture.valid() || unit < 0)
		return false;
	// Must come before the unit query below: a location of 0 or more means that a context is
	// current, which that query needs. Its answer is then kept for the whole process.
	const int location = uniformLocation(sampler);
	if (location < 0)
		return false;
	// GL refuses a unit it does not have without a word, and the sampler keeps its old unit.
	static const GLint units = [] {
		GLint value = 0;
		glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &value);
		return value;
	}();
	// Units count from 0, so with 80 units the last valid one is 79.
	if (unit >= units)
	{
		Log::logf(Log::Error, category, "Failed to bind a texture to unit {}: the driver has {} units", unit, units);
		return false;
	}
	detail::takeError();
	glBindTextureUnit(static_cast<GLuint>(unit), texture.id());
	// The unit must go up as a signed int, the type GL accepts for a sampler; an unsigned value
	// would pick another overload and be refused.
	upload(m_id, location, unit);
	// A uniform that is no sampler refuses the unit without a word.
	if (const std::string error = detail::takeError(); !error.empty())
	{
		Log::log(Log::Error, category,
			std::string("Failed to bind a texture to the uniform '") + sampler + "' of the program " + label() + ": " + error);
		return false;
	}
	return true;
}
}
