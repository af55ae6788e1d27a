#pragma once

#include "host/lib/display/GlSlice.h"
#include "host/lib/display/GlView.h"

#include <map>
#include <memory>
#include <utility>

namespace Kestrion
{
class SharedImage;
class SharedImageSet;
namespace GL
{
class Texture;
}

/// A 2D view of one slice: the slice's image layers (window and level applied; a label map in
/// its labels' colours, see `LabelColors`) below, then the objects, cut to the slice's thickness
/// and drawn in order without depth test.
class GlSliceView : public GlView
{
public:
	/// `is3d`: the slice's flag (see `GlSlice`).
	explicit GlSliceView(bool is3d = true);
	~GlSliceView() override;

	int viewKind() const override { return SliceKind; }
	GlSlice& slice() { return m_slice; }
	const GlSlice& slice() const { return m_slice; }

	/// Shows the image's plane pixel for pixel: the view gets the image's size and the slice its
	/// plane, with the first pixel row at the top and the first column at the left. Voxels whose
	/// sides differ span whole pixels in their shape: as many along each side as the finer fits.
	void fitToImage(const SharedImage& image);
	/// Shows the image's plane as `fitToImage` does, as large as the view's size lets the whole
	/// image be seen, centred; the view keeps its size.
	void fitImageInView(const SharedImage& image);

	/// The orthographic camera of the slice; its plane is the slice's.
	GL::ViewState viewState() const override;

protected:
	void drawBackground() override;
	bool depthTest() const override { return false; }

private:
	struct CachedTexture
	{
		std::weak_ptr<const SharedImage> image;
		/// The image's writes in memory and on the GPU when the texture was made.
		std::pair<std::uint64_t, std::uint64_t> modifications;
		std::unique_ptr<GL::Texture> texture;
		/// What the texture holds per stored value (see `textureUnitsPerStored`).
		double unitsPerStored = 1.0;
	};
	/// The image's texture, made again after writes to the image; null when it cannot be made.
	const CachedTexture* textureOf(const std::shared_ptr<const SharedImage>& image);
	/// The colour table of a label map's values, uploaded anew; null (reported) without GL.
	const GL::Texture* labelColors(const SharedImageSet& labelMap);

	GlSlice m_slice;
	std::map<const SharedImage*, CachedTexture> m_textures;
	std::unique_ptr<GL::Texture> m_labelColors;
};

/// A 3D view: the objects with depth test under a camera set with `setViewState` or `setCamera`.
class GlVolumeView : public GlView
{
public:
	GlVolumeView() = default;
	int viewKind() const override { return VolumeKind; }
	/// An orthographic camera looking along `viewDirection` at `center`, `height` millimetres
	/// shown from top to bottom and a depth range of `depth` millimetres. A non-finite value, a
	/// height or depth of 0 or less, a zero direction or an `up` along `viewDirection` is refused:
	/// false, with an error, and the camera stays as it was.
	bool setCamera(const Eigen::Vector3d& center, const Eigen::Vector3d& viewDirection, const Eigen::Vector3d& up, double height,
		double depth);
};
}
