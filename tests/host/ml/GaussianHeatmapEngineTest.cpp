/*
 * Draws keypoints as Gaussian blobs on the grid of an input volume and checks where the blobs
 * peak. A settings text becomes a model, and a data item holding "Input" and "keypoints" goes
 * through predict() to give a "Prediction" image with one channel per keypoint group and one frame
 * per batch element. Positions are chosen in voxels, passed to the model in world coordinates and
 * turned back into voxels for the comparison. Input that cannot be used must give no model or no
 * prediction, together with a logged error.
 */
#include "tests/support/LogCapture.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/ml/Engine.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>

using namespace Kestrion;

namespace
{
std::shared_ptr<SharedImageSet> turnedVolume()
{
	// Unequal extents and spacings and a tilted, shifted placement make a swapped axis or a
	// left-out matrix show up as a peak in the wrong voxel.
	ImageDescriptor d(PixelType::UnsignedShort, 24, 20, 16);
	d.setSpacing(Eigen::Vector3d(1.0, 1.5, 2.0), true);
	auto image = std::make_shared<SharedImage>(d);
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.5, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
	m.topRightCorner<3, 1>() = Eigen::Vector3d(50, -20, 7);
	image->setMatrixToWorld(m);
	auto set = std::make_shared<SharedImageSet>();
	set->add(image);
	return set;
}

/// The voxel of the largest value of one channel.
Eigen::Vector3i argmax(const TypedImage<float>& image, int channel)
{
	const ImageDescriptor& d = image.descriptor();
	Eigen::Vector3i best(-1, -1, -1);
	// Starts below zero so that a channel of zeros gives voxel (0, 0, 0) and not (-1, -1, -1). The
	// strict comparison keeps the first of equal values, with x running fastest.
	float top = -1.0f;
	for (int z = 0; z < d.slices(); ++z)
		for (int y = 0; y < d.height(); ++y)
			for (int x = 0; x < d.width(); ++x)
				if (image.at(x, y, z, channel) > top)
				{
					top = image.at(x, y, z, channel);
					best = {x, y, z};
				}
	return best;
}

Eigen::Vector3i nearestVoxel(const SharedImage& image, const Eigen::Vector3d& world)
{
	// Rounds each pixel coordinate to the nearest index: (5.3, 6.8, 4.2) gives (5, 7, 4). The
	// result is not clamped, so the point has to lie inside the grid.
	return (image.descriptorWorld().worldToPixelMatrix() * world.homogeneous()).head<3>().array().round().cast<int>();
}

std::unique_ptr<ML::MachineLearningModel> gaussian(const std::string& settings)
{
	return ML::Engine::createModel("gaussian", settings, ML::PredictionOutput::Image);
}
}

TEST(GaussianHeatmapEngine, DrawsEachGroupAsBlobsPeakingAtItsKeypoints)
{
	auto input = turnedVolume();
	const SharedImage& grid = *input->get(0);
	// Points between voxel centres, in the world.
	const auto inside = [&](const Eigen::Vector3d& pixel) -> Eigen::Vector3d { return (grid.descriptorWorld().pixelToWorldMatrix() * pixel.homogeneous()).head<3>(); };
	// The nearest voxels are (5, 7, 4) for a, (18, 3, 11) for b and (12, 15, 3) for c, far enough
	// apart for separate peaks.
	const Eigen::Vector3d a = inside({5.3, 6.8, 4.2}), b = inside({17.6, 3.1, 11.4}), c = inside({12.2, 15.4, 2.9});

	auto model = gaussian(" sigma=1.5 ");
	ASSERT_NE(model, nullptr);
	ML::DataItem item;
	item.set("Input", input);
	// One batch element with two groups, hence the two channels expected below. The NaN point in
	// the second group must leave the blobs of b and c as they are: a NaN in the sum would fail
	// every comparison of neighbours.
	item.set("keypoints", ML::KeypointSet({{{a}, {b, c, Eigen::Vector3d::Constant(std::nan(""))}}}));
	const ML::DataItem out = model->predict(item);
	const auto* prediction = dynamic_cast<const ML::ImageElement*>(out.get("Prediction"));
	ASSERT_NE(prediction, nullptr);
	ASSERT_EQ(prediction->sis()->size(), 1);
	const SharedImage& heat = *prediction->sis()->get(0);
	EXPECT_TRUE(heat.descriptorWorld().isApprox(grid.descriptorWorld(), ImageDescriptorWorld::CompareDimensions | ImageDescriptorWorld::CompareSpacing |
																			ImageDescriptorWorld::CompareMatrix));
	ASSERT_EQ(heat.descriptor().channels(), 2);
	const auto& values = dynamic_cast<const TypedImage<float>&>(*heat.mem());
	EXPECT_EQ(argmax(values, 0), nearestVoxel(heat, a));
	const Eigen::Vector3i peak = nearestVoxel(heat, a);
	const Eigen::Vector3d centre = inside(peak.cast<double>());
	// Sigma counts in world units, not voxels. From a to its voxel centre it is (-0.3, 0.2, -0.2)
	// voxels, which the spacing turns into (-0.3, 0.3, -0.4); the squared length 0.34 over 4.5
	// gives a value of about 0.927.
	EXPECT_NEAR(values.at(peak.x(), peak.y(), peak.z(), 0), std::exp(-(centre - a).squaredNorm() / (2 * 1.5 * 1.5)), 1e-6);
	// Two blobs in one channel: each point's voxel is the top of its neighbourhood.
	for (const Eigen::Vector3d& p : {b, c})
	{
		const Eigen::Vector3i v = nearestVoxel(heat, p);
		for (int d = 0; d < 3; ++d)
			for (const int step : {-1, 1})
			{
				Eigen::Vector3i n = v;
				n[d] += step;
				EXPECT_GT(values.at(v.x(), v.y(), v.z(), 1), values.at(n.x(), n.y(), n.z(), 1));
			}
	}
	// Far from every point nothing is drawn.
	EXPECT_EQ(values.at(23, 0, 15, 0), 0.0f);
}

