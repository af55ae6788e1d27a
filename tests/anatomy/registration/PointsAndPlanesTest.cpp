/*
 * Tests the registration that fits a similarity, a rigid map or a mere translation to the
 * keypoints and planes two structures share. The usual pattern is to build the fixed structure by
 * carrying the moving one through a known map, run one mode, and compare the result with that map.
 * The remaining tests take input that leaves something undetermined or unusable, such as one
 * keypoint, coincident points, planes through the anchor or keys without a value, and pin down
 * both the fallback and the warning. The last one covers how the mode is stored and copied.
 */
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/registration/PointsAndPlanes.h"
#include "tests/support/LogCapture.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
using namespace RegistrationFixtures;

const Points corners = {{0, 0, 0}, {30, 0, 0}, {0, 20, 0}, {5, 5, 25}, {-10, 8, 3}};
// Offset from the keypoints' mean, and in two directions, so that they fix rotation and scale.
const std::vector<Eigen::Vector4d> slabs = {planeThrough({0, 0.1, 1}, {0, 0, 40}), planeThrough({1, 0.3, 0}, {-30, 0, 0}),
											planeThrough({0, 1, 0}, {0, 35, 0})};

// Owns both structures, while the registration is handed references to them, so a pair has to live
// until the call returns.
struct StructurePair
{
	std::unique_ptr<GenericAnatomicalStructure> fixed;
	std::unique_ptr<GenericAnatomicalStructure> moving;
};

/// fixed = `toFixed`(moving): the map a registration has to find.
StructurePair pairOf(const Eigen::Affine3d& toFixed, const Points& points = corners, const std::vector<Eigen::Vector4d>& planes = slabs)
{
	return {structureWith("s", points, planes, toFixed), structureWith("s", points, planes)};
}

std::optional<AnatomicalStructureDeformation> run(PointsAndPlanes::Mode mode, const StructurePair& pair, bool rigid)
{
	// The null pointer at the end means that no initial deformation is given.
	return PointsAndPlanes(mode).computeRegistration({*pair.fixed, *pair.moving, rigid, nullptr});
}

const Eigen::Affine3d known = similarity(0.4, {1, -2, 3}, {7, -3, 11}, 1.2);

TEST(PointsAndPlanes, RecoversTheSimilarityFromKeypointsOrPlanes)
{
	const StructurePair pair = pairOf(known);
	for (PointsAndPlanes::Mode mode : {PointsAndPlanes::RotationWithoutPlanes, PointsAndPlanes::RotationWithPlanes})
	{
		const auto result = run(mode, pair, false);
		ASSERT_TRUE(result);
		EXPECT_TRUE(result->isLinear());
		expectMapsOnto(result->linearPart(), keypointsOf(*pair.moving), keypointsOf(*pair.fixed), 1e-9, "mode " + std::to_string(mode));
		// Centred at the moving keypoints' mean.
		ASSERT_TRUE(result->linearPart().center());
		// The mean of the five corners: x = (0 + 30 + 0 + 5 − 10) / 5 = 5, y = 33 / 5 = 6.6, z =
		// 28 / 5 = 5.6.
		EXPECT_LT((*result->linearPart().center() - Eigen::Vector3d(5, 6.6, 5.6)).norm(), 1e-12);
	}
}

TEST(PointsAndPlanes, RigidKeepsUnitScale)
{
	const StructurePair pair = pairOf(known);
	for (PointsAndPlanes::Mode mode : {PointsAndPlanes::RotationWithoutPlanes, PointsAndPlanes::RotationWithPlanes})
	{
		const auto result = run(mode, pair, true);
		ASSERT_TRUE(result);
		EXPECT_DOUBLE_EQ(result->linearPart().scale(), 1.0);
		// The linear part of the known map is 1.2 times a rotation; dividing by 1.2 leaves the
		// orthogonal matrix that angleBetween() needs.
		EXPECT_LT(angleBetween(result->linearPart().orthogonal(), known.linear() / 1.2), 1e-6) << mode;
	}
}

TEST(PointsAndPlanes, OnlyTranslationMovesTheMeanOntoTheMean)
{
	const StructurePair pair = pairOf(known);
	const auto result = run(PointsAndPlanes::OnlyTranslation, pair, false);
	ASSERT_TRUE(result);
	const Points from = keypointsOf(*pair.moving);
	const Points to = keypointsOf(*pair.fixed);
	Eigen::Vector3d shift = Eigen::Vector3d::Zero();
	// The mean of the differences equals the difference of the means, as both lists have the same
	// length and order.
	for (std::size_t i = 0; i < from.size(); ++i)
		shift += (to[i] - from[i]) / static_cast<double>(from.size());
	for (const Eigen::Vector3d& p : from)
		EXPECT_LT((result->linearPart() * p - (p + shift)).norm(), 1e-9);
}

