#include "tests/support/HostAtStep.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestProgress.h"
#include "host/lib/algorithm/GlVolumeCompounding.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <functional>
#include <limits>

using namespace Kestrion;

namespace
{
Eigen::Matrix4d placedAt(const Eigen::Vector3d& centre, double angle = 0.0)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	m.topRightCorner<3, 1>() = centre;
	return m;
}

/// One frame of type T filled by `value(x, y, z, c)`.
template <typename T>
std::unique_ptr<SharedImageSet> compoundingFrame(const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing, const Eigen::Matrix4d& toWorld,
	const std::function<double(int, int, int, int)>& value, int channels = 1)
{
	ImageDescriptor d(Utils::pixelTypeId<T>(), dims, channels);
	d.setSpacing(spacing, true);
	auto memory = TypedImage<T>::create(d);
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
				for (int c = 0; c < channels; ++c)
					memory->at(x, y, z, c) = static_cast<T>(value(x, y, z, c));
	auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(memory)));
	image->setMatrixToWorld(toWorld);
	auto set = std::make_unique<SharedImageSet>();
	set->add(image);
	return set;
}

/// The fused value at a world point, by the nearest voxel of the output.
double fusedAt(const SharedImage& image, const Eigen::Vector3d& world)
{
	const Eigen::Vector3d p = (image.descriptorWorld().worldToPixelMatrix() * world.homogeneous()).head<3>();
	const Eigen::Vector3i v = p.array().round().cast<int>();
	const MemImage& memory = *image.mem();
	if (const auto* f = dynamic_cast<const TypedImage<float>*>(&memory))
		return f->at(v.x(), v.y(), v.z());
	return dynamic_cast<const TypedImage<unsigned char>&>(memory).at(v.x(), v.y(), v.z());
}

std::unique_ptr<SharedImageSet> fuseAll(const std::vector<const SharedImageSet*>& images)
{
	GlVolumeCompounding compounding(images);
	compounding.compute();
	EXPECT_EQ(compounding.status(), Algorithm::Success);
	return compounding.takeOutput().extractFirstImage();
}
}

TEST(GlVolumeCompounding, OneImageComesBackOnItsOwnGrid)
{
	const auto value = [](int x, int y, int z, int) { return x + 4 * y + 12 * z; };
	auto image = compoundingFrame<unsigned char>({4, 3, 2}, {0.5, 1.0, 2.0}, placedAt({3, -2, 1}, 0.4), value);
	auto fused = fuseAll({image.get()});
	ASSERT_NE(fused, nullptr);
	const SharedImage& out = *fused->get(0);
	EXPECT_TRUE(out.descriptorWorld().isApprox(image->get(0)->descriptorWorld(), ImageDescriptorWorld::CompareAll, 1e-9));
	const auto& elements = dynamic_cast<const TypedImage<unsigned char>&>(*out.mem());
	for (int i = 0; i < 24; ++i)
		EXPECT_EQ(elements[i], i);
}

TEST(GlVolumeCompounding, VoxelsThatAreNoFiniteNumberComeBackAsTheyWere)
{
	const double values[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
		std::numeric_limits<double>::quiet_NaN(), 7.0, -3.0, 0.0, 2.5, 1.0};
	auto image = compoundingFrame<float>({2, 2, 2}, {1, 1, 1}, placedAt({0, 0, 0}), [&](int x, int y, int z, int) { return values[x + 2 * y + 4 * z]; });
	auto fused = fuseAll({image.get()});
	ASSERT_NE(fused, nullptr);
	const auto& elements = dynamic_cast<const TypedImage<float>&>(*fused->get(0)->mem());
	for (int i = 0; i < 8; ++i)
	{
		if (std::isnan(values[i]))
		{
			EXPECT_TRUE(std::isnan(elements[i])) << i;
		}
		else
		{
			EXPECT_EQ(elements[i], static_cast<float>(values[i])) << i;
		}
	}
}

