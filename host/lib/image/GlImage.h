#pragma once

#include "host/lib/image/ImageDescriptor.h"

#include <memory>

namespace Kestrion
{
class MemImage;
namespace GL
{
class Texture;
}

/// The GPU copy of an image: a texture of the image's layout (pixel type, dimensions, channels).
///
/// Integer pixel types live in integer textures with exact values; doubles go to the GPU as
/// single precision; three channels are kept in a four-channel texture. A `SharedImage` keeps
/// its memory and GPU copies in step; this class only moves elements between them.
class GlImage
{
public:
	/// A zero-filled texture for the layout; invalid (error logged) when there is no GL context
	/// or no texture format for the pixel type and channel count.
	explicit GlImage(const ImageDescriptor& descriptor);
	/// Takes over a texture; the descriptor follows its size and format (a texture of three
	/// channels in four reads as four).
	explicit GlImage(std::unique_ptr<GL::Texture> texture);
	~GlImage();
	GlImage(const GlImage&) = delete;
	GlImage& operator=(const GlImage&) = delete;

	bool valid() const;
	const ImageDescriptor& descriptor() const { return m_descriptor; }
	GL::Texture& texture() { return *m_texture; }
	const GL::Texture& texture() const { return *m_texture; }

	/// Writes the elements of a memory image of the same layout into the texture.
	bool upload(const MemImage& memory);
	/// Reads the texture into a memory image of the same layout.
	bool download(MemImage& memory) const;
	/// A new texture with the same texels; null (error logged) when it cannot be made.
	std::unique_ptr<GlImage> clone() const;

private:
	ImageDescriptor m_descriptor;
	std::unique_ptr<GL::Texture> m_texture;
};
}
