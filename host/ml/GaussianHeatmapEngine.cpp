/*
 * Draws keypoints as Gaussian blobs on the voxel grids of the input images. createModel checks the
 * requested output and the settings and gives sigma to a model; predict checks the item, picks the
 * keypoint groups of each frame and lets draw make one image per frame. The prediction enters the
 * result only after the last frame is drawn, so a failure on the way returns an item without
 * fields.
 */
#include "host/ml/GaussianHeatmapEngine.h"

#include "host/core/AlignedBox.h"
#include "host/core/Log.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace Kestrion::ML
{
namespace
{
const char* const category = "ML.GaussianHeatmapEngine";
/// Beyond this many sigmas a blob is below 4e-4 and left out.
constexpr double reach = 4.0;

class GaussianHeatmapModel : public MachineLearningModel
{
public:
	explicit GaussianHeatmapModel(double sigma)
		: m_sigma(sigma)
	{
	}

	DataItem predict(const DataItem& input) override
	{
		DataItem out;
		// The cast of a null pointer is null, so a missing field and one of another kind fail the
		// same check.
		const auto* image = dynamic_cast<const ImageElement*>(input.get("Input"));
		if (!image || !image->sis() || image->sis()->empty())
		{
			Log::log(Log::Error, category, "The model needs an image set under \"Input\"");
			return out;
		}
		KeypointSet::Batch none;
		const auto* keypoints = dynamic_cast<const KeypointSet*>(input.get("keypoints"));
		// Missing keypoints count as an empty batch; `none` is a local of its own because this
		// reference must stay valid to the end.
		const KeypointSet::Batch& batch = keypoints ? keypoints->batch() : none;
		const SharedImageSet& frames = *image->sis();
		// Any other count would lend one frame's keypoints to another.
		if (batch.size() > 1 && batch.size() != static_cast<std::size_t>(frames.size()))
		{
			Log::logf(Log::Error, category, "The model needs one keypoint batch element per frame or one for all: {} elements for {} frames",
				batch.size(), frames.size());
			return out;
		}
		auto prediction = std::make_shared<SharedImageSet>();
		prediction->setName("Prediction");
		for (int i = 0; i < frames.size(); ++i)
		{
			static const std::vector<KeypointSet::Points> noGroups;
			// The counts were checked above, so index i is in range whenever the batch has more
			// than one element.
			const auto& groups = batch.empty() ? noGroups : batch[batch.size() == 1 ? 0 : static_cast<std::size_t>(i)];
			std::shared_ptr<SharedImage> heatmap = draw(frames.get(i)->descriptorWorld(), groups);
			if (!heatmap)
				return out;
			prediction->add(std::move(heatmap));
		}
		out.set("Prediction", std::move(prediction));
		return out;
	}

private:
	std::shared_ptr<SharedImage> draw(const ImageDescriptorWorld& grid, const std::vector<KeypointSet::Points>& groups) const
	{
		const int channels = std::max<int>(1, static_cast<int>(groups.size()));
		ImageDescriptor descriptor(PixelType::Float, grid.dimensions(), channels);
		descriptor.setSpacing(grid.spacing(), grid.isMetric());
		auto memory = TypedImage<float>::create(descriptor);
		if (!memory)
			return nullptr;
		const Eigen::Matrix4d toPixel = grid.worldToPixelMatrix();
		const Eigen::Matrix4d toWorld = grid.pixelToWorldMatrix();
		const Eigen::Vector3i& dims = grid.dimensions();
		const double radius = reach * m_sigma;
		for (int g = 0; g < static_cast<int>(groups.size()); ++g)
			for (const Eigen::Vector3d& k : groups[g])
			{
				// A NaN would pass through the clamps below, and its conversion to int is
				// undefined.
				if (k.hasNaN())
					continue;
				// Only the voxels near the point: the box of the point's neighbourhood in pixels.
				const Geometry::AlignedBox near = Geometry::AlignedBox(k - Eigen::Vector3d::Constant(radius), k + Eigen::Vector3d::Constant(radius)).transformed(toPixel);
				Eigen::Vector3i lo, hi;
				for (int d = 0; d < 3; ++d)
				{
					// Clamping before the cast keeps far points within int and makes the loops
					// empty for a box off the grid. With 10 voxels on an axis, a box from 12 to 20
					// gives lo 10 and hi 9, and one from -8 to -3 gives lo 0 and hi -1.
					lo[d] = static_cast<int>(std::clamp(std::floor(near.min()[d]), 0.0, static_cast<double>(dims[d])));
					hi[d] = static_cast<int>(std::clamp(std::ceil(near.max()[d]), -1.0, static_cast<double>(dims[d] - 1)));
				}
				for (int z = lo.z(); z <= hi.z(); ++z)
					for (int y = lo.y(); y <= hi.y(); ++y)
						for (int x = lo.x(); x <= hi.x(); ++x)
						{
							const Eigen::Vector3d p = (toWorld * Eigen::Vector4d(x, y, z, 1.0)).head<3>();
							// With sigma 2, a voxel 2 mm away gets exp(-4 / 8), about 0.61, and
							// one 8 mm away exp(-8), about 0.0003.
							const float value = static_cast<float>(std::exp(-(p - k).squaredNorm() / (2.0 * m_sigma * m_sigma)));
							float& voxel = memory->at(x, y, z, g);
							// Overlapping blobs keep the larger value instead of adding up, so no
							// voxel exceeds 1 through them and the order of the points does not
							// matter.
							voxel = std::max(voxel, value);
						}
			}
		auto heatmap = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(memory)));
		heatmap->setMatrixToWorld(grid.matrixToWorld());
		return heatmap;
	}

	double m_sigma;
};

bool parseSigma(const std::string& word, double& sigma)
{
	// Six is the length of "sigma=", which the caller has matched before; a shorter word would
	// make substr throw.
	const std::string value = word.substr(6);
	const char* end = value.data() + value.size();
	// The number must fill the whole word: "2mm" stops at the m and is refused, as is an empty
	// value.
	const auto [ptr, ec] = std::from_chars(value.data(), end, sigma);
	// Beyond these the blobs cannot be drawn: a variance that underflows to zero makes the value
	// at a keypoint 0/0, and a reach that overflows leaves no voxel near any point.
	return ec == std::errc() && ptr == end && sigma > 0.0 && 2.0 * sigma * sigma > 0.0 && std::isfinite(reach * sigma);
}
}

std::unique_ptr<MachineLearningModel> GaussianHeatmapEngine::createModel(const std::string& settings, PredictionOutput output) const
{
	if (output != PredictionOutput::Image)
	{
		Log::log(Log::Error, category, "Gaussian heat-map models predict images only");
		return nullptr;
	}
	// Kept when the settings are empty. If the key is repeated, the last value counts: "sigma=1
	// sigma=3" gives 3.
	double sigma = 2.0;
	std::istringstream words(settings);
	for (std::string word; words >> word;)
		if (word.rfind("sigma=", 0) != 0 || !parseSigma(word, sigma))
		{
			Log::log(Log::Error, category, "Unusable model setting '" + word + "': expected sigma=<positive millimetres>");
			return nullptr;
		}
	return std::make_unique<GaussianHeatmapModel>(sigma);
}
}
