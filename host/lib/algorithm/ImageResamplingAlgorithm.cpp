/*
 * Pulls voxel values backwards: for a voxel of the target grid it computes the matching position
 * in the source frame and interpolates there. `compute` checks the set and grids, then takes the
 * frames in order, building a target image, choosing the element types and handing both to
 * `resampleInto`, which fills slices in parallel. The set may be deleted while progress is
 * reported, so `compute` shares ownership of the frames and tests `m_images` again after each one.
 * Results gather in a local set that reaches `m_output` when all frames are done.
 */
#include "host/lib/algorithm/ImageResamplingAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/ParallelProgress.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TrilinearSample.h"
#include "host/lib/image/TypedImage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <omp.h>

namespace Kestrion
{
namespace
{
void failResampling(const std::string& reason)
{
	Log::log(Log::Error, "ImageResamplingAlgorithm", "Failed to resample the images: " + reason);
}

// For an integer `U` the order is NaN test, round, clamp, cast, because casting NaN or an
// out-of-range double to an integer is undefined. For an 8-bit unsigned type 300.4 becomes 255,
// -2.5 rounds to -3 and becomes 0, and NaN becomes 0. Floating types take the value by a plain
// cast.
template <typename U>
U storeAs(double value)
{
	if constexpr (std::is_integral_v<U>)
	{
		if (!(value == value))
			return U(0);
		const double rounded = std::round(value);
		return static_cast<U>(std::clamp(rounded, double(std::numeric_limits<U>::lowest()), double(std::numeric_limits<U>::max())));
	}
	else
		return static_cast<U>(value);
}

/// Fills `target` (elements of type U) from `source` (elements of type T), slice by slice.
/// False when cancelled.
template <typename T, typename U>
bool resampleInto(const SharedImage& source, const TypedImage<T>& in, SharedImage& target, TypedImage<U>& out, ParallelProgress& progress)
{
	const ImageDescriptor& from = source.descriptor();
	const ImageDescriptor& to = target.descriptor();
	// Leads from target voxel indices through world space to source voxel indices, so one product
	// per voxel is enough.
	const Eigen::Matrix4d map = source.descriptorWorld().worldToPixelMatrix() * target.descriptorWorld().pixelToWorldMatrix();
	const Eigen::Vector3i dims = from.dimensions();
	const int channels = from.channels();
	const Eigen::Vector3i outDims = to.dimensions();
#pragma omp parallel for schedule(dynamic, 1)
	// Slices are handed out one at a time because their cost differs: voxels outside the source
	// skip the interpolation. Threads write to separate slices, so the voxel writes need no lock.
	for (int z = 0; z < outDims.z(); ++z)
	{
		// An OpenMP loop cannot be left with `break`, so after a cancel the remaining slices are
		// passed over.
		if (progress.cancelled())
			continue;
		for (int y = 0; y < outDims.y(); ++y)
			for (int x = 0; x < outDims.x(); ++x)
			{
				const Eigen::Vector3d p = (map * Eigen::Vector4d(x, y, z, 1)).head<3>();
				U* voxel = out.pointer() + to.index(x, y, z);
				TrilinearStencil stencil;
				if (!stencil.place(dims, channels, p))
				{
					// Intensity 0 is not always stored as 0: under a mapping that stores it as
					// 1024, the voxel gets 1024.
					std::fill(voxel, voxel + channels, storeAs<U>(to.originalToStorage(0.0)));
					continue;
				}
				for (int c = 0; c < channels; ++c)
				{
					const double value = stencil.apply(in.pointer(), c);
					// The stencil works on stored values, so the result goes through the source's
					// mapping to an intensity and then through the target's mapping back to
					// storage.
					voxel[c] = storeAs<U>(to.originalToStorage(from.storageToOriginal(value)));
				}
			}
		// Thread 0 of the team is the thread that called `resampleInto`; the flag tells the
		// progress object whether it is on that thread.
		progress.advance(omp_get_thread_num() == 0);
	}
	return progress.finish();
}
}

ImageResamplingAlgorithm::ImageResamplingAlgorithm(const SharedImageSet* images, std::vector<ImageDescriptorWorld> grids)
	: m_images(images)
	, m_grids(std::move(grids))
{
	if (m_images)
		m_images->signalDeleted.connect(this, [this](const Data*) { m_images = nullptr; });
}

ImageResamplingAlgorithm::~ImageResamplingAlgorithm()
{
	// The deletion slot captures `this`, so it must be cut off before the members go.
	disconnectFromAllSignals();
}

void ImageResamplingAlgorithm::compute()
{
	m_output = OwningDataList();
	m_canceled = false;
	// Set in advance, so that the early returns below need not set it.
	setStatus(Failed);
	if (!m_images || m_images->empty())
		return failResampling("no images");
	// Read once here, since `m_images` may become null while the loop below runs.
	const int frames = m_images->size();
	if (m_grids.size() != 1 && m_grids.size() != static_cast<std::size_t>(frames))
		return failResampling(fmt::format("{} grids for {} frames; give one, or one per frame", m_grids.size(), frames));
	std::unique_ptr<SharedImageSet> result = m_images->clone(CloneOptions::NoImages);
	if (!result)
		return failResampling("out of memory");
	// A receiver of the progress may delete the set while a frame is resampled: the frames are
	// held as the run found them, and the run ends at the deletion.
	std::vector<std::shared_ptr<const SharedImage>> held;
	for (int i = 0; i < frames; ++i)
		held.push_back(m_images->getShared(i));
	for (int i = 0; i < frames; ++i)
	{
		const SharedImage& source = *held[static_cast<std::size_t>(i)];
		const ImageDescriptorWorld& grid = m_grids[m_grids.size() == 1 ? 0 : static_cast<std::size_t>(i)];
		if ((grid.dimensions().array() <= 0).any())
			return failResampling(fmt::format("the grid has no voxels ({} x {} x {})", grid.width(), grid.height(), grid.slices()));
		ImageDescriptor layout(keepPixelType.value() ? source.descriptor().pixelType() : grid.pixelType(), grid.dimensions(),
			source.descriptor().channels());
		const ImageDescriptor& mapping = keepPixelType.value() ? source.descriptor() : grid.descriptor();
		layout.setShiftScale(mapping.shift(), mapping.scale());
		layout.setSpacing(grid.spacing(), grid.isMetric());
		if (!hasMemoryImage(layout.pixelType()))
			return failResampling(fmt::format("pixel type {} has no memory image", pixelTypeCode(layout.pixelType())));
		auto target = std::make_shared<SharedImage>(layout);
		target->setMatrixToWorld(grid.matrixToWorld());
		const MemImage* in = source.mem();
		MemImage* out = target->mem();
		if (!in || !out)
			return failResampling("cannot hold the images in memory");
		ParallelProgress slices(progress(), grid.slices(), grid.slices(), fmt::format("Resampling frame {} of {}", i + 1, frames));
		bool finished = false;
		// Two nested visits turn the runtime pixel types into `T` and `U`; the casts hold because
		// each type comes from the image being cast.
		Utils::visitElementType(in->pixelType(), [&](auto* t) {
			using T = std::remove_cv_t<std::remove_pointer_t<decltype(t)>>;
			Utils::visitElementType(out->pixelType(), [&](auto* u) {
				using U = std::remove_cv_t<std::remove_pointer_t<decltype(u)>>;
				finished = resampleInto(source, static_cast<const TypedImage<T>&>(*in), *target, static_cast<TypedImage<U>&>(*out), slices);
			});
		});
		// Tested before the deletion, so a cancelled run counts as cancelled even when the set has
		// gone as well.
		if (!finished)
		{
			m_canceled = true;
			return;
		}
		if (!m_images)
			return failResampling("the images were deleted");
		target->setDirtyMem();
		result->add(std::move(target));
	}
	m_output.add(std::move(result));
	setStatus(Success);
}

OwningDataList ImageResamplingAlgorithm::takeOutput()
{
	return std::move(m_output);
}
}
