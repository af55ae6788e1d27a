#include "host/lib/display/GlSliceView.h"

#include "host/core/Log.h"
#include "host/gl/Context.h"
#include "host/gl/Texture.h"
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/image/LabelColors.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/PixelType.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <set>

namespace Kestrion
{
namespace
{
/// What a texture of single floats holds per stored value of the image: 1, but for doubles whose
/// largest finite magnitude lies beyond the floats, or so far below the least of them that they
/// would become 0, the power of two that brings that magnitude to 1. The values keep every
/// digit a float holds of them, as any image's do.
double textureUnitsPerStored(const MemImage& memory)
{
	if (memory.pixelType() != PixelType::Double)
		return 1.0;
	const ImageDescriptor& descriptor = memory.descriptor();
	const std::size_t voxels = static_cast<std::size_t>(descriptor.numberOfVoxels());
	const std::size_t channels = static_cast<std::size_t>(descriptor.channels());
	const double* elements = static_cast<const double*>(memory.data());
	double largest = 0.0;
	for (std::size_t i = 0; i < voxels; ++i)
		if (const double magnitude = std::fabs(elements[i * channels]); magnitude <= std::numeric_limits<double>::max())
			largest = std::max(largest, magnitude);
	// Well inside the floats' exponents either way, so that a window over the values fits too.
	constexpr double beyond = 0x1p100;
	constexpr double below = 0x1p-100;
	if (largest <= beyond && (largest >= below || largest == 0.0))
		return 1.0;
	return std::ldexp(1.0, -std::ilogb(largest));
}

/// The first channel of the voxels of slice `z` as floats, in storage units times
/// `unitsPerStored`, into `values` (X · Y of them).
void firstChannelOfSlice(const MemImage& memory, int z, double unitsPerStored, std::vector<float>& values)
{
	const ImageDescriptor& descriptor = memory.descriptor();
	const std::size_t sliceVoxels = values.size();
	const std::size_t channels = static_cast<std::size_t>(descriptor.channels());
	const std::size_t first = static_cast<std::size_t>(z) * sliceVoxels;
	Utils::visitElementType(memory.pixelType(), [&](auto* typed) {
		using T = std::remove_cv_t<std::remove_pointer_t<decltype(typed)>>;
		const T* elements = static_cast<const T*>(memory.data());
		for (std::size_t i = 0; i < sliceVoxels; ++i)
			values[i] = static_cast<float>(elements[(first + i) * channels] * unitsPerStored);
	});
}

/// World to texture coordinates (0 … 1 over the grid's extent) of an image.
Eigen::Matrix4d worldToTexture(const SharedImage& image)
{
	const ImageDescriptor& descriptor = image.descriptor();
	const Eigen::Vector3d extent = descriptor.dimensions().cast<double>().cwiseProduct(descriptor.spacing());
	Eigen::Matrix4d imageToTexture = Eigen::Matrix4d::Identity();
	for (int i = 0; i < 3; ++i)
	{
		imageToTexture(i, i) = 1.0 / extent[i];
		imageToTexture(i, 3) = 0.5;
	}
	return imageToTexture * image.matrixFromWorld();
}

/// Millimetres the image's first two axes span in the world: its own extent times the length
/// of those axes there, which a matrix that scales (a moved image keeps a similarity's scale) changes.
Eigen::Vector2d worldExtent(const SharedImage& image)
{
	const ImageDescriptor& descriptor = image.descriptor();
	const Eigen::Matrix4d toWorld = image.matrixToWorld();
	const Eigen::Vector2d axisLengths(toWorld.block<3, 1>(0, 0).norm(), toWorld.block<3, 1>(0, 1).norm());
	return descriptor.dimensions().head<2>().cast<double>().cwiseProduct(descriptor.spacing().head<2>()).cwiseProduct(axisLengths);
}
}

GlSliceView::GlSliceView(bool is3d)
	: m_slice(is3d)
{
}

GlSliceView::~GlSliceView() = default;

GL::ViewState GlSliceView::viewState() const
{
	return GL::ViewState::orthographicCamera(m_slice.center(), -m_slice.towardsEye(), m_slice.up(), m_slice.height(),
		m_slice.thickness(), size());
}

const GlSliceView::CachedTexture* GlSliceView::textureOf(const std::shared_ptr<const SharedImage>& image)
{
	if (!image)
		return nullptr;
	// A write on either side changes what the texture must hold: one on the GPU reaches memory,
	// where the texture is read from, on the next request.
	const std::pair<std::uint64_t, std::uint64_t> modifications(image->memModificationCount(), image->glModificationCount());
	CachedTexture& cached = m_textures[image.get()];
	// The address alone could be a new image's; the weak pointer tells.
	if (cached.texture && cached.image.lock() == image && cached.modifications == modifications)
		return &cached;
	const MemImage* memory = image->mem();
	if (!memory)
		return nullptr;
	const Eigen::Vector3i dims = memory->descriptor().dimensions();
	if ((dims.array() < 1).any())
		return nullptr;
	// A single slice makes a 2D texture, which may be far wider than a 3D one. The texture comes
	// first and is filled a slice at a time: a volume the GPU cannot hold is refused before any
	// copy, and one it can hold never has a float copy of all its voxels beside it.
	auto texture = std::make_unique<GL::Texture>(dims, GL::InternalFormat::R32F);
	if (!texture->valid())
		return nullptr;
	const double unitsPerStored = textureUnitsPerStored(*memory);
	// The slice of floats comes beside the texture: a large single slice may not fit twice.
	std::vector<float> values;
	try
	{
		values.resize(static_cast<std::size_t>(dims.x()) * static_cast<std::size_t>(dims.y()));
	}
	catch (const std::bad_alloc&)
	{
		return nullptr;
	}
	for (int z = 0; z < dims.z(); ++z)
	{
		firstChannelOfSlice(*memory, z, unitsPerStored, values);
		if (!texture->uploadSlice(z, values.data(), GL_FLOAT, 1))
			return nullptr;
	}
	texture->setFilter(GL_LINEAR);
	cached.image = image;
	cached.modifications = modifications;
	cached.texture = std::move(texture);
	cached.unitsPerStored = unitsPerStored;
	return &cached;
}

const GL::Texture* GlSliceView::labelColors(const SharedImageSet& labelMap)
{
	if (!m_labelColors)
		m_labelColors = std::make_unique<GL::Texture>(Eigen::Vector3i(256, 1, 1), GL::InternalFormat::RGBA32F);
	// Uploaded for every layer: the names and colours may change between draws, and 256 texels cost nothing.
	const std::vector<Eigen::Vector4f> table = LabelColors::table(labelMap);
	if (!m_labelColors->valid() || !m_labelColors->upload(table.data(), GL_FLOAT, 4))
	{
		reportDrawFailure("the label colours of '" + labelMap.name() + "' could not be made");
		return nullptr;
	}
	return m_labelColors.get();
}

void GlSliceView::drawBackground()
{
	const GL::ViewState state = viewState();
	std::set<const SharedImage*> shown;
	glDisable(GL_BLEND);
	for (const GlSlice::Layer& layer : m_slice.data())
	{
		const auto* set = dynamic_cast<const SharedImageSet*>(layer.first);
		if (!set || set->empty())
			continue;
		const std::shared_ptr<const SharedImage> image = set->getShared();
		if (!image)
			continue;
		shown.insert(image.get());
		const CachedTexture* texture = textureOf(image);
		if (!texture)
		{
			const Eigen::Vector3i dims = image->descriptor().dimensions();
			reportDrawFailure(fmt::format("the image '{}' of {} x {} x {} voxels could not be allocated as a texture", set->name(), dims.x(),
				dims.y(), dims.z()));
			continue;
		}
		const ImageDescriptor& descriptor = image->descriptor();
		const long double scale = static_cast<long double>(descriptor.scale()) * texture->unitsPerStored;
		if (set->modality() == Data::LabelMapModality)
		{
			if (const GL::Texture* colors = labelColors(*set))
			{
				glEnable(GL_BLEND);
				DisplayPrograms::drawLabelSlice(state, *texture->texture, worldToTexture(*image), descriptor.shift(), scale, colors->id());
				glDisable(GL_BLEND);
			}
			continue;
		}
		const double window = layer.second ? layer.second->window() : 1.0;
		const double level = layer.second ? layer.second->level() : 0.5;
		DisplayPrograms::drawImageSlice(state, *texture->texture, worldToTexture(*image), descriptor.shift(), scale, window, level);
	}
	glEnable(GL_BLEND);
	// Textures of images no longer shown go.
	for (auto it = m_textures.begin(); it != m_textures.end();)
		it = shown.count(it->first) ? std::next(it) : m_textures.erase(it);
}

void GlSliceView::fitToImage(const SharedImage& image)
{
	// Pixels are square: where a voxel's sides differ, it spans as many pixels along each as its
	// finer side fits, so the whole image shows in its own shape.
	const Eigen::Vector2d extent = worldExtent(image);
	const Eigen::Vector2d voxel = extent.cwiseQuotient(image.descriptor().dimensions().head<2>().cast<double>());
	const Eigen::Vector2d pixels = (extent / voxel.minCoeff()).array().round().min(double(std::numeric_limits<int>::max()));
	setSize(static_cast<int>(pixels.x()), static_cast<int>(pixels.y()));
	fitImageInView(image);
}

void GlSliceView::fitImageInView(const SharedImage& image)
{
	const Eigen::Matrix4d toWorld = image.matrixToWorld();
	const Eigen::Vector2d extent = worldExtent(image);
	const Eigen::Vector3d across = toWorld.block<3, 1>(0, 0).normalized();
	const Eigen::Vector3d down = toWorld.block<3, 1>(0, 1).normalized();
	const Eigen::Vector2d pixels = size().cast<double>();
	// As high as the image, or as its width asks in a view wider than the image's shape.
	const double height = std::max(extent.y(), extent.x() * pixels.y() / pixels.x());
	m_slice.setGeometry(toWorld.block<3, 1>(0, 3), -across.cross(down), -down, height);
}

bool GlVolumeView::setCamera(const Eigen::Vector3d& center, const Eigen::Vector3d& viewDirection, const Eigen::Vector3d& up,
	double height, double depth)
{
	// A camera shows some of the world: a height or depth of 0 or less would show a speck of it
	// across the whole picture, or nothing.
	if (!GL::ViewState::orthographicCameraPossible(center, viewDirection, up, height, depth) || !(height > 0.0) || !(depth > 0.0))
	{
		Log::logf(Log::Error, "Lib.GlVolumeView",
			"Failed to place a camera at ({}, {}, {}) looking along ({}, {}, {}) with up ({}, {}, {}), {} mm high and {} mm deep: a "
			"value is not finite, the height or depth is not positive, or the directions give no plane",
			center.x(), center.y(), center.z(), viewDirection.x(), viewDirection.y(), viewDirection.z(), up.x(), up.y(), up.z(), height,
			depth);
		return false;
	}
	setViewState(GL::ViewState::orthographicCamera(center, viewDirection, up, height, depth, size()));
	return true;
}
}
