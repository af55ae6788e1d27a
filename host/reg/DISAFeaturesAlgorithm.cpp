/*
 * Describes each frame of an image set by six channels, which tell how much the surroundings of a
 * voxel resemble those of its neighbours along the axes. compute calls run and turns a failed
 * allocation into a failed status. run checks the parameters, holds the frames by shares and sends
 * them one by one through describe into a local set, which becomes m_output only when complete.
 * Progress reports let the host act, so within the frame loop deletion and cancelling are checked
 * right after each report.
 */
#include "host/reg/DISAFeaturesAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/lib/image/FloatVolume.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/reg/DisplacementGrid.h"
#include "host/reg/SquaresInRange.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace Kestrion
{
namespace
{
const char* const category = "Reg.DISAFeaturesAlgorithm";
// A volume of 25 x 25 x 25 (15625 voxels) runs on one thread, one of 26 x 26 x 26 (17576) on
// several.
constexpr std::int64_t parallelVoxels = 1 << 14;

/// The six feature channels of one single-channel volume (its first channel).
FloatVolume describe(const FloatVolume& image, int distance, double sigma)
{
	const Eigen::Vector3i& dims = image.dims;
	const std::int64_t n = image.voxels();
	Reg::RegularGrid nodes;
	nodes.dims = dims;
	const int offsets[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
	// Six floats a voxel here, one in `variance` and six in `out` make 52 bytes a voxel.
	std::vector<std::vector<float>> patch(6, std::vector<float>(static_cast<std::size_t>(n)));
	for (int r = 0; r < 6; ++r)
	{
		std::vector<float>& d = patch[static_cast<std::size_t>(r)];
#pragma omp parallel for if (n > parallelVoxels)
		for (int z = 0; z < dims.z(); ++z)
			for (int y = 0; y < dims.y(); ++y)
				for (int x = 0; x < dims.x(); ++x)
				{
					// Neighbours beyond the border repeat the border voxel.
					const int nx = std::clamp(x + distance * offsets[r][0], 0, dims.x() - 1);
					const int ny = std::clamp(y + distance * offsets[r][1], 0, dims.y() - 1);
					const int nz = std::clamp(z + distance * offsets[r][2], 0, dims.z() - 1);
					const float diff = image.at(image.index(x, y, z), 0) - image.at(image.index(nx, ny, nz), 0);
					// Each pass of the loop writes only its own voxel, so the threads need no
					// lock.
					d[static_cast<std::size_t>(image.index(x, y, z))] = diff * diff;
				}
		// Smoothing turns the squared difference of two voxels into a weighted one of the patches
		// around them; sigma sets the patch width.
		Reg::smoothGaussian(nodes, d, sigma);
	}
	std::vector<float> variance(static_cast<std::size_t>(n));
	double meanVariance = 0.0;
	// Runs on one thread: meanVariance is a shared sum, which parallel passes would corrupt
	// without a reduction.
	for (std::int64_t i = 0; i < n; ++i)
	{
		float v = 0.0f;
		for (int r = 0; r < 6; ++r)
			v += patch[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)];
		variance[static_cast<std::size_t>(i)] = v / 6.0f;
		meanVariance += v / 6.0;
	}
	meanVariance /= static_cast<double>(std::max<std::int64_t>(n, 1));
	// Keeps nearly flat places from being divided by almost nothing. With a mean variance of 50
	// the floor is 0.05: a voxel below it is divided by 50 instead, its differences of at most 0.3
	// give exp(-0.006) or more, and its six features all come out near 1.
	const float floor = static_cast<float>(std::max(1e-3 * meanVariance, 1e-12));
	FloatVolume out;
	out.dims = dims;
	out.channels = 6;
	out.pixelToWorld = image.pixelToWorld;
	out.values.resize(static_cast<std::size_t>(n * 6));
#pragma omp parallel for if (n > parallelVoxels)
	for (std::int64_t i = 0; i < n; ++i)
	{
		float v = variance[static_cast<std::size_t>(i)];
		// In a constant image the mean is zero too; dividing by 1 then gives exp(0), so all its
		// features are 1.
		if (v < floor)
			v = meanVariance > 0.0 ? static_cast<float>(meanVariance) : 1.0f;
		float largest = 0.0f;
		for (int r = 0; r < 6; ++r)
		{
			const float f = std::exp(-patch[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)] / v);
			out.at(i, r) = f;
			largest = std::max(largest, f);
		}
		// Scales the voxel's channels so that the most similar neighbour gets 1. The fallback
		// avoids 0/0 should all six have underflowed to zero.
		for (int r = 0; r < 6; ++r)
			out.at(i, r) /= largest > 0.0f ? largest : 1.0f;
	}
	return out;
}
}

