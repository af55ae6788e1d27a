/*
 * Builds a binary mask on one image's grid by looking its voxels up in a second image. The
 * constructor keeps the masked image's grid and takes over the mask image; createExplicitMask then
 * maps each grid voxel through world coordinates and tests the intensity found there against the
 * range. The voxel count and the description are derived from a freshly built mask, so nothing is
 * cached and both cost a full pass over the grid.
 */
#include "host/lib/image/ExplicitIntensityMask.h"

#include "host/core/Log.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/TypedImage.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace Kestrion
{
ExplicitIntensityMask::ExplicitIntensityMask(const SharedImage& image, std::unique_ptr<SharedImage> maskImage)
	: m_grid(image.descriptorWorld())
	, m_maskImage(std::move(maskImage))
	, m_range(0.5f, std::numeric_limits<float>::infinity())
{
}

ExplicitIntensityMask::~ExplicitIntensityMask() = default;

bool ExplicitIntensityMask::setIntensityRange(float low, float high)
{
	// NaN needs its own test because low > high is false for it. Equal bounds are accepted and
	// pass exactly one intensity.
	if (std::isnan(low) || std::isnan(high) || low > high)
	{
		Log::logf(Log::Error, "Lib.ExplicitIntensityMask", "Invalid intensity range [{}, {}]", low, high);
		return false;
	}
	m_range = {low, high};
	return true;
}

std::unique_ptr<SharedImage> ExplicitIntensityMask::createExplicitMask() const
{
	if (!m_maskImage)
		return nullptr;
	// A unique_ptr does not hand its constness on to the object it owns, so the cast is what
	// selects the const mem() here.
	const MemImage* source = static_cast<const SharedImage&>(*m_maskImage).mem();
	ImageDescriptor layout(PixelType::UnsignedByte, m_grid.dimensions(), 1);
	layout.setSpacing(m_grid.spacing(), m_grid.isMetric());
	auto out = std::make_unique<SharedImage>(layout);
	out->setMatrixToWorld(m_grid.matrixToWorld());
	auto* target = out->mem() ? dynamic_cast<TypedImage<unsigned char>*>(out->mem()) : nullptr;
	if (!source || !target)
		return nullptr;
	const ImageDescriptor& d = source->descriptor();
	// Voxel of the masked image to continuous voxel of the mask image.
	const Eigen::Matrix4d toMask = m_maskImage->descriptorWorld().worldToPixelMatrix() * m_grid.pixelToWorldMatrix();
	const Eigen::Vector3i dims = m_grid.dimensions();
	const double low = m_range.first, high = m_range.second;
	const bool readable = Utils::visitElementType(source->pixelType(), [&](auto* type) {
		using T = std::remove_cv_t<std::remove_pointer_t<decltype(type)>>;
		const T* elements = static_cast<const T*>(source->data());
#pragma omp parallel for if (dims.z() > 8)
		for (int z = 0; z < dims.z(); ++z)
			for (int y = 0; y < dims.y(); ++y)
				for (int x = 0; x < dims.x(); ++x)
				{
					const Eigen::Vector3d at = (toMask * Eigen::Vector4d(x, y, z, 1.0)).head<3>();
					bool passes = false;
					const Eigen::Vector3d nearest = at.array().round();
					// The comparison is made on doubles, before the casts to int, so NaN and
					// values beyond the int range are rejected instead of being converted. On an
					// axis, -0.4 rounds to voxel 0 and counts as inside, -0.6 rounds to -1 and
					// does not.
					if ((nearest.array() >= 0.0).all() && nearest.x() < d.width() && nearest.y() < d.height() && nearest.z() < d.slices())
					{
						// Without a channel argument index() addresses channel 0. The range is in
						// original intensities, so the stored value is mapped back first: with
						// shift 0 and scale 2, a stored 3 is tested as 1.5.
						const double value = d.storageToOriginal(static_cast<double>(
							elements[d.index(static_cast<int>(nearest.x()), static_cast<int>(nearest.y()), static_cast<int>(nearest.z()))]));
						passes = value >= low && value <= high;
					}
					target->at(x, y, z) = passes ? 1 : 0;
				}
	});
	if (!readable)
		return nullptr;
	// The voxels were written straight through the memory pointer, so the image has to be told
	// that its memory changed.
	out->setDirtyMem();
	return out;
}

std::uint64_t ExplicitIntensityMask::passingVoxels() const
{
	const std::unique_ptr<SharedImage> mask = createExplicitMask();
	if (!mask)
		return 0;
	// createExplicitMask has already checked this element type, so the reference cast does not
	// throw. The elements are 0 or 1, which makes their sum the count.
	const auto& values = dynamic_cast<const TypedImage<unsigned char>&>(*static_cast<const SharedImage&>(*mask).mem());
	std::uint64_t count = 0;
	for (std::uint64_t i = 0; i < values.size(); ++i)
		count += values[i];
	return count;
}

std::string ExplicitIntensityMask::describe() const
{
	if (!m_maskImage)
		return "explicit intensity mask without an image";
	const ImageDescriptor& d = m_maskImage->descriptor();
	return fmt::format("explicit intensity mask [{}, {}]: {} x {} x {} image of {} x {} x {} mm, {} of {} voxels pass", m_range.first,
		m_range.second, d.width(), d.height(), d.slices(), d.spacing().x(), d.spacing().y(), d.spacing().z(), passingVoxels(),
		m_grid.numberOfVoxels());
}
}
