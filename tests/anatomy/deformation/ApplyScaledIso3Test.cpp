/*
 * Checks applyScaledIso3 on single image descriptors and on whole image sets. Each test builds a
 * placement, applies a ScaledIso3 to it and compares the resulting matrices and spacing with
 * values worked out by hand or through toMatrix(). The set tests pass the same set as input and
 * output, so they copy the matrices they need before the call. Refused moves are checked as
 * closely as successful ones: the call returns false and the placement stays as it was.
 */
#include "anatomy/deformation/ApplyScaledIso3.h"
#include "anatomy/similarity/ScaledIso3.h"
#include "tests/support/LogCapture.h"
#include "host/core/SignalReceiver.h"
#include "tests/anatomy/deformation/DeformationFixtures.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Kestrion;
using StructureFixtures::similarity;

namespace
{
// Turns x onto y, so (1, 0, 0) becomes (0, 1, 0); the expected origins below rely on this.
const Eigen::Matrix3d quarterTurn = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

TEST(ApplyScaledIso3, DescriptorScaleGoesIntoTheSpacingOrTheMatrix)
{
	ImageDescriptor layout(PixelType::Float, 4, 4, 4);
	layout.setSpacing(Eigen::Vector3d(1, 1, 2), true);
	const ImageDescriptorWorld in(layout, similarity(0, {0, 0, 1}, {1, 0, 0}));
	const ScaledIso3 s(Eigen::Vector3d::Zero(), quarterTurn, Eigen::Vector3d(0, 0, 3), 2.0);

	// With the last argument true the scale goes into the spacing: (1, 1, 2) times 2 gives (2, 2,
	// 4), and the 3x3 block stays a pure rotation. The origin is still scaled: (1, 0, 0) turns to
	// (0, 1, 0), doubles to (0, 2, 0), then shifts by (0, 0, 3) to (0, 2, 3).
	ImageDescriptorWorld spaced = in;
	EXPECT_TRUE(applyScaledIso3(in, s, spaced, true));
	EXPECT_EQ(spaced.spacing(), Eigen::Vector3d(2, 2, 4));
	const Eigen::Matrix3d block = spaced.matrixToWorld().topLeftCorner<3, 3>();
	const Eigen::Vector3d origin = spaced.matrixToWorld().topRightCorner<3, 1>();
	EXPECT_TRUE(block.isApprox(quarterTurn)) << "no scale in the matrix";
	EXPECT_TRUE(origin.isApprox(Eigen::Vector3d(0, 2, 3)));

	// With false the spacing is untouched and the matrix carries the full transform, scale
	// included.
	ImageDescriptorWorld matrixOnly = in;
	EXPECT_TRUE(applyScaledIso3(in, s, matrixOnly, false));
	EXPECT_EQ(matrixOnly.spacing(), in.spacing());
	EXPECT_TRUE(matrixOnly.matrixToWorld().isApprox(s.toMatrix() * in.matrixToWorld()));

	// Without a centre the stored rotation and scale act nowhere: a pure translation.
	ScaledIso3 translation = DeformationFixtures::translationBy(Eigen::Vector3d(0, 5, 0));
	translation.orthogonal() = quarterTurn;
	translation.scale() = 3.0;
	ImageDescriptorWorld shifted = in;
	EXPECT_TRUE(applyScaledIso3(in, translation, shifted, true));
	EXPECT_EQ(shifted.spacing(), in.spacing());
	EXPECT_TRUE(shifted.matrixToWorld().isApprox(similarity(0, {0, 0, 1}, {1, 5, 0})));
}

TEST(ApplyScaledIso3, ImageSetsKeepTheirFramesRelativePoses)
{
	auto set = StructureFixtures::makeImageSet({2, 2, 2}, {1, 1, 1});
	set->add(std::make_shared<SharedImage>(set->get(0)->descriptor()));
	set->get(0)->setMatrixToWorld(similarity(0.2, {1, 0, 0}, {1, 2, 3}));
	set->get(1)->setMatrixToWorld(similarity(-0.3, {0, 1, 0}, {4, 0, 0}));
	// Frame 1 as seen from frame 0. A move applied to both frames from the left cancels out of
	// this product, so it must survive the call.
	const Eigen::Matrix4d relative = set->get(0)->matrixFromWorld() * set->get(1)->matrixToWorld();
	const ScaledIso3 s(Eigen::Vector3d(1, 1, 1), quarterTurn, Eigen::Vector3d(0, 1, 0), 1.0);
	const Eigen::Matrix4d reference = similarity(0.7, {0, 0, 1}, {-5, 0, 0});

	int announced = 0;
	SignalReceiver receiver;
	set->signalTransformationChanged.connect(&receiver, [&](const Data*) { ++announced; });
	// A reference matrix stands in for frame 0's current placement, so frame 0 lands at s *
	// reference and frame 1 follows with its relative pose kept. Two frames move, but the set
	// signals once.
	EXPECT_TRUE(applyScaledIso3(*set, s, *set, &reference));
	EXPECT_TRUE(set->get(0)->matrixToWorld().isApprox(s.toMatrix() * reference));
	EXPECT_TRUE((set->get(0)->matrixFromWorld() * set->get(1)->matrixToWorld()).isApprox(relative));
	EXPECT_EQ(announced, 1);

	const Eigen::Matrix4d before = set->get(1)->matrixToWorld();
	// Without a reference, each frame moves from where it already is.
	EXPECT_TRUE(applyScaledIso3(*set, s, *set, nullptr));
	EXPECT_TRUE(set->get(1)->matrixToWorld().isApprox(s.toMatrix() * before));

	Log::ScopedCapture capture;
	SharedImageSet empty;
	// An empty input with an equally empty output returns false without logging; only the size
	// mismatch below logs, naming the output count before the input count.
	EXPECT_FALSE(applyScaledIso3(empty, s, empty, nullptr));
	EXPECT_TRUE(capture.texts().empty());
	EXPECT_FALSE(applyScaledIso3(*set, s, empty, nullptr));
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Input and output sizes (0 vs 2) need to match for applyScaledIso3"});
}

// A move that one frame cannot take changes nothing and announces nothing.
TEST(ApplyScaledIso3, AMoveSomeFrameCannotTakeLeavesEveryFrameWhereItWas)
{
	auto set = StructureFixtures::makeImageSet({2, 2, 2}, {1, 1, 1});
	set->add(std::make_shared<SharedImage>(set->get(0)->descriptor()));
	// 1e308 is finite, but adding another 1e308 gives 2e308, above the double limit of about
	// 1.8e308. The frame that fails comes second, so moving frames one by one without checking
	// them all first would already have shifted frame 0.
	set->get(1)->setMatrixToWorld(similarity(0, {0, 0, 1}, {1e308, 0, 0}));
	const Eigen::Matrix4d first = set->get(0)->matrixToWorld();
	const Eigen::Matrix4d second = set->get(1)->matrixToWorld();
	int announced = 0;
	SignalReceiver receiver;
	set->signalTransformationChanged.connect(&receiver, [&](const Data*) { ++announced; });

	Log::ScopedCapture capture;
	// Frame 1 would land beyond the largest double; frame 0 alone could move.
	const ScaledIso3 s = DeformationFixtures::translationBy(Eigen::Vector3d(1e308, 0, 0));
	EXPECT_FALSE(applyScaledIso3(*set, s, *set, nullptr));
	EXPECT_EQ(set->get(0)->matrixToWorld(), first);
	EXPECT_EQ(set->get(1)->matrixToWorld(), second);
	EXPECT_EQ(announced, 0);
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"applyScaledIso3: the move makes frame 1 degenerate; no frame was moved"});
}