DISAFeaturesAlgorithm::DISAFeaturesAlgorithm(const SharedImageSet* images)
	: p_distance("distance", 1, this)
	, p_patchSigma("patchSigma", 0.8, this)
{
	m_images = images;
}

DISAFeaturesAlgorithm::~DISAFeaturesAlgorithm() = default;

void DISAFeaturesAlgorithm::compute()
{
	// The features take about fifty bytes a voxel: large images may not fit.
	try
	{
		run();
	}
	catch (const std::bad_alloc&)
	{
		// The failed run must leave no output for takeOutput.
		m_output.reset();
		Log::log(Log::Error, category, "Failed to compute descriptors: out of memory");
		setStatus(Failed);
	}
}

void DISAFeaturesAlgorithm::run()
{
	// Cleared before the checks, so that a run that fails early does not leave the result of the
	// one before.
	m_output.reset();
	m_imagesDeleted = false;
	m_canceled = false;
	const auto fail = [this](int status, const std::string& reason) {
		Log::log(Log::Error, category, "Failed to compute descriptors: " + reason);
		setStatus(status);
	};
	if (!m_images || m_images->empty())
		return fail(MissingInput, "no image");
	if (p_distance.value() < 1 || p_distance.value() > 4)
		return fail(Failed, fmt::format("neighbour distance must be from 1 to 4, not {}", p_distance.value()));
	// Written as a negated comparison, which NaN fails as well; infinity needs the second test.
	if (!(p_patchSigma.value() > 0.0) || !std::isfinite(p_patchSigma.value()))
		return fail(Failed, "patch width must be positive");
	auto output = m_images->clone(CloneOptions::NoImages);
	if (!output)
		return fail(Failed, "out of memory");
	// The reports let the host run, and it may take frames out of the set: the frames are held as
	// the run found them, each giving its image of the output.
	std::vector<std::shared_ptr<const SharedImage>> frames;
	for (int i = 0; i < m_images->size(); ++i)
		frames.push_back(m_images->getShared(i));
	Progress::Task task(progress(), static_cast<int>(frames.size()), "Computing descriptors");
	// A cancel is no failure: nothing to report, no output.
	const auto canceledNow = [&] {
		// An assignment, not a comparison: the member keeps the answer after the run, telling a
		// cancel apart from a failure that has the same status.
		if ((m_canceled = task.wasCanceled()))
			setStatus(Failed);
		return m_canceled;
	};
	for (int i = 0; i < static_cast<int>(frames.size()); ++i)
	{
		task.setCurrentStep(i);
		// It may also delete the images.
		if (m_imagesDeleted)
			return fail(Failed, "the images were deleted while they were described");
		if (canceledNow())
			return;
		const SharedImage& frame = *frames[static_cast<std::size_t>(i)];
		std::optional<FloatVolume> volume = FloatVolume::fromImage(frame);
		if (!volume)
			return fail(Failed, fmt::format("frame {} has no readable voxels", i));
		// A single NaN would spread through the smoothing and, by way of the mean variance, reach
		// voxels far from it.
		if (!std::all_of(volume->values.begin(), volume->values.end(), [](float v) { return std::isfinite(v); }))
			return fail(Failed, fmt::format("frame {} holds values that are not finite", i));
		if (volume->channels > 1)
		{
			// The structure of an image is that of its first channel.
			FloatVolume first = *volume;
			first.channels = 1;
			first.values.resize(static_cast<std::size_t>(first.voxels()));
			// Reads from `volume`, which still has all its channels, and replaces it only after
			// the loop.
			for (std::int64_t v = 0; v < first.voxels(); ++v)
				first.values[static_cast<std::size_t>(v)] = volume->at(v, 0);
			volume = std::move(first);
		}
		// Features are ratios of squared differences, which a power-of-two scale keeps.
		Reg::keepSquaresInRange({&*volume});
		std::unique_ptr<SharedImage> features = describe(*volume, p_distance.value(), p_patchSigma.value()).toImage(frame.descriptor().spacing());
		if (!features)
			return fail(Failed, "out of memory");
		// Added in frame order, one for each frame held, so output image i describes frame i.
		output->add(std::move(features));
	}
	// This last report can bring a cancel too, hence one more check before the output is
	// published. Deletion no longer matters: nothing below reads m_images.
	task.setCurrentStep(task.steps());
	if (canceledNow())
		return;
	m_output = std::move(output);
	setStatus(Success);
}

// Passes ownership to the caller; after a failed or cancelled run the list is empty.
OwningDataList DISAFeaturesAlgorithm::takeOutput()
{
	OwningDataList list;
	if (m_output)
		list.add(std::move(m_output));
	return list;
}
}
