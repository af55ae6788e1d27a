/*
 * Fuses the frames of several image sets into one volume that holds, at each voxel, the largest
 * value the covering frames give there. `compute` has `unionGrid` lay a grid along the first
 * frame's axes around all frames, turns the frames into `Source` entries and fills the grid slice
 * by slice on the CPU. The sets are borrowed, and a deletion only raises `m_setDeleted`, so that
 * flag must be checked before any set pointer is followed.
 */
#include "host/lib/algorithm/GlVolumeCompounding.h"

#include "host/core/AlignedBox.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TrilinearSample.h"
#include "host/lib/image/TypedImage.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Kestrion
{
namespace
{
const char* const category = "GlVolumeCompounding";

void failCompounding(const std::string& reason)
{
	Log::log(Log::Error, category, "Failed to compound the images: " + reason);
}

using Sampler = bool (*)(const void*, const ImageDescriptor&, const Eigen::Vector3d&, int, double&);

// Hides the element type behind one signature, so that frames of different pixel types can stand
// in the same list. A false result means that this frame gives no value at the position.
template <typename T>
bool sampleAs(const void* elements, const ImageDescriptor& descriptor, const Eigen::Vector3d& pixel, int channel, double& value)
{
	return trilinearSample(static_cast<const T*>(elements), descriptor, pixel, channel, value);
}

/// One input frame, ready to be read at the output grid's pixel positions.
struct Source
{
	// Shared ownership keeps the elements alive even if a progress receiver deletes the image set
	// during the run.
	std::shared_ptr<const MemImage> memory;
	Sampler sample = nullptr;
	/// Output pixel to this frame's pixel.
	Eigen::Matrix4d outputToPixel;
};

template <typename T>
T toElement(double value)
{
	if constexpr (std::is_integral_v<T>)
	{
		// Converting NaN to an integer is undefined behaviour, and `std::clamp` would let it
		// through, so it becomes 0 first.
		if (std::isnan(value))
			return T(0);
		// For an 8-bit unsigned type 12.6 becomes 13, 300.4 becomes 255 and -3 becomes 0.
		const double rounded = std::round(value);
		return static_cast<T>(std::clamp(rounded, static_cast<double>(std::numeric_limits<T>::lowest()),
			static_cast<double>(std::numeric_limits<T>::max())));
	}
	else
		return static_cast<T>(value);
}
}

GlVolumeCompounding::GlVolumeCompounding(std::vector<const SharedImageSet*> images)
{
	std::copy_if(images.begin(), images.end(), std::back_inserter(m_images), [](const SharedImageSet* s) { return s != nullptr; });
	// The pointers stay in `m_images` after a deletion; only the flag tells that they can no
	// longer be followed.
	for (const SharedImageSet* set : m_images)
		set->signalDeleted.connect(this, [this](const Data*) { m_setDeleted = true; });
}

GlVolumeCompounding::~GlVolumeCompounding()
{
	disconnectFromAllSignals();
}

bool GlVolumeCompounding::setMode(int mode)
{
	// A refused mode leaves the current one in place.
	if (mode != Maximum)
	{
		Log::log(Log::Error, category, "Compounding mode " + std::to_string(mode) + " is not available");
		return false;
	}
	m_mode = mode;
	return true;
}

std::vector<const SharedImage*> GlVolumeCompounding::frames() const
{
	std::vector<const SharedImage*> out;
	for (const SharedImageSet* set : m_images)
		for (int i = 0; i < set->size(); ++i)
			if (const SharedImage* frame = set->get(i))
				out.push_back(frame);
	return out;
}

std::optional<ImageDescriptorWorld> GlVolumeCompounding::unionGrid() const
{
	const std::vector<const SharedImage*> all = frames();
	if (all.empty())
	{
		failCompounding("no image given");
		return std::nullopt;
	}
	const SharedImage& first = *all.front();
	const Eigen::Matrix4d frame = first.matrixToWorld();
	// Boxes are gathered in the first frame's coordinates, so frames with equal orientation give a
	// tight box even when they are tilted in the world.
	const Eigen::Matrix4d fromWorld = frame.inverse();
	const Eigen::Matrix3d orientation = frame.topLeftCorner<3, 3>();

	bool sameOrientation = true, sameStorage = true, metric = true;
	Eigen::Vector3d finest = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
	Geometry::AlignedBox box;
	for (const SharedImage* image : all)
	{
		const ImageDescriptor& d = image->descriptor();
		if (d.channels() != first.descriptor().channels())
		{
			failCompounding("the images differ in their number of channels");
			return std::nullopt;
		}
		sameOrientation = sameOrientation && image->matrixToWorld().topLeftCorner<3, 3>().isApprox(orientation, 1e-9);
		sameStorage = sameStorage && d.pixelType() == first.descriptor().pixelType() && d.shift() == first.descriptor().shift() &&
					  d.scale() == first.descriptor().scale();
		metric = metric && d.isMetric();
		// Takes the smallest spacing on each axis, so no frame is sampled more coarsely than its
		// own voxels while the orientations agree.
		finest = finest.cwiseMin(d.spacing());
		const Eigen::Vector3d half = d.extent() / 2.0;
		box.addBox(Geometry::AlignedBox(-half, half).transformed(fromWorld * image->matrixToWorld()));
	}
	// With differing orientations the axes of the frames no longer correspond, so the finest
	// spacing serves all three: 0.5, 1 and 2 become 0.5 throughout.
	if (!sameOrientation)
		finest = Eigen::Vector3d::Constant(finest.minCoeff());

	Eigen::Vector3i dims;
	const Eigen::Vector3d size = box.max() - box.min();
	for (int d = 0; d < 3; ++d)
	{
		// A tolerance so that a grid that is already whole voxels does not gain one from rounding.
		const double voxels = std::ceil(size[d] / finest[d] - 1e-6);
		// Written as a negation so that NaN is refused too; converting such a number to `int`
		// would be undefined.
		if (!(voxels <= static_cast<double>(std::numeric_limits<int>::max())))
		{
			failCompounding("the images span too large a grid");
			return std::nullopt;
		}
		dims[d] = std::max(1, static_cast<int>(voxels));
	}
	// Frames that differ in pixel type, shift or scale have no common storage form, so the result
	// is then stored as float.
	ImageDescriptor descriptor(sameStorage ? first.descriptor().pixelType() : PixelType::Float, dims, first.descriptor().channels());
	descriptor.setSpacing(finest, metric);
	if (sameStorage)
		descriptor.setShiftScale(first.descriptor().shift(), first.descriptor().scale());
	if (descriptor.numberOfVoxels() > maxVoxels || !descriptor.isAllocatable())
	{
		failCompounding("the images span a grid of more than " + std::to_string(maxVoxels) + " voxels");
		return std::nullopt;
	}
	// The grid is centred on the box: an extent of 2.5 at spacing 1 becomes 3 voxels, which reach
	// 0.25 past the box on either side.
	Eigen::Matrix4d centre = Eigen::Matrix4d::Identity();
	centre.topRightCorner<3, 1>() = box.center();
	return ImageDescriptorWorld(descriptor, frame * centre);
}

void GlVolumeCompounding::compute()
{
	m_output = OwningDataList();
	m_canceled = false;
	setStatus(Failed);
	if (m_setDeleted)
		return failCompounding("an image set was deleted");
	const std::optional<ImageDescriptorWorld> grid = unionGrid();
	if (!grid)
		return;
	// The progress lets a receiver delete a set: what the output takes of the first is taken now.
	const std::string name = m_images.front()->name();
	const Data::Modality modality = m_images.front()->modality();

	std::vector<Source> sources;
	for (const SharedImage* frame : frames())
	{
		Source source;
		source.memory = frame->sharedMem();
		// Only the type of `tag` is used, to pick the matching `sampleAs` instance.
		if (!source.memory || !Utils::visitElementType(frame->descriptor().pixelType(), [&](auto* tag) {
				source.sample = &sampleAs<std::remove_const_t<std::remove_pointer_t<decltype(tag)>>>;
			}))
			return failCompounding("an image has no readable elements");
		// Read from right to left: output pixel to world, then world to this frame's pixel. Joined
		// once here, it costs a single matrix product per voxel and frame.
		source.outputToPixel = frame->descriptorWorld().worldToPixelMatrix() * grid->pixelToWorldMatrix();
		sources.push_back(std::move(source));
	}
	auto fused = std::make_shared<SharedImage>(grid->descriptor());
	fused->setMatrixToWorld(grid->matrixToWorld());
	MemImage* memory = fused->mem();
	if (!memory)
		return failCompounding("no memory for the fused image");

	const ImageDescriptor& out = *grid;
	const Eigen::Vector3i dims = out.dimensions();
	const int channels = out.channels();
	Progress::Task task(progress(), dims.z(), "Compounding images");
	bool done = Utils::visitElementType(out.pixelType(), [&](auto* tag) {
		using T = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;
		T* elements = static_cast<T*>(memory->data());
		for (int z = 0; z < dims.z(); ++z)
		{
			// This return only leaves the lambda; the check after it records the cancel and
			// discards the partly filled image.
			if (task.wasCanceled())
				return;
#pragma omp parallel for schedule(dynamic, 4)
			// Rows write to separate voxels and can run in parallel, while progress and cancel are
			// handled between slices, outside the parallel region.
			for (int y = 0; y < dims.y(); ++y)
			{
				// Per channel: the largest number read, and whether any frame covers the voxel. A value
				// that is no number counts only where no frame gives a number.
				std::vector<double> best(static_cast<std::size_t>(channels));
				// Both buffers are declared inside the row loop, so each thread works on its own.
				std::vector<char> covered(static_cast<std::size_t>(channels));
				for (int x = 0; x < dims.x(); ++x)
				{
					std::fill(best.begin(), best.end(), std::numeric_limits<double>::quiet_NaN());
					std::fill(covered.begin(), covered.end(), 0);
					const Eigen::Vector4d at(x, y, z, 1.0);
					for (const Source& s : sources)
					{
						const Eigen::Vector3d pixel = (s.outputToPixel * at).head<3>();
						const ImageDescriptor& d = s.memory->descriptor();
						double value = 0.0;
						for (int c = 0; c < channels; ++c)
							if (s.sample(s.memory->data(), d, pixel, c, value))
							{
								// Frames may differ in shift and scale, so values are compared in
								// original units and not as stored.
								const double v = d.storageToOriginal(value);
								// For readings NaN, 5, 3, NaN the result is 5: the first number
								// replaces NaN, and a later NaN fails the comparison.
								if (std::isnan(best[c]) || v > best[c])
									best[c] = v;
								covered[c] = 1;
							}
					}
					T* voxel = elements + out.index(x, y, z);
					// An uncovered voxel gets a stored 0. A covered one with only NaN readings
					// stays separate from it, and `toElement` decides what it becomes.
					for (int c = 0; c < channels; ++c)
						voxel[c] = covered[c] ? toElement<T>(out.originalToStorage(best[c])) : T(0);
				}
			}
			task.incrementStep();
		}
	});
	if (!done)
		return failCompounding("the fused image has no memory type");
	// The user's cancel, not a failure: no error line.
	if (task.wasCanceled())
	{
		m_canceled = true;
		return;
	}

	auto set = std::make_unique<SharedImageSet>();
	set->setName(name);
	set->setModality(modality);
	set->add(std::move(fused));
	m_output.add(std::move(set));
	setStatus(Success);
}

OwningDataList GlVolumeCompounding::takeOutput()
{
	return std::move(m_output);
}
}