TEST(GaussianHeatmapEngine, NoGroupsGiveOneEmptyChannelAndBadInputNoPrediction)
{
	auto model = gaussian("");
	ASSERT_NE(model, nullptr);
	ML::DataItem item;
	item.set("Input", turnedVolume());
	item.set("keypoints", ML::KeypointSet(ML::KeypointSet::Batch(1)));
	const ML::DataItem out = model->predict(item);
	const auto* prediction = dynamic_cast<const ML::ImageElement*>(out.get("Prediction"));
	ASSERT_NE(prediction, nullptr);
	EXPECT_EQ(prediction->sis()->get(0)->descriptor().channels(), 1);
	// The first voxel comes back only if no later value exceeds it, which is how an evenly empty
	// channel shows.
	EXPECT_EQ(argmax(dynamic_cast<const TypedImage<float>&>(*prediction->sis()->get(0)->mem()), 0), Eigen::Vector3i(0, 0, 0));

	Log::ScopedCapture capture;
	EXPECT_EQ(model->predict(ML::DataItem()).get("Prediction"), nullptr);
	// Widths whose blobs cannot be drawn: a variance that underflows, a reach that overflows.
	for (const char* settings : {"sigma=0", "sigma=abc", "sigma=nan", "width=2", "sigma=2x", "sigma=1e-300", "sigma=1e308"})
		EXPECT_EQ(gaussian(settings), nullptr) << settings;
	EXPECT_EQ(ML::Engine::createModel("gaussian", "", ML::PredictionOutput::Unknown), nullptr);
	// One error for the empty item, one for each of the seven settings and one for the unknown
	// output kind: 1 + 7 + 1 = 9.
	EXPECT_EQ(capture.texts(Log::Error).size(), 9u);
}

TEST(GaussianHeatmapEngine, EachFrameDrawsItsOwnBatchElementAndOtherCountsAreRefused)
{
	auto input = turnedVolume();
	input->add(input->get(0)->clone(CloneOptions::MemoryOnly));
	input->add(input->get(0)->clone(CloneOptions::MemoryOnly));
	const SharedImage& grid = *input->get(0);
	const auto world = [&](const Eigen::Vector3d& pixel) -> Eigen::Vector3d { return (grid.descriptorWorld().pixelToWorldMatrix() * pixel.homogeneous()).head<3>(); };
	const std::vector<Eigen::Vector3d> points{world({4, 5, 6}), world({18, 3, 9}), world({10, 14, 2})};
	auto model = gaussian("sigma=1.5");
	ASSERT_NE(model, nullptr);

	ML::DataItem item;
	item.set("Input", input);
	// Three batch elements, each with one group of one point, so every heatmap has a single
	// channel and its peak tells which element was drawn.
	item.set("keypoints", ML::KeypointSet({{{points[0]}}, {{points[1]}}, {{points[2]}}}));
	const ML::DataItem out = model->predict(item);
	const auto* prediction = dynamic_cast<const ML::ImageElement*>(out.get("Prediction"));
	ASSERT_NE(prediction, nullptr);
	ASSERT_EQ(prediction->sis()->size(), 3);
	for (int f = 0; f < 3; ++f)
	{
		const SharedImage& heat = *prediction->sis()->get(f);
		EXPECT_EQ(argmax(dynamic_cast<const TypedImage<float>&>(*heat.mem()), 0), nearestVoxel(heat, points[static_cast<std::size_t>(f)])) << f;
	}

	// Two elements for three frames: the third frame has keypoints of its own nowhere.
	Log::ScopedCapture capture;
	item.set("keypoints", ML::KeypointSet({{{points[0]}}, {{points[1]}}}));
	EXPECT_EQ(model->predict(item).get("Prediction"), nullptr);
	EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
}
