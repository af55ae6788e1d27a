#include "host/ct/Gl2D3DRegistration.h"

#include "host/core/Log.h"
#include "host/ct/DigitallyReconstructedRadiograph.h"
#include "host/ct/SyntheticCTFromMeshAlgorithm.h"
#include "host/lib/image/XRayProjection.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kestrion::CT
{
namespace
{
const char* const category = "CT.Gl2D3DRegistration";

/// The first channel of every stride-th pixel of the frame's first slice, as intensities; empty
/// when the frame has no memory image. Stored as any element type: a view the comparison could
/// not read would drop out of it unseen.
std::vector<float> sampled(const SharedImage& frame, int stride)
{
	std::vector<float> out;
	// Asked of a type that lives on the GPU alone, the memory image would be refused with an error.
	const MemImage* image = hasMemoryImage(frame.descriptor().pixelType()) ? frame.mem() : nullptr;
	if (!image)
		return out;
	const ImageDescriptor& descriptor = frame.descriptor();
	const Eigen::Vector3i& d = image->descriptor().dimensions();
	const int channels = image->descriptor().channels();
	Utils::visitElementType(image->pixelType(), [&](auto* type) {
		using T = std::remove_cv_t<std::remove_pointer_t<decltype(type)>>;
		const T* elements = static_cast<const T*>(image->data());
		for (int y = 0; y < d.y(); y += stride)
			for (int x = 0; x < d.x(); x += stride)
				out.push_back(static_cast<float>(descriptor.storageToOriginal(double(elements[(static_cast<size_t>(y) * d.x() + x) * channels]))));
	});
	return out;
}
}

Gl2D3DRegistration::Gl2D3DRegistration(const SyntheticCTFromMeshAlgorithm& ct, const SharedImageSet& xray, int level)
	: m_ct(ct)
	, m_xray(&xray)
	, m_level(level)
{
	// The parameter dies with this object, so the connection needs no receiver.
	p_optimizing.signalValueChanged.connect([this] { m_cached = false; });
}

void Gl2D3DRegistration::forgetXRay()
{
	m_xray = nullptr;
	m_pixels.clear();
	m_sampledFrames.clear();
	m_cached = false;
}

const std::vector<std::vector<float>>& Gl2D3DRegistration::xrayPixels()
{
	std::vector<const SharedImage*> frames;
	for (int f = 0; f < m_xray->size(); ++f)
		frames.push_back(m_xray->get(f));
	// Frames added, removed or replaced meanwhile are sampled again: the kept pixels are per frame.
	if (m_cached && p_optimizing.value() == 1 && frames == m_sampledFrames)
		return m_pixels;
	m_sampledFrames = std::move(frames);
	m_pixels.assign(static_cast<size_t>(m_xray->size()), {});
	const int stride = 1 << m_level;
	for (int f = 0; f < m_xray->size(); ++f)
		if (const SharedImage* frame = m_xray->get(f))
			m_pixels[static_cast<size_t>(f)] = sampled(*frame, stride);
	m_cached = true;
	return m_pixels;
}

double Gl2D3DRegistration::evaluate()
{
	if (!m_xray)
	{
		Log::log(Log::Error, category, "The X-ray images to compare with were deleted");
		return std::numeric_limits<double>::quiet_NaN();
	}
	const SharedImageSet& xray = *m_xray;
	const XRayProjection* projections = XRayProjection::of(xray);
	if (m_ct.volume().empty())
	{
		Log::log(Log::Error, category, "No synthetic CT to compare with the X-ray images");
		return std::numeric_limits<double>::quiet_NaN();
	}
	const auto& pixels = xrayPixels();
	double sum = 0.0;
	int frames = 0;
	for (int f = 0; f < xray.size(); ++f)
	{
		const auto p = projections ? projections->matrix(f) : std::nullopt;
		const std::vector<float>& own = pixels[static_cast<size_t>(f)];
		if (!p)
			continue;
		// Left out, the frame would let the others' similarity pass for that of all.
		if (own.empty())
		{
			Log::logf(Log::Error, category, "The 2D/3D similarity is undefined: X-ray image {} has no pixels in memory", f);
			return std::numeric_limits<double>::quiet_NaN();
		}
		// No radiograph correlates with a frame of one value: every pose would score alike, and a
		// search on it would stop at its start as converged.
		if (const auto [low, high] = std::minmax_element(own.begin(), own.end()); *low == *high)
		{
			Log::logf(Log::Error, category, "The 2D/3D similarity is undefined: X-ray image {} has one value at every pixel compared", f);
			return std::numeric_limits<double>::quiet_NaN();
		}
		const Eigen::Vector3i& d = xray.get(f)->mem()->descriptor().dimensions();
		const std::vector<float> drr = digitallyReconstructedRadiograph(m_ct.volume(), *p, d.x(), d.y(), 1 << m_level);
		// Its frame cannot be compared: the others' similarity would pass for that of all.
		if (drr.empty())
		{
			Log::logf(Log::Error, category, "The 2D/3D similarity is undefined: the projection of X-ray image {} has no source", f);
			return std::numeric_limits<double>::quiet_NaN();
		}
		sum += normalizedCrossCorrelation(drr, own);
		++frames;
	}
	if (frames == 0)
	{
		Log::log(Log::Error, category, "No X-ray image with a projection and readable pixels");
		return std::numeric_limits<double>::quiet_NaN();
	}
	const double value = 1.0 - sum / frames;
	// Pixels that are not finite (in the images or the radiographs) leave no correlation.
	if (std::isnan(value))
		Log::log(Log::Error, category, "The 2D/3D similarity is not a number: the X-ray images or the radiographs hold values that are not finite");
	return value;
}
}
