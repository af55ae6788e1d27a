#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <optional>

namespace Kestrion::GL
{
/// Sized internal formats of textures, by their OpenGL values. Integer data keeps exact values
/// in integer textures (read with isampler/usampler, nearest filtering only); three-channel data
/// lives in four-channel textures, which every driver can render into.
enum class InternalFormat : unsigned int
{
	R8I = 0x8231,
	RG8I = 0x8237,
	RGBA8I = 0x8D8E,
	R8UI = 0x8232,
	RG8UI = 0x8238,
	RGBA8UI = 0x8D7C,
	R16I = 0x8233,
	RG16I = 0x8239,
	RGBA16I = 0x8D88,
	R16UI = 0x8234,
	RG16UI = 0x823A,
	RGBA16UI = 0x8D76,
	R32I = 0x8235,
	RG32I = 0x823B,
	RGBA32I = 0x8D82,
	R32UI = 0x8236,
	RG32UI = 0x823C,
	RGBA32UI = 0x8D70,
	R16F = 0x822D,
	RG16F = 0x822F,
	RGBA16F = 0x881A,
	R32F = 0x822E,
	RG32F = 0x8230,
	RGB32F = 0x8815,
	RGBA32F = 0x8814
};

/// What a sized internal format stores per texel.
struct FormatInfo
{
	int components = 0;
	/// GL data type of one component as the texture stores it (GL_FLOAT, GL_HALF_FLOAT,
	/// GL_UNSIGNED_BYTE, ...).
	unsigned int componentType = 0;
	/// Integer texture: transfers use the *_INTEGER formats and shaders integer samplers.
	bool integer = false;
};

/// The layout of an internal format; empty for a value that is not one of `InternalFormat`.
std::optional<FormatInfo> formatInfo(InternalFormat format);

/// The internal format for data of a GL data type (GL_FLOAT, GL_UNSIGNED_SHORT, ..., and
/// GL_DOUBLE, stored as single precision) with 1 to 4 channels; empty for other types or counts.
std::optional<InternalFormat> internalFormatFor(unsigned int dataType, int channels);

/// Size in bytes of one component of a GL data type; 0 for a type no texture transfer takes.
std::size_t dataTypeSize(unsigned int dataType);

/// A 2D (one slice) or 3D texture of immutable size and format, created zero-filled. Texel
/// (x, y, z) of a transfer sits at ((z·Y + y)·X + x)·channels, like an image's elements.
/// Sampling defaults to nearest filtering and clamp-to-edge wrapping.
///
/// A texture that cannot be made (no context, bad size, out of GPU memory) is invalid, with an
/// error logged; every operation on it fails. The GL name is deleted with the object.
class Texture
{
public:
	Texture(const Eigen::Vector3i& dimensions, InternalFormat format);
	~Texture();
	Texture(const Texture&) = delete;
	Texture& operator=(const Texture&) = delete;

	bool valid() const { return m_id != 0; }
	/// The GL name; 0 when invalid.
	unsigned int id() const { return m_id; }
	/// GL_TEXTURE_2D or GL_TEXTURE_3D.
	unsigned int target() const { return m_target; }
	bool is3D() const { return m_dimensions.z() > 1; }
	const Eigen::Vector3i& dimensions() const { return m_dimensions; }
	InternalFormat internalFormat() const { return m_format; }
	const FormatInfo& info() const { return m_info; }

	/// Bytes of a transfer of the whole texture with that component type and channel count.
	std::size_t transferSize(unsigned int dataType, int channels) const;

	/// Writes the whole texture from `data`, `channels` values of GL type `dataType` per texel
	/// (channels beyond the texture's are dropped, missing ones read as 0, alpha as 1). The type
	/// must suit the format: an integer type for an integer texture, float or half float
	/// otherwise. False, with an error, when the texture is invalid or the type does not fit.
	bool upload(const void* data, unsigned int dataType, int channels);
	/// Writes slice `z` alone (X · Y texels, as `upload` takes them); false, with an error, for a
	/// slice outside the texture and as `upload`.
	bool uploadSlice(int z, const void* data, unsigned int dataType, int channels);
	/// Reads the whole texture into `data`, which holds `bytes` bytes (`transferSize`); false,
	/// with an error, on a size or type mismatch.
	bool download(void* data, std::size_t bytes, unsigned int dataType, int channels) const;

	/// Copies every texel of a texture of the same size and format.
	bool copyFrom(const Texture& source);

	/// GL_NEAREST or GL_LINEAR, for both minification and magnification.
	void setFilter(unsigned int filter);
	/// GL_CLAMP_TO_EDGE, GL_REPEAT, ... on every axis.
	void setWrap(unsigned int wrap);

private:
	unsigned int transferFormat(int channels) const;
	bool checkTransfer(const char* what, unsigned int dataType, int channels) const;
	/// Writes `slices` slices from slice `z` of a checked transfer.
	bool write(int z, int slices, const void* data, unsigned int dataType, int channels);

	unsigned int m_id = 0;
	unsigned int m_target = 0;
	Eigen::Vector3i m_dimensions = Eigen::Vector3i::Zero();
	InternalFormat m_format;
	FormatInfo m_info;
};
}
