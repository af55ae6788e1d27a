#include "anatomy/objectpoints/ImageCenter.h"
#include "host/lib/image/TypedImage.h"
#include "tests/anatomy/structures/StructureFixtures.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;

TEST(ImageCenter, AMaskWeighsItsVolumeAndCentresOnItsVoxels)
{
	// 1000 voxels of 1 in a 20³ grid of 0.5 mm, placed by a rotation and a shift.
	auto images = makeImageSet({20, 20, 20}, {0.5, 0.5, 0.5});
	SharedImage& image = *images->get(0);
	image.setMatrixToWorld(similarity(0.3, {1, 1, 0}, {5, -2, 40}));
	auto* voxels = static_cast<TypedImage<float>*>(images->mem(0));
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	for (int z = 3; z < 13; ++z)
		for (int y = 8; y < 18; ++y)
			for (int x = 0; x < 10; ++x)
			{
				voxels->at(x, y, z) = 1.0f;
				sum += (image.descriptorWorld().pixelToWorldMatrix() * Eigen::Vector4d(x, y, z, 1)).head<3>();
			}
	image.setDirtyMem();
	const auto [center, weight] = AnatomyPluginUtils::centerOfMass(image);
	EXPECT_DOUBLE_EQ(weight, 125.0);
	EXPECT_TRUE(center.isApprox(sum / 1000.0, 1e-12)) << center.transpose();
	EXPECT_TRUE(AnatomyPluginUtils::approximateCenter(*images)->isApprox(center));

	// With a threshold a voxel weighs 1 only above it: equal to it weighs nothing.
	voxels->at(0, 0, 0) = 2.0f;
	voxels->at(1, 0, 0) = 3.0f;
	image.setDirtyMem();
	const auto [above, count] = AnatomyPluginUtils::centerOfMass(image, 2.0);
	EXPECT_DOUBLE_EQ(count, 0.125);
	EXPECT_TRUE(above.isApprox((image.descriptorWorld().pixelToWorldMatrix() * Eigen::Vector4d(1, 0, 0, 1)).head<3>()));
	EXPECT_EQ(AnatomyPluginUtils::centerOfMass(image, 3.0).second, 0.0);
}

TEST(ImageCenter, NothingToWeighGivesNoCentre)
{
	// All zeros, and a pixel type that has no CPU path: a NaN centre of weight 0, skipped by sets.
	auto images = makeImageSet({3, 3, 3}, {1, 1, 1});
	images->add(std::make_shared<SharedImage>(ImageDescriptor(static_cast<PixelType>(5128), 2, 2, 2)));
	for (int i = 0; i < 2; ++i)
	{
		const auto [center, weight] = AnatomyPluginUtils::centerOfMass(*images->get(i));
		EXPECT_EQ(weight, 0.0);
		EXPECT_TRUE(center.array().isNaN().all());
	}
	EXPECT_FALSE(AnatomyPluginUtils::approximateCenter(*images));
	auto weighted = makeImageSet({2, 1, 1}, {1, 1, 1});
	static_cast<TypedImage<float>*>(weighted->mem(0))->at(1, 0, 0) = 4.0f;
	images->add(weighted->getShared(0));
	EXPECT_TRUE(AnatomyPluginUtils::approximateCenter(*images)->isApprox(Eigen::Vector3d(0.5, 0, 0)));
}

// An image placed near the largest double: the sum of its voxels' world positions overflows, their
// weighted mean does not.
TEST(ImageCenter, AnImageNearTheLargestDoubleHasAFiniteCentre)
{
	const double big = 1.5e308;
	auto images = makeImageSet({2, 1, 1}, {1, 1, 1});
	SharedImage& image = *images->get(0);
	auto* voxels = static_cast<TypedImage<float>*>(images->mem(0));
	voxels->at(0, 0, 0) = voxels->at(1, 0, 0) = 1.0f;
	image.setDirtyMem();
	image.setMatrixToWorld(similarity(0, {0, 0, 1}, {big, -big, 7}));
	const auto [center, weight] = AnatomyPluginUtils::centerOfMass(image);
	EXPECT_DOUBLE_EQ(weight, 2.0);
	EXPECT_LE((center - Eigen::Vector3d(big, -big, 7)).cwiseAbs().maxCoeff(), 1e-12 * big) << center.transpose();
}

// A set of two frames placed near the largest double: the mean of their centres is finite although
// their sum is not.
TEST(ImageCenter, FramesNearTheLargestDoubleHaveAFiniteMeanCentre)
{
	const double big = 1e308;
	auto images = makeImageSet({1, 1, 1}, {1, 1, 1});
	images->add(makeImageSet({1, 1, 1}, {1, 1, 1})->getShared(0));
	const Eigen::Vector3d places[2] = {{big, -1.7 * big, 2}, {1.5 * big, 1.7 * big, 4}};
	for (int i = 0; i < 2; ++i)
	{
		static_cast<TypedImage<float>*>(images->mem(i))->at(0, 0, 0) = 1.0f;
		images->get(i)->setDirtyMem();
		images->get(i)->setMatrixToWorld(similarity(0, {0, 0, 1}, places[i]));
	}
	const Eigen::Vector3d mean(1.25 * big, 0, 3);
	const auto center = AnatomyPluginUtils::approximateCenter(*images);
	ASSERT_TRUE(center);
	EXPECT_LE((*center - mean).cwiseAbs().maxCoeff(), 1e-12 * big) << center->transpose();
}

TEST(ImageCenter, SameCentreOnTheGpu)
{
	KESTRION_REQUIRE_GL();
	auto images = makeImageSet({9, 7, 5}, {0.7, 1.1, 1.3});
	SharedImage& image = *images->get(0);
	image.setMatrixToWorld(similarity(0.5, {0, 1, 1}, {1, 2, 3}));
	auto* voxels = static_cast<TypedImage<float>*>(images->mem(0));
	for (std::uint64_t i = 0; i < voxels->size(); ++i)
		(*voxels)[i] = static_cast<float>((i * 37) % 11);
	image.setDirtyMem();
	const auto cpu = AnatomyPluginUtils::centerOfMass(image, 4.0);
	const auto cpuPlain = AnatomyPluginUtils::centerOfMass(image);
	ASSERT_TRUE(image.gl());
	image.setDirtyGl();
	const auto gpu = AnatomyPluginUtils::centerOfMass(image, 4.0);
	const auto gpuPlain = AnatomyPluginUtils::centerOfMass(image);
	EXPECT_NEAR(gpu.second, cpu.second, 1e-9 * cpu.second);
	EXPECT_TRUE(gpu.first.isApprox(cpu.first, 1e-5));
	EXPECT_NEAR(gpuPlain.second, cpuPlain.second, 1e-6 * cpuPlain.second);
	EXPECT_TRUE(gpuPlain.first.isApprox(cpuPlain.first, 1e-5));
}