TEST(GlVolumeCompounding, MaximumOnTheUnionGridAtTheFinestSpacing)
{
	// A: 4×4×4 at 2 mm around the origin, value 10 everywhere. B: 6×6×6 at 1 mm around (3, 3, 3),
	// rising along x from 0 to 25. They overlap in [0, 4]³.
	auto a = compoundingFrame<float>({4, 4, 4}, {2, 2, 2}, placedAt({0, 0, 0}), [](int, int, int, int) { return 10.0; });
	auto b = compoundingFrame<float>({6, 6, 6}, {1, 1, 1}, placedAt({3, 3, 3}), [](int x, int, int, int) { return 5.0 * x; });
	auto fused = fuseAll({a.get(), b.get()});
	ASSERT_NE(fused, nullptr);
	const SharedImage& out = *fused->get(0);
	// The union box [−4, 6]³ at 1 mm.
	EXPECT_EQ(out.descriptor().dimensions(), Eigen::Vector3i(10, 10, 10));
	EXPECT_TRUE(out.descriptor().spacing().isApprox(Eigen::Vector3d::Ones()));
	EXPECT_TRUE((out.matrixToWorld().topRightCorner<3, 1>().isApprox(Eigen::Vector3d::Constant(1))));

	EXPECT_DOUBLE_EQ(fusedAt(out, {-3.5, -3.5, -3.5}), 10.0);  // A alone
	EXPECT_DOUBLE_EQ(fusedAt(out, {5.5, 5.5, 5.5}), 25.0);     // B alone, its last voxel
	EXPECT_DOUBLE_EQ(fusedAt(out, {0.5, 0.5, 0.5}), 10.0);     // both: A is larger
	EXPECT_DOUBLE_EQ(fusedAt(out, {3.5, 3.5, 3.5}), 15.0);     // both: B is larger
	EXPECT_DOUBLE_EQ(fusedAt(out, {-3.5, 5.5, -3.5}), 0.0);    // neither
}

TEST(GlVolumeCompounding, MixedTypesGiveFloatAndTurnedImagesTheFinestSpacingOnEveryAxis)
{
	auto bytes = compoundingFrame<unsigned char>({2, 2, 2}, {1, 1, 3}, placedAt({0, 0, 0}), [](int, int, int, int) { return 200; });
	auto turnedShorts = compoundingFrame<short>({2, 2, 2}, {2, 0.5, 2}, placedAt({0, 0, 0}, 0.3), [](int, int, int, int) { return -5; });
	auto fused = fuseAll({bytes.get(), turnedShorts.get()});
	ASSERT_NE(fused, nullptr);
	EXPECT_EQ(fused->get(0)->descriptor().pixelType(), PixelType::Float);
	EXPECT_TRUE(fused->get(0)->descriptor().spacing().isApprox(Eigen::Vector3d::Constant(0.5)));
	EXPECT_DOUBLE_EQ(fusedAt(*fused->get(0), {0.25, 0.25, 0.25}), 200.0);
}

TEST(GlVolumeCompounding, RefusesWhatItCannotFuse)
{
	Log::ScopedCapture capture;
	auto one = compoundingFrame<float>({2, 2, 2}, {1, 1, 1}, placedAt({0, 0, 0}), [](int, int, int, int) { return 1; });
	auto two = compoundingFrame<float>({2, 2, 2}, {1, 1, 1}, placedAt({0, 0, 0}), [](int, int, int, int c) { return c; }, 2);
	GlVolumeCompounding compounding({one.get(), two.get()});
	EXPECT_FALSE(compounding.setMode(1));
	EXPECT_EQ(compounding.mode(), GlVolumeCompounding::Maximum);
	compounding.compute();
	EXPECT_EQ(compounding.status(), Algorithm::Failed);
	EXPECT_TRUE(compounding.takeOutput().empty());

	// Far apart at a fine spacing: a grid past the limit is refused before anything is allocated.
	auto near = compoundingFrame<float>({2, 2, 2}, {0.001, 0.001, 0.001}, placedAt({0, 0, 0}), [](int, int, int, int) { return 1; });
	auto far = compoundingFrame<float>({2, 2, 2}, {1, 1, 1}, placedAt({1000, 1000, 1000}), [](int, int, int, int) { return 1; });
	GlVolumeCompounding huge({near.get(), far.get()});
	huge.compute();
	EXPECT_EQ(huge.status(), Algorithm::Failed);

	GlVolumeCompounding nothing({});
	nothing.compute();
	EXPECT_EQ(nothing.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error),
		(std::vector<std::string>{"Compounding mode 1 is not available", "Failed to compound the images: the images differ in their number of channels",
			"Failed to compound the images: the images span a grid of more than 2147483648 voxels",
			"Failed to compound the images: no image given"}));
}