TEST(PointsAndPlanes, OneKeypointGivesATranslationUnlessPlanesTurnIt)
{
	const StructurePair pair = pairOf(known, {{3, 4, 5}});
	const Eigen::Vector3d target = known * Eigen::Vector3d(3, 4, 5);
	const auto translation = run(PointsAndPlanes::RotationWithoutPlanes, pair, false);
	ASSERT_TRUE(translation);
	// A pure translation sends the origin to its own shift, which here is the target minus (3, 4,
	// 5).
	EXPECT_LT((translation->linearPart() * Eigen::Vector3d(0, 0, 0) - (target - Eigen::Vector3d(3, 4, 5))).norm(), 1e-9);

	// With planes the rotation and scale come from them, about the one keypoint.
	const auto turned = run(PointsAndPlanes::RotationWithPlanes, pair, false);
	ASSERT_TRUE(turned);
	EXPECT_LT((turned->linearPart() * Eigen::Vector3d(3, 4, 5) - target).norm(), 1e-9);
	EXPECT_LT(angleBetween(turned->linearPart().orthogonal(), known.linear() / 1.2), 1e-6);
	EXPECT_NEAR(turned->linearPart().scale(), 1.2, 1e-9);
}

TEST(PointsAndPlanes, WithoutCommonPlanesModeTwoIsModeOne)
{
	StructurePair pair = pairOf(known);
	// Clearing one side is enough: the fixed planes remain but have no partner.
	pair.moving->planes().clear();
	const auto one = run(PointsAndPlanes::RotationWithoutPlanes, pair, false);
	const auto two = run(PointsAndPlanes::RotationWithPlanes, pair, false);
	ASSERT_TRUE(one && two);
	EXPECT_TRUE(one->linearPart().toMatrix().isApprox(two->linearPart().toMatrix(), 1e-15));
}

TEST(PointsAndPlanes, CoincidentFixedKeypointsGiveNoScale)
{
	// The fixed points have no spread while the moving ones do. A scale formed from the two
	// spreads would be 0 and collapse the structure to a point, so 1 is expected.
	StructurePair pair{structureWith("s", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}), structureWith("s", {{0, 0, 0}, {30, 0, 0}, {0, 20, 0}})};
	const auto result = run(PointsAndPlanes::RotationWithoutPlanes, pair, false);
	ASSERT_TRUE(result);
	EXPECT_DOUBLE_EQ(result->linearPart().scale(), 1.0);
}

TEST(PointsAndPlanes, PlanesThroughTheAnchorCannotScale)
{
	// Every plane passes through the keypoint: nothing tells the scale.
	const std::vector<Eigen::Vector4d> through = {planeThrough({0, 0, 1}, {3, 4, 5}), planeThrough({1, 0, 0}, {3, 4, 5})};
	// The two normals are not parallel and still fix the rotation, which is checked below. The
	// distance of each plane from the keypoint is 0 before and after the map, and 0 times any
	// scale is 0.
	const StructurePair pair = pairOf(known, {{3, 4, 5}}, through);
	Log::ScopedCapture capture;
	const auto result = run(PointsAndPlanes::RotationWithPlanes, pair, false);
	ASSERT_TRUE(result);
	EXPECT_DOUBLE_EQ(result->linearPart().scale(), 1.0);
	EXPECT_LT(angleBetween(result->linearPart().orthogonal(), known.linear() / 1.2), 1e-6);
	EXPECT_EQ(capture.texts(Log::Warning), std::vector<std::string>{"Singular transformation encountered"});
}

TEST(PointsAndPlanes, APlaneIsTheSameWhateverTheLengthOfItsVector)
{
	// (n, d) and (k·n, k·d) are one plane, also where |n|² cannot be formed in doubles.
	const auto expected = run(PointsAndPlanes::RotationWithPlanes, pairOf(known), false);
	ASSERT_TRUE(expected);
	// Squaring 1e200 would give 1e400, beyond the largest double of about 1.8e308, and squaring
	// 1e-170 gives 1e-340, which rounds to 0. The length of the normal thus cannot be taken from a
	// plain sum of squares.
	for (const double k : {1e200, 1e-170})
	{
		std::vector<Eigen::Vector4d> scaled = slabs;
		for (Eigen::Vector4d& plane : scaled)
			plane *= k;
		Log::ScopedCapture capture;
		const auto result = run(PointsAndPlanes::RotationWithPlanes, pairOf(known, corners, scaled), false);
		ASSERT_TRUE(result) << k;
		EXPECT_TRUE(result->linearPart().toMatrix().isApprox(expected->linearPart().toMatrix(), 1e-9)) << k;
		EXPECT_TRUE(capture.texts().empty()) << k;
	}
}

