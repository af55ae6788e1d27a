#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kestrion::GL
{
class ShaderStorageBuffer;
class Texture;

/// When a program compiles.
enum class Compilation : int
{
	/// In the constructor; a failure leaves an invalid program (the creators return null).
	Immediate = 1,
	/// On first use (`compile`, `enable`, a setter, or a program cache making a variant): a
	/// prototype can name shaders whose defines are only known later.
	Deferred = 2
};

/// A linked GLSL program (GLSL 4.50 core unless a shader names its own version).
///
/// Shaders are named by resource path, "<repository>/<resource>" (`Resource::query`), or given as
/// text. Each stage is compiled from: its own "#version" line (or "#version 450 core"), the
/// program's defines, the texts of the program's include resources, then the shader's body, with
/// line numbers in compile logs counted from the body's first line. A failed compilation or link
/// logs the shader's name and the compiler's log as an error; the log stays readable through
/// `errorLog`.
///
/// Uniforms are set with the program's own name (no need to enable it first); a name the
/// program does not use is reported by false, not logged, since the compiler drops unused
/// uniforms. Every GL call makes the thread's context current first (`Context`). Uniform values
/// and buffer bindings are state of the one program object, so a program serves one thread at a
/// time.
class Program
{
public:
	/// Shader stages, by their GL enumerants.
	enum class Stage : unsigned int
	{
		Vertex = 0x8B31,
		Geometry = 0x8DD9,
		Fragment = 0x8B30,
		Compute = 0x91B9
	};

	struct Shader
	{
		Stage stage = Stage::Fragment;
		/// A resource path, or the GLSL text itself when `isText`.
		std::string source;
		bool isText = false;
		/// A stage the program writes itself: it gets neither the caller's defines nor includes,
		/// and messages do not name it.
		bool builtIn = false;
	};

	/// `includes` are resource paths whose texts every stage gets after the defines.
	Program(std::vector<Shader> shaders, std::string defines, Compilation compilation = Compilation::Immediate,
		std::vector<std::string> includes = {});
	virtual ~Program();
	Program(const Program&) = delete;
	Program& operator=(const Program&) = delete;

	/// A program of two stages named by resource path; null when an immediate compilation fails.
	static std::unique_ptr<Program> createVertexFragment(const std::string& vertex, const std::string& fragment,
		const std::string& defines = {}, Compilation compilation = Compilation::Immediate);
	/// The same with a geometry stage.
	static std::unique_ptr<Program> createVertexGeometryFragment(const std::string& vertex, const std::string& geometry,
		const std::string& fragment, const std::string& defines = {}, Compilation compilation = Compilation::Immediate);

	/// Compiles and links unless done already; true when the program is usable. A failed
	/// attempt is not repeated.
	bool compile();
	/// Compiled and linked.
	bool valid() const { return m_id != 0; }
	/// The compiler's or linker's message of a failed attempt; empty otherwise.
	const std::string& errorLog() const { return m_errorLog; }
	/// The GL name; 0 until compiled.
	unsigned int id() const { return m_id; }

	const std::vector<Shader>& shaders() const { return m_shaders; }
	const std::string& defines() const { return m_defines; }
	const std::vector<std::string>& includes() const { return m_includes; }

	/// A new, not yet compiled program of the same kind and shaders with other includes and
	/// defines; what a program cache stores.
	virtual std::unique_ptr<Program> variant(const std::vector<std::string>& includes, const std::string& defines) const;

	/// Makes the program current (compiling it if needed); false when it is not usable.
	bool enable();
	/// Makes no program current.
	void disable();

	/// Sets the uniform `name`. T is int, unsigned int, float, double (sent as float), Eigen
	/// vectors of 2 to 4 float, double or int, 3×3 and 4×4 float or double matrices (doubles
	/// sent as float), or std::vector of float, int, Eigen::Vector4f or Eigen::Matrix4f for
	/// uniform arrays. False when the program is unusable or does not use the uniform, and, with
	/// an error, when the uniform cannot take a value of that type or size.
	template <typename T>
	bool setArgument(const char* name, const T& value);

	/// Binds a buffer to the storage block `block` ("buffer Input0 {...}") at a binding point of
	/// its own; false, with a warning, when the program has no such active block.
	bool bindBuffer(const char* block, const ShaderStorageBuffer& buffer);
	/// Releases the binding points of every buffer bound through `bindBuffer`.
	void unbindBuffers();
	/// Binds a texture to a texture unit and points the sampler uniform `sampler` at it; false
	/// when the texture is invalid or the program does not use the sampler, and, with an error,
	/// for a unit the driver does not have or a uniform that is no sampler.
	bool bindTexture(const char* sampler, const Texture& texture, int unit);

protected:
	/// Location of a uniform, -1 when unused; compiles first.
	int uniformLocation(const char* name);

private:
	bool build();
	std::string label() const;

	std::vector<Shader> m_shaders;
	std::string m_defines;
	std::vector<std::string> m_includes;
	unsigned int m_id = 0;
	bool m_attempted = false;
	std::string m_errorLog;
	std::unordered_map<std::string, int> m_locations;
	std::vector<unsigned int> m_boundBlocks;
};
}