// A cancel is the user's choice, not a failure: no error line, no output, the sets as they were.
TEST(GlVolumeCompounding, ACancelFailsWithoutOutputOrErrorLine)
{
	const auto value = [](int x, int y, int z, int) { return x + 4 * y + 12 * z; };
	auto first = compoundingFrame<unsigned char>({4, 3, 2}, {1.0, 1.0, 1.0}, placedAt({0, 0, 0}), value);
	auto second = compoundingFrame<unsigned char>({4, 3, 2}, {1.0, 1.0, 1.0}, placedAt({1, 0, 0}), value);
	// At the first report, and at the last, after the last slice was filled.
	for (const int step : {0, 2})
	{
		SCOPED_TRACE(step);
		TestProgress progress(step, "Compounding images");
		GlVolumeCompounding compounding({first.get(), second.get()});
		compounding.setProgress(&progress);
		Log::ScopedCapture capture;
		compounding.compute();
		EXPECT_TRUE(progress.canceled());
		EXPECT_EQ(compounding.status(), Algorithm::Failed);
		EXPECT_TRUE(compounding.canceled());
		EXPECT_TRUE(compounding.takeOutput().empty());
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
		EXPECT_EQ(progress.openTasks(), 0);
		for (const SharedImageSet* set : {first.get(), second.get()})
		{
			ASSERT_EQ(set->size(), 1);
			EXPECT_EQ(dynamic_cast<const TypedImage<unsigned char>&>(*set->get(0)->mem()).at(3, 2, 1), 23);
		}

		compounding.setProgress(nullptr);
		compounding.compute();
		EXPECT_EQ(compounding.status(), Algorithm::Success);
		EXPECT_FALSE(compounding.canceled());
	}
}

// A receiver of the progress (a host handling events) may delete the first set, whose name and
// modality the output takes: the run ends on the elements it holds, and a later run finds the set
// missing.
TEST(GlVolumeCompounding, ASetDeletedDuringTheRunIsNotReadAgain)
{
	const auto value = [](int x, int y, int z, int) { return x + 4 * y + 12 * z; };
	auto first = compoundingFrame<unsigned char>({4, 3, 2}, {1.0, 1.0, 1.0}, placedAt({0, 0, 0}), value);
	first->setName("first");
	first->setModality(Data::CTModality);
	auto second = compoundingFrame<unsigned char>({4, 3, 2}, {1.0, 1.0, 1.0}, placedAt({1, 0, 0}), value);
	GlVolumeCompounding compounding({first.get(), second.get()});
	HostAtStep progress("Compounding images", 1, [&] { first.reset(); });
	compounding.setProgress(&progress);
	compounding.compute();
	ASSERT_EQ(compounding.status(), Algorithm::Success);
	const auto fused = compounding.takeOutput().extractFirstImage();
	ASSERT_NE(fused, nullptr);
	EXPECT_EQ(fused->name(), "first");
	EXPECT_EQ(fused->modality(), Data::CTModality);
	Log::ScopedCapture capture;
	compounding.compute();
	EXPECT_EQ(compounding.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
}
