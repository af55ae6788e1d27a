#include "tests/support/HostAtStep.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestProgress.h"
#include "host/lib/algorithm/ImageResamplingAlgorithm.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

using namespace Kestrion;

namespace
{
/// A linear ramp a + g · world on a rotated, anisotropic grid, stored as T with a mapping.
template <typename T>
std::unique_ptr<SharedImageSet> ramp(const Eigen::Vector3d& gradient, double offset, int frames = 1)
{
	ImageDescriptor d(Utils::pixelTypeId<T>(), 7, 6, 5, 1);
	d.setSpacing(Eigen::Vector3d(1.5, 1, 2), true);
	d.setShiftScale(3, 0.5);
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	toWorld.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
	toWorld.topRightCorner<3, 1>() << 5, -3, 2;
	auto set = std::make_unique<SharedImageSet>();
	set->setName("ramp");
	set->setModality(Data::CTModality);
	set->components().add(std::make_unique<LabelDataComponent>());
	for (int f = 0; f < frames; ++f)
	{
		auto image = std::make_shared<SharedImage>(d);
		image->setMatrixToWorld(toWorld);
		auto& memory = dynamic_cast<TypedImage<T>&>(*image->mem());
		for (int z = 0; z < 5; ++z)
			for (int y = 0; y < 6; ++y)
				for (int x = 0; x < 7; ++x)
				{
					const Eigen::Vector3d world = (image->descriptorWorld().pixelToWorldMatrix() * Eigen::Vector4d(x, y, z, 1)).head<3>();
					memory.at(x, y, z) = static_cast<T>(d.originalToStorage(offset + f + gradient.dot(world)));
				}
		set->add(image);
	}
	return set;
}

/// A grid on world axes of n³ voxels of `spacing` around `centre`.
ImageDescriptorWorld grid(int n, double spacing, const Eigen::Vector3d& centre, PixelType type = PixelType::Float)
{
	ImageDescriptor d(type, n, n, n, 1);
	d.setSpacing(Eigen::Vector3d::Constant(spacing), true);
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	toWorld.topRightCorner<3, 1>() = centre;
	return ImageDescriptorWorld(d, toWorld);
}

std::unique_ptr<SharedImageSet> resample(const SharedImageSet& set, std::vector<ImageDescriptorWorld> grids, bool keep)
{
	ImageResamplingAlgorithm algorithm(&set, std::move(grids));
	algorithm.keepPixelType.setValue(keep);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	return algorithm.takeOutput().extractFirstImage();
}

/// The world position of a voxel and whether it lies inside the source's extent.
bool insideExtent(const SharedImage& source, const Eigen::Vector3d& world)
{
	const Eigen::Vector3d p = (source.descriptorWorld().worldToPixelMatrix() * world.homogeneous()).head<3>();
	const Eigen::Vector3d upper = source.descriptor().dimensions().cast<double>().array() - 0.5;
	return (p.array() >= -0.5).all() && (p.array() <= upper.array()).all();
}
}

TEST(ImageResampling, ALinearRampIsExactInsideTheSourceAndZeroOutside)
{
	const Eigen::Vector3d gradient(0.5, -0.25, 1.0);
	const auto source = ramp<double>(gradient, 10.0);
	const auto out = resample(*source, {grid(9, 1.3, {5, -3, 2})}, false);
	ASSERT_TRUE(out);
	EXPECT_EQ(out->name(), "ramp");
	EXPECT_EQ(out->modality(), Data::CTModality);
	EXPECT_NE(out->components().get<LabelDataComponent>(), nullptr);
	const SharedImage& image = *out->get(0);
	EXPECT_EQ(image.descriptor().pixelType(), PixelType::Float);
	const auto& values = dynamic_cast<const TypedImage<float>&>(*image.mem());
	int inside = 0, outside = 0;
	for (int z = 0; z < 9; ++z)
		for (int y = 0; y < 9; ++y)
			for (int x = 0; x < 9; ++x)
			{
				const Eigen::Vector3d world = (image.descriptorWorld().pixelToWorldMatrix() * Eigen::Vector4d(x, y, z, 1)).head<3>();
				const Eigen::Vector3d p = (source->get(0)->descriptorWorld().worldToPixelMatrix() * world.homogeneous()).head<3>();
				const Eigen::Vector3d last = source->get(0)->descriptor().dimensions().cast<double>().array() - 1;
				if ((p.array() >= 0).all() && (p.array() <= last.array()).all())
				{
					++inside;
					EXPECT_NEAR(values.at(x, y, z), 10.0 + gradient.dot(world), 1e-4);
				}
				else if (!insideExtent(*source->get(0), world))
				{
					++outside;
					EXPECT_EQ(values.at(x, y, z), 0.0f);
				}
			}
	EXPECT_GT(inside, 50);
	EXPECT_GT(outside, 50);
}