TEST(PointsAndPlanes, UnusableKeypointsAndPlanesAreLeftOutByName)
{
	const StructurePair clean = pairOf(known);
	const auto expected = run(PointsAndPlanes::RotationWithPlanes, clean, false);

	// A key made but never set is carried over by a clone, still without a value.
	StructurePair pair = pairOf(known);
	pair.fixed->keypoints()["never"];
	pair.moving->keypoints()["never"];
	auto cloned = pair.moving->clone();
	// A plane vector with a zero normal has no direction, whatever its last component is.
	pair.fixed->planes()["flat"].set(Eigen::Vector4d(0, 0, 0, 1));
	cloned->planes()["flat"].set(Eigen::Vector4d(0, 0, 0, 2));
	// Makes sure the clone still has the empty key; otherwise the warning expected below would
	// have no cause.
	ASSERT_FALSE(cloned->keypoints().at("never").isValid());

	Log::ScopedCapture capture;
	// Uses the default mode, which is the one with planes, so the result can be compared with the
	// run on the untouched pair.
	const auto result = PointsAndPlanes().computeRegistration({*pair.fixed, *cloned, false, nullptr});
	ASSERT_TRUE(result && expected);
	EXPECT_TRUE(result->allFinite());
	EXPECT_TRUE(result->linearPart().toMatrix().isApprox(expected->linearPart().toMatrix(), 1e-12));
	EXPECT_EQ(capture.texts(Log::Warning), (std::vector<std::string>{"Skipping keypoints of s without a usable value: never",
																	  "Skipping planes of s without a usable value: flat"}));
}

TEST(PointsAndPlanes, NeedsAUsableCommonKeypoint)
{
	auto fixed = structureWith("s", {{1, 2, 3}});
	auto moving = std::make_unique<GenericAnatomicalStructure>("s");
	// The fixed structure has "k0" and this one has "other", so no key is common.
	moving->keypoints()["other"].set(Eigen::Vector3d(1, 2, 3));
	PointsAndPlanes registration;
	EXPECT_FALSE(registration.canRegister({*fixed, *moving, false, nullptr}));
	EXPECT_FALSE(registration.computeRegistration({*fixed, *moving, false, nullptr}));

	// Shared only as a key without value: not usable either.
	moving->keypoints()["k0"];
	auto cloned = moving->clone();
	EXPECT_FALSE(registration.canRegister({*fixed, *cloned, false, nullptr}));
	// Opened after canRegister(), so the single expected message belongs to computeRegistration().
	Log::ScopedCapture capture;
	EXPECT_FALSE(registration.computeRegistration({*fixed, *cloned, false, nullptr}));
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Skipping keypoints of s without a usable value: k0"});
	EXPECT_EQ(registration.registrationType(), AnatomicalStructureRegistration::LocalLinear);
}

TEST(PointsAndPlanes, StoresItsModeAsAnEnumeration)
{
	const PointsAndPlanes registration(PointsAndPlanes::OnlyTranslation);
	Properties stored;
	registration.configuration(&stored);
	EXPECT_EQ(stored.optionalParam<int>("mode"), 0);
	int defaultMode = -1;
	EXPECT_TRUE(stored.paramDefault("mode", defaultMode));
	// The default differs from the stored value on purpose: 0 is the first name of the list below
	// and 2 the third, RotationWithPlanes.
	EXPECT_EQ(defaultMode, 2);
	EXPECT_EQ(stored.paramType("mode"), 8u);
	EXPECT_EQ(stored.paramAttributes("mode").at("values"), "OnlyTranslation,RotationWithoutPlanes,RotationWithPlanes");

	PointsAndPlanes copy(registration);
	EXPECT_EQ(copy.p_mode.value(), PointsAndPlanes::OnlyTranslation);
	// The copy must list its own parameter; a pointer taken over from the original would make
	// settings go to the wrong object.
	EXPECT_EQ(copy.parameter("mode"), &copy.p_mode);
}
}
}
