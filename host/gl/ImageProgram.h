#pragma once

#include "host/gl/Program.h"

#include <Eigen/Core>

namespace Kestrion::GL
{
class Texture;

/// A program that runs a fragment shader once for every texel of a 2D or 3D texture (or of a
/// box of it), slice by slice into a frame buffer, writing the shader's output at location 0
/// into that texel.
///
/// The program supplies the vertex stage. The fragment shader reads the texel's position as
/// `in vec3 texCoord`: with `TextureCoordinates::Normalized`, the texel centre in texture
/// coordinates of the whole texture, ((x + 0.5)/X, (y + 0.5)/Y, (z + 0.5)/Z) — the coordinates
/// that an image's `textureToWorldMatrix` maps to world. It declares its own output (`out vec4`,
/// or `out ivec4` / `out uvec4` for integer textures); channels the texture lacks are dropped.
///
/// A texture must not be read by the program while it is the target.
class ImageProgram : public Program
{
public:
	/// What `texCoord` holds.
	enum class TextureCoordinates : int
	{
		Normalized = 0
	};

	/// A box of texels: `offset` and `size` per axis; a zero size stands for the whole texture.
	struct Cuboid
	{
		Eigen::Vector3i offset = Eigen::Vector3i::Zero();
		Eigen::Vector3i size = Eigen::Vector3i::Zero();
	};

	/// `fragment` is a resource path, or the GLSL text itself when `fromText`.
	explicit ImageProgram(const std::string& fragment, const std::string& defines = {}, bool fromText = false,
		TextureCoordinates coordinates = TextureCoordinates::Normalized, Compilation compilation = Compilation::Immediate,
		std::vector<std::string> includes = {});

	TextureCoordinates textureCoordinates() const { return m_coordinates; }

	/// An ImageProgram with the same fragment shader and other includes and defines.
	std::unique_ptr<Program> variant(const std::vector<std::string>& includes, const std::string& defines) const override;

	/// Runs the shader over every texel of `region` of `target`; other texels keep their values.
	/// Uniforms, buffers and input textures are those set on the program before. False, with an
	/// error, when the program or the texture is unusable, the region leaves the texture or the
	/// texture's format cannot be rendered into.
	bool compute(Texture& target, const Cuboid& region);
	/// Over the whole texture.
	bool compute(Texture& target);

private:
	TextureCoordinates m_coordinates;
};
}