TEST(ApplyScaledIso3, AFrameHeldTwiceMovesOnce)
{
	auto set = StructureFixtures::makeImageSet({2, 2, 2}, {1, 1, 1});
	// Adds the same image again rather than a copy, so both entries share one matrix. Moving once
	// per entry would shift it by 10 along y instead of 5.
	set->add(set->getShared(0));
	const Eigen::Matrix4d before = set->get(0)->matrixToWorld();
	const ScaledIso3 s = DeformationFixtures::translationBy(Eigen::Vector3d(0, 5, 0));
	EXPECT_TRUE(applyScaledIso3(*set, s, *set, nullptr));
	EXPECT_TRUE(set->get(0)->matrixToWorld().isApprox(s.toMatrix() * before));
}

// A spacing the scale cannot make leaves the matrix as it was too.
TEST(ApplyScaledIso3, ADescriptorKeepsItsPlacementWhenItsSpacingCannotFollow)
{
	ImageDescriptor layout(PixelType::Float, 4, 4, 4);
	layout.setSpacing(Eigen::Vector3d(1, 1, 2), true);
	const ImageDescriptorWorld in(layout, similarity(0, {0, 0, 1}, {1, 0, 0}));
	Log::ScopedCapture capture;
	// Scale 0 would give zero spacing and -2 negative spacing, while 1e308 overflows only on z,
	// where the spacing is 2. The quarter turn would show up in the matrix if it were written
	// before the spacing was refused, and the zero tolerance lets no such change pass.
	for (const double scale : {0.0, -2.0, 1e308})
	{
		ImageDescriptorWorld out = in;
		EXPECT_FALSE(applyScaledIso3(in, ScaledIso3(Eigen::Vector3d::Zero(), quarterTurn, Eigen::Vector3d::Zero(), scale), out, true))
			<< scale;
		EXPECT_TRUE(out.isApprox(in, ImageDescriptorWorld::CompareAll, 0.0)) << scale;
	}
}
