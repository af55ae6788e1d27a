/*
 * Creates single-level GL textures and moves texels between them and client memory. A static table
 * ties each internal format to its component count, type and integer flag; the constructor looks
 * up its row once, and the transfers rely on that copy. Uploads and downloads first pass
 * `checkTransfer`, which makes the context current, and then take their pixel format from
 * `transferFormat`. The GL name is stored only after the storage exists, so a nonzero name tells
 * every method that size, format and target are settled.
 */
#include "host/gl/Texture.h"

#include "host/core/Log.h"
#include "host/gl/Context.h"
#include "host/gl/GlError.h"

#include <epoxy/gl.h>

#include <cstdint>
#include <limits>

namespace Kestrion::GL
{
// The constructor casts these values straight to GLenum for the storage calls. The header spells
// them as plain numbers, so a wrong one stops the build here.
static_assert(static_cast<GLenum>(InternalFormat::R8I) == GL_R8I && static_cast<GLenum>(InternalFormat::RG8I) == GL_RG8I &&
			  static_cast<GLenum>(InternalFormat::RGBA8I) == GL_RGBA8I && static_cast<GLenum>(InternalFormat::R8UI) == GL_R8UI &&
			  static_cast<GLenum>(InternalFormat::RG8UI) == GL_RG8UI && static_cast<GLenum>(InternalFormat::RGBA8UI) == GL_RGBA8UI &&
			  static_cast<GLenum>(InternalFormat::R16I) == GL_R16I && static_cast<GLenum>(InternalFormat::RG16I) == GL_RG16I &&
			  static_cast<GLenum>(InternalFormat::RGBA16I) == GL_RGBA16I && static_cast<GLenum>(InternalFormat::R16UI) == GL_R16UI &&
			  static_cast<GLenum>(InternalFormat::RG16UI) == GL_RG16UI && static_cast<GLenum>(InternalFormat::RGBA16UI) == GL_RGBA16UI &&
			  static_cast<GLenum>(InternalFormat::R32I) == GL_R32I && static_cast<GLenum>(InternalFormat::RG32I) == GL_RG32I &&
			  static_cast<GLenum>(InternalFormat::RGBA32I) == GL_RGBA32I && static_cast<GLenum>(InternalFormat::R32UI) == GL_R32UI &&
			  static_cast<GLenum>(InternalFormat::RG32UI) == GL_RG32UI && static_cast<GLenum>(InternalFormat::RGBA32UI) == GL_RGBA32UI &&
			  static_cast<GLenum>(InternalFormat::R16F) == GL_R16F && static_cast<GLenum>(InternalFormat::RG16F) == GL_RG16F &&
			  static_cast<GLenum>(InternalFormat::RGBA16F) == GL_RGBA16F && static_cast<GLenum>(InternalFormat::R32F) == GL_R32F &&
			  static_cast<GLenum>(InternalFormat::RG32F) == GL_RG32F && static_cast<GLenum>(InternalFormat::RGB32F) == GL_RGB32F &&
			  static_cast<GLenum>(InternalFormat::RGBA32F) == GL_RGBA32F,
	"InternalFormat values are the GL enumerants");

namespace
{
const char* const category = "GL.Texture";

struct FormatRow
{
	InternalFormat format;
	FormatInfo info;
};

// One row per format; `internalFormatFor` picks the row of a data type with 1, 2 or 4
// components (3 channels go to the 4-component row).
const FormatRow formatTable[] = {
	{InternalFormat::R8I, {1, GL_BYTE, true}},
	{InternalFormat::RG8I, {2, GL_BYTE, true}},
	{InternalFormat::RGBA8I, {4, GL_BYTE, true}},
	{InternalFormat::R8UI, {1, GL_UNSIGNED_BYTE, true}},
	{InternalFormat::RG8UI, {2, GL_UNSIGNED_BYTE, true}},
	{InternalFormat::RGBA8UI, {4, GL_UNSIGNED_BYTE, true}},
	{InternalFormat::R16I, {1, GL_SHORT, true}},
	{InternalFormat::RG16I, {2, GL_SHORT, true}},
	{InternalFormat::RGBA16I, {4, GL_SHORT, true}},
	{InternalFormat::R16UI, {1, GL_UNSIGNED_SHORT, true}},
	{InternalFormat::RG16UI, {2, GL_UNSIGNED_SHORT, true}},
	{InternalFormat::RGBA16UI, {4, GL_UNSIGNED_SHORT, true}},
	{InternalFormat::R32I, {1, GL_INT, true}},
	{InternalFormat::RG32I, {2, GL_INT, true}},
	{InternalFormat::RGBA32I, {4, GL_INT, true}},
	{InternalFormat::R32UI, {1, GL_UNSIGNED_INT, true}},
	{InternalFormat::RG32UI, {2, GL_UNSIGNED_INT, true}},
	{InternalFormat::RGBA32UI, {4, GL_UNSIGNED_INT, true}},
	{InternalFormat::R16F, {1, GL_HALF_FLOAT, false}},
	{InternalFormat::RG16F, {2, GL_HALF_FLOAT, false}},
	{InternalFormat::RGBA16F, {4, GL_HALF_FLOAT, false}},
	{InternalFormat::R32F, {1, GL_FLOAT, false}},
	{InternalFormat::RG32F, {2, GL_FLOAT, false}},
	{InternalFormat::RGB32F, {3, GL_FLOAT, false}},
	{InternalFormat::RGBA32F, {4, GL_FLOAT, false}},
};

// Tells which side of the integer/float divide client data is on; `checkTransfer` compares the
// answer with the texture's own flag.
bool isIntegerType(unsigned int type)
{
	return type == GL_BYTE || type == GL_UNSIGNED_BYTE || type == GL_SHORT || type == GL_UNSIGNED_SHORT || type == GL_INT ||
		   type == GL_UNSIGNED_INT;
}
}

std::optional<FormatInfo> formatInfo(InternalFormat format)
{
	for (const FormatRow& row : formatTable)
		if (row.format == format)
			return row.info;
	return std::nullopt;
}

// Normalises the request before searching the table: doubles look for float rows and three
// channels for four components. GL_DOUBLE with 3 channels thus becomes GL_FLOAT with 4 and gives
// RGBA32F. The RGB32F row is never chosen here; it serves textures made with that format
// explicitly.
std::optional<InternalFormat> internalFormatFor(unsigned int dataType, int channels)
{
	if (channels < 1 || channels > 4)
		return std::nullopt;
	const unsigned int stored = dataType == GL_DOUBLE ? GL_FLOAT : dataType;
	const int components = channels == 3 ? 4 : channels;
	for (const FormatRow& row : formatTable)
		if (row.info.componentType == stored && row.info.components == components)
			return row.format;
	return std::nullopt;
}

// Zero doubles as the mark of an unsupported type, which `checkTransfer` refuses. GL_DOUBLE is
// among those, so although `internalFormatFor` accepts it, the data itself must be converted to
// float before a transfer.
std::size_t dataTypeSize(unsigned int dataType)
{
	switch (dataType)
	{
	case GL_BYTE:
	case GL_UNSIGNED_BYTE: return 1;
	case GL_SHORT:
	case GL_UNSIGNED_SHORT:
	case GL_HALF_FLOAT: return 2;
	case GL_INT:
	case GL_UNSIGNED_INT:
	case GL_FLOAT: return 4;
	default: return 0;
	}
}

// Each early return leaves the GL name at 0, which is what makes the object invalid. The steps
// after the name is stored depend on it: `setWrap` does nothing on an invalid texture, and the
// clear needs both the name and the format's layout.
Texture::Texture(const Eigen::Vector3i& dimensions, InternalFormat format)
	: m_format(format)
{
	const std::optional<FormatInfo> info = formatInfo(format);
	if (!info)
	{
		Log::logf(Log::Error, category, "Failed to create a texture: unknown internal format 0x{:04X}", static_cast<unsigned>(format));
		return;
	}
	m_info = *info;
	if (!Context::makeCurrent())
	{
		Log::log(Log::Error, category, "Failed to create a texture: no OpenGL context");
		return;
	}
	GLint maxSize = 0;
	// 3D textures have a limit of their own, and it also bounds their depth. For a single slice
	// the depth is 1, so the shared test below effectively checks width and height alone.
	glGetIntegerv(dimensions.z() > 1 ? GL_MAX_3D_TEXTURE_SIZE : GL_MAX_TEXTURE_SIZE, &maxSize);
	if ((dimensions.array() < 1).any() || (dimensions.array() > maxSize).any())
	{
		Log::logf(Log::Error, category, "Failed to create a texture of {} x {} x {} texels: each size must lie in [1, {}]", dimensions.x(),
			dimensions.y(), dimensions.z(), maxSize);
		return;
	}
	// Takes any earlier error first, so that the check after the storage call reports this
	// texture's failure and not an older one.
	detail::takeError();
	m_target = dimensions.z() > 1 ? GL_TEXTURE_3D : GL_TEXTURE_2D;
	GLuint id = 0;
	glCreateTextures(m_target, 1, &id);
	if (m_target == GL_TEXTURE_3D)
		glTextureStorage3D(id, 1, static_cast<GLenum>(format), dimensions.x(), dimensions.y(), dimensions.z());
	else
		glTextureStorage2D(id, 1, static_cast<GLenum>(format), dimensions.x(), dimensions.y());
	if (const std::string error = detail::takeError(); !error.empty())
	{
		// The name exists even when its storage failed, and the destructor would not see it
		// because the member is still 0.
		glDeleteTextures(1, &id);
		Log::logf(Log::Error, category, "Failed to create a texture of {} x {} x {} texels: {}", dimensions.x(), dimensions.y(),
			dimensions.z(), error);
		return;
	}
	// GL's initial filters interpolate, and an integer texture filtered that way is incomplete and
	// cannot be sampled properly.
	glTextureParameteri(id, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTextureParameteri(id, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	m_id = id;
	m_dimensions = dimensions;
	setWrap(GL_CLAMP_TO_EDGE);
	// Fresh storage is undefined; images start at zero on every side.
	glClearTexImage(m_id, 0, transferFormat(m_info.components), m_info.componentType, nullptr);
}

// An invalid texture has nothing to delete, so it does not ask for a context.
Texture::~Texture()
{
	if (m_id != 0 && Context::makeCurrent())
		glDeleteTextures(1, &m_id);
}

// Widens each factor before multiplying, since a large volume's product exceeds int. A 4 x 3 x 2
// texture read as 3 channels of GL_UNSIGNED_SHORT takes 24 * 3 * 2 = 144 bytes. An invalid texture
// has zero dimensions and gives 0, as do an unsupported type and a channel count below 1.
std::size_t Texture::transferSize(unsigned int dataType, int channels) const
{
	return static_cast<std::size_t>(m_dimensions.x()) * static_cast<std::size_t>(m_dimensions.y()) *
		   static_cast<std::size_t>(m_dimensions.z()) * static_cast<std::size_t>(channels > 0 ? channels : 0) * dataTypeSize(dataType);
}

// Channels must lie in [1, 4], as they index the arrays directly; `checkTransfer` ensures it for
// transfers, the format table for the constructor's clear. GL rejects a plain format for an
// integer texture and an integer format for any other.
unsigned int Texture::transferFormat(int channels) const
{
	static const GLenum plain[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
	static const GLenum integer[] = {GL_RED_INTEGER, GL_RG_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER};
	return (m_info.integer ? integer : plain)[channels - 1];
}

// Client and stored types need only agree on being integer or not, since GL converts widths.
// GL_UNSIGNED_BYTE data passes for an R16I texture, while GL_FLOAT data does not. The context is
// made current last, so true means GL calls can follow at once.
bool Texture::checkTransfer(const char* what, unsigned int dataType, int channels) const
{
	if (!valid())
	{
		Log::logf(Log::Error, category, "Failed to {} a texture: the texture is invalid", what);
		return false;
	}
	if (channels < 1 || channels > 4 || dataTypeSize(dataType) == 0 || isIntegerType(dataType) != m_info.integer)
	{
		Log::logf(Log::Error, category, "Failed to {} a texture: {} channels of GL type 0x{:04X} do not suit its format 0x{:04X}", what,
			channels, dataType, static_cast<unsigned>(m_format));
		return false;
	}
	return Context::makeCurrent();
}

bool Texture::upload(const void* data, unsigned int dataType, int channels)
{
	return checkTransfer("upload", dataType, channels) && data && write(0, m_dimensions.z(), data, dataType, channels);
}

bool Texture::uploadSlice(int z, const void* data, unsigned int dataType, int channels)
{
	if (!checkTransfer("upload", dataType, channels) || !data)
		return false;
	// A 2D texture has one slice, so only slice 0 passes.
	if (z < 0 || z >= m_dimensions.z())
	{
		Log::logf(Log::Error, category, "Failed to upload slice {} of a texture of {} slices", z, m_dimensions.z());
		return false;
	}
	return write(z, 1, data, dataType, channels);
}

// The 2D branch ignores the slice arguments, which is correct because both callers can then only
// pass slice 0 and a count of 1.
bool Texture::write(int z, int slices, const void* data, unsigned int dataType, int channels)
{
	detail::takeError();
	// Rows in client memory follow each other without padding. Under GL's default alignment of 4,
	// a row of 3 texels with 3 byte channels would be read as 12 bytes instead of 9, skewing every
	// row after the first.
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	if (m_target == GL_TEXTURE_3D)
		glTextureSubImage3D(m_id, 0, 0, 0, z, m_dimensions.x(), m_dimensions.y(), slices, transferFormat(channels), dataType, data);
	else
		glTextureSubImage2D(m_id, 0, 0, 0, m_dimensions.x(), m_dimensions.y(), transferFormat(channels), dataType, data);
	if (const std::string error = detail::takeError(); !error.empty())
	{
		Log::log(Log::Error, category, "Failed to upload a texture: " + error);
		return false;
	}
	return true;
}

bool Texture::download(void* data, std::size_t bytes, unsigned int dataType, int channels) const
{
	if (!checkTransfer("download", dataType, channels) || !data)
		return false;
	const std::size_t needed = transferSize(dataType, channels);
	// The size must match exactly; a larger buffer is refused too, so a caller's wrong idea of
	// type or channels shows up here.
	if (bytes != needed)
	{
		Log::logf(Log::Error, category, "Failed to download a texture: {} bytes given where {} are needed", bytes, needed);
		return false;
	}
	// The read takes the size of its buffer as a GLsizei.
	constexpr auto largest = static_cast<std::size_t>(std::numeric_limits<GLsizei>::max());
	// For example, 1024 x 1024 x 1024 texels of one GL_SHORT channel need 2147483648 bytes, one
	// more than the limit of 2147483647.
	if (needed > largest)
	{
		Log::logf(Log::Error, category, "Failed to download a texture: its {} bytes are more than one download reads ({})", needed, largest);
		return false;
	}
	detail::takeError();
	// Packs rows without padding, so GL writes exactly the byte count computed by `transferSize`.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTextureImage(m_id, 0, transferFormat(channels), dataType, static_cast<GLsizei>(bytes), data);
	if (const std::string error = detail::takeError(); !error.empty())
	{
		Log::log(Log::Error, category, "Failed to download a texture: " + error);
		return false;
	}
	return true;
}

// Copies between the two GL objects without passing through client memory. Equal dimensions also
// mean equal targets, and a 2D texture is copied with a depth of 1.
bool Texture::copyFrom(const Texture& source)
{
	if (!valid() || !source.valid() || source.m_format != m_format || source.m_dimensions != m_dimensions)
	{
		Log::log(Log::Error, category, "Failed to copy a texture: both must be valid and of one size and format");
		return false;
	}
	if (!Context::makeCurrent())
		return false;
	glCopyImageSubData(source.m_id, source.m_target, 0, 0, 0, 0, m_id, m_target, 0, 0, 0, 0, m_dimensions.x(), m_dimensions.y(),
		m_dimensions.z());
	return true;
}

void Texture::setFilter(unsigned int filter)
{
	if (!valid() || !Context::makeCurrent())
		return;
	glTextureParameteri(m_id, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
	glTextureParameteri(m_id, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
}

void Texture::setWrap(unsigned int wrap)
{
	if (!valid() || !Context::makeCurrent())
		return;
	glTextureParameteri(m_id, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap));
	glTextureParameteri(m_id, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap));
	// Applies to 3D textures; GL accepts it for a 2D one, where sampling has no third coordinate.
	glTextureParameteri(m_id, GL_TEXTURE_WRAP_R, static_cast<GLint>(wrap));
}
}
