#include "anatomy/pointsets/ApproximateCenter.h"
#include "host/lib/image/TypedImage.h"
#include "tests/anatomy/structures/StructureFixtures.h"

#include <gtest/gtest.h>


using namespace Kestrion;
using namespace Kestrion::StructureFixtures;

TEST(ApproximateCenter, MeanOfTheWorldPoints)
{
	auto mesh = makeMesh({{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {2, 4, 6}});
	mesh->setMatrixToWorld(similarity(0, {0, 0, 1}, {10, 0, 0}));
	const auto meshCenter = AnatomyPluginUtils::approximateCenter(*mesh);
	ASSERT_TRUE(meshCenter);
	EXPECT_TRUE(meshCenter->isApprox(Eigen::Vector3d(11, 2, 1.5)));
	const auto cloudCenter = AnatomyPluginUtils::approximateCenter(*makePointCloud({{1, 1, 1}, {3, 3, 3}}));
	ASSERT_TRUE(cloudCenter);
	EXPECT_TRUE(cloudCenter->isApprox(Eigen::Vector3d(2, 2, 2)));
	EXPECT_FALSE(AnatomyPluginUtils::approximateCenter(Spline(std::vector<Eigen::Vector3d>{})));
	EXPECT_FALSE(AnatomyPluginUtils::approximateCenter(*makeGraph({})));
}

TEST(ApproximateCenter, ImageSetsAverageTheirCentresOfMass)
{
	// 4 × 2 × 1 voxels of 2 mm: voxel x sits at 2x − 3 mm; weights 1 and 3 at x = 1, 3 put the centre at 2 mm.
	auto images = makeImageSet({4, 2, 1}, {2, 2, 2});
	auto* first = static_cast<TypedImage<float>*>(images->mem(0));
	first->at(1, 0, 0) = 1.0f;
	first->at(3, 0, 0) = 3.0f;
	images->get(0)->setMatrixToWorld(similarity(0, {0, 0, 1}, {0, 0, 100}));
	const auto [center, weight] = AnatomyPluginUtils::centerOfMass(*images->get(0));
	EXPECT_DOUBLE_EQ(weight, 4.0);
	EXPECT_TRUE(center.isApprox(Eigen::Vector3d(2, -1, 100))) << center.transpose();
	EXPECT_TRUE(AnatomyPluginUtils::approximateCenter(*images)->isApprox(center));

	// An image without weight does not count; a set of such images has no centre.
	ImageDescriptor descriptor(PixelType::Float, Eigen::Vector3i(2, 2, 2));
	images->add(std::make_shared<SharedImage>(descriptor));
	EXPECT_TRUE(AnatomyPluginUtils::approximateCenter(*images)->isApprox(center));
	EXPECT_FALSE(AnatomyPluginUtils::approximateCenter(*makeImageSet({2, 2, 2}, {1, 1, 1})));
}
