/*
 * Moves image elements between memory and a texture. Both directions require a valid texture and
 * an identical element layout, then hand the buffer straight to the texture, except that doubles
 * pass through a temporary float array. Construction without a usable format or texture leaves an
 * invalid object whose texture() must not be called, so valid() comes first.
 */
#include "host/lib/image/GlImage.h"

#include "host/core/Log.h"
#include "host/gl/Texture.h"
#include "host/lib/image/MemImage.h"

#include <algorithm>
#include <new>
#include <vector>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.GlImage";

std::unique_ptr<GL::Texture> makeTexture(const ImageDescriptor& descriptor)
{
	const std::optional<GL::InternalFormat> format = GL::internalFormatFor(pixelTypeCode(descriptor.pixelType()), descriptor.channels());
	if (!format)
	{
		Log::logf(Log::Error, category, "GlImage: no texture format holds {} channels of pixel type {}", descriptor.channels(),
			pixelTypeCode(descriptor.pixelType()));
		return nullptr;
	}
	// Only the format has been settled here; whether the texture itself could be made shows in
	// valid().
	return std::make_unique<GL::Texture>(descriptor.dimensions(), *format);
}

/// The layouts of the image and of the memory must agree element for element.
bool sameLayout(const ImageDescriptor& image, const MemImage& memory, const char* what)
{
	// Spacing and intensity mapping may differ, since only stored elements are moved and no
	// intensities are converted.
	if (image.isPixelBufferCompatible(memory.descriptor()))
		return true;
	Log::logf(Log::Error, category, "GlImage: cannot {} a memory image of another layout", what);
	return false;
}

/// Room for `count` single-precision values, through which doubles pass to and from the
/// texture; false, with an error, when there is no memory for them.
bool singlePrecision(std::vector<float>& values, std::size_t count)
{
	try
	{
		values.resize(count);
		return true;
	}
	catch (const std::bad_alloc&)
	{
		Log::logf(Log::Error, category, "GlImage: out of memory for {} elements in single precision", count);
		return false;
	}
}
}

// The descriptor is kept as given, so a three-channel image still reports three channels although
// its texture has four. The other constructor takes the count from the texture.
GlImage::GlImage(const ImageDescriptor& descriptor)
	: m_descriptor(descriptor)
	, m_texture(makeTexture(descriptor))
{
}

GlImage::GlImage(std::unique_ptr<GL::Texture> texture)
	: m_texture(std::move(texture))
{
	if (!m_texture)
	{
		Log::log(Log::Error, category, "GlImage: constructed without texture");
		return;
	}
	// The component type code is used directly as a PixelType value. Spacing and intensity mapping
	// stay at their defaults because a texture carries neither.
	m_descriptor = ImageDescriptor(static_cast<PixelType>(m_texture->info().componentType), m_texture->dimensions(), m_texture->info().components);
}

GlImage::~GlImage() = default;

bool GlImage::valid() const
{
	return m_texture && m_texture->valid();
}

bool GlImage::upload(const MemImage& memory)
{
	if (!valid() || !sameLayout(m_descriptor, memory, "upload"))
		return false;
	// The channel count passed on describes the memory buffer, which can have three channels where
	// the texture has four.
	if (memory.pixelType() != PixelType::Double)
		return m_texture->upload(memory.data(), pixelTypeCode(memory.pixelType()), m_descriptor.channels());
	const std::size_t count = static_cast<std::size_t>(memory.descriptor().numberOfElements());
	std::vector<float> single;
	if (!singlePrecision(single, count))
		return false;
	const double* values = static_cast<const double*>(memory.data());
	// Each value is rounded to the nearest float, so a round trip can change doubles: 16777217
	// comes back as 16777216.
	std::copy(values, values + count, single.begin());
	return m_texture->upload(single.data(), pixelTypeCode(PixelType::Float), m_descriptor.channels());
}

bool GlImage::download(MemImage& memory) const
{
	if (!valid() || !sameLayout(m_descriptor, memory, "download into"))
		return false;
	const int channels = m_descriptor.channels();
	if (memory.pixelType() != PixelType::Double)
		return m_texture->download(memory.data(), static_cast<std::size_t>(memory.byteSize()), pixelTypeCode(memory.pixelType()), channels);
	const std::size_t count = static_cast<std::size_t>(memory.descriptor().numberOfElements());
	std::vector<float> single;
	// The order matters: the array must have its size before the texture writes into it. The
	// caller's doubles are touched only after the download has succeeded.
	if (!singlePrecision(single, count) || !m_texture->download(single.data(), count * sizeof(float), pixelTypeCode(PixelType::Float), channels))
		return false;
	std::copy(single.begin(), single.end(), static_cast<double*>(memory.data()));
	return true;
}

std::unique_ptr<GlImage> GlImage::clone() const
{
	if (!valid())
		return nullptr;
	auto copy = std::make_unique<GlImage>(m_descriptor);
	// valid() is tested first because the new object's texture pointer may be null. A failed copy
	// discards the new texture, so no half-made clone is returned.
	if (!copy->valid() || !copy->m_texture->copyFrom(*m_texture))
		return nullptr;
	return copy;
}
}