TEST(ImageResampling, KeptOrGivenPixelTypesAreRoundedAndClamped)
{
	const auto source = ramp<short>(Eigen::Vector3d(40, 0, 0), 0.0, 2);
	// Kept: short with the source's mapping; a grid per frame.
	const auto kept = resample(*source, {grid(3, 1, {5, -3, 2}), grid(3, 1, {5, -3, 2})}, true);
	ASSERT_EQ(kept->size(), 2);
	const ImageDescriptor& d = kept->get(1)->descriptor();
	EXPECT_EQ(d.pixelType(), PixelType::Short);
	EXPECT_EQ(d.shift(), 3);
	EXPECT_EQ(d.scale(), 0.5);
	const auto& keptValues = dynamic_cast<const TypedImage<short>&>(*kept->get(1)->mem());
	// Frame 1 is frame 0 plus one: at the centre the ramp is 1 + 40 · 5.
	// Stored with a scale of 0.5, the ramp is kept to within 2.
	EXPECT_NEAR(d.storageToOriginal(keptValues.at(1, 1, 1)), 201.0, 2.0);
	// Given: unsigned 8-bit clamps −300 to 0 and 300 to 255.
	const auto steep = ramp<short>(Eigen::Vector3d(150, 0, 0), -750.0);
	const auto bytes = resample(*steep, {grid(3, 2, {5, -3, 2}, PixelType::UnsignedByte)}, false);
	const auto& b = dynamic_cast<const TypedImage<unsigned char>&>(*bytes->get(0)->mem());
	EXPECT_EQ(b.at(2, 1, 1), 255);
	EXPECT_EQ(b.at(0, 1, 1), 0);
	EXPECT_EQ(b.at(1, 1, 1), 0);
}

TEST(ImageResampling, RefusesMismatchedGridsEmptyGridsAndCancels)
{
	const auto source = ramp<float>(Eigen::Vector3d(1, 0, 0), 0.0, 2);
	SharedImageSet empty;
	struct Case
	{
		const SharedImageSet* set;
		std::vector<ImageDescriptorWorld> grids;
		const char* reason;
	};
	const std::vector<Case> cases = {
		{&empty, {grid(2, 1, {0, 0, 0})}, "no images"},
		{source.get(), {grid(2, 1, {0, 0, 0}), grid(2, 1, {0, 0, 0}), grid(2, 1, {0, 0, 0})}, "3 grids for 2 frames; give one, or one per frame"},
		{source.get(), {grid(0, 1, {0, 0, 0})}, "the grid has no voxels (0 x 0 x 0)"},
	};
	for (const Case& c : cases)
	{
		Log::ScopedCapture capture;
		ImageResamplingAlgorithm algorithm(c.set, c.grids);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{std::string("Failed to resample the images: ") + c.reason});
		EXPECT_FALSE(algorithm.canceled());
	}
	Log::ScopedCapture capture;
	TestProgress progress(0);
	ImageResamplingAlgorithm cancelled(source.get(), {grid(20, 1, {0, 0, 0})});
	cancelled.setProgress(&progress);
	cancelled.compute();
	EXPECT_TRUE(progress.canceled());
	EXPECT_EQ(cancelled.status(), Algorithm::Failed);
	EXPECT_TRUE(cancelled.canceled());
	// A cancel is the user's choice, not a failure: no error line.
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
	EXPECT_TRUE(cancelled.takeOutput().empty());
}

TEST(ImageResampling, EndsAtASetAReceiverOfItsProgressDeleted)
{
	auto source = ramp<float>(Eigen::Vector3d(1, 0, 0), 0.0, 2);
	const SharedImageSet* watched = source.get();
	// The end of frame 1's slices, which is always reported.
	HostAtStep host("Resampling frame 1 of 2", 4, [&source] { source.reset(); });
	ImageResamplingAlgorithm algorithm(watched, {grid(4, 1, {5, -3, 2})});
	algorithm.setProgress(&host);
	{
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_TRUE(algorithm.takeOutput().empty());
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to resample the images: the images were deleted"});
	}
	Log::ScopedCapture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to resample the images: no images"});
}
