/*
 * Checks the translation that brings a moving collection of structures onto a fixed one.
 * pairWithOffsets builds two collections whose keypoint offsets are known in advance, shiftOf runs
 * the method on them, and the tests compare the movement with a value worked out by hand. They
 * cover the median per axis, the order in which keypoints, meshes and collection centres are
 * consulted, the structures left out of the estimate, and the logged texts. The registration
 * changes the moving collection in place, so a position has to be read before the call to measure
 * a shift.
 */
#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/registration/AlignStructuresByTranslation.h"
#include "tests/support/LogCapture.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
using namespace RegistrationFixtures;
using StructureFixtures::makeMesh;

/// Structures "s0", "s1", ... one keypoint "k0" each at the origin; the moving one of structure i
/// sits at −offset[i], so its offset (fixed minus moving) is offset[i].
struct CollectionPair
{
	std::unique_ptr<GenericASC> fixed;
	std::unique_ptr<GenericASC> moving;
};

CollectionPair pairWithOffsets(const Points& offsets)
{
	std::vector<std::unique_ptr<GenericAnatomicalStructure>> fixed;
	std::vector<std::unique_ptr<GenericAnatomicalStructure>> moving;
	for (std::size_t i = 0; i < offsets.size(); ++i)
	{
		// The identifier comes from the index, so both sides name structure i alike and the method
		// can pair them.
		fixed.push_back(structureWith("s" + std::to_string(i), {{0, 0, 0}}));
		moving.push_back(structureWith("s" + std::to_string(i), {-offsets[i]}));
	}
	return {collectionOf(std::move(fixed)), collectionOf(std::move(moving))};
}

/// How far the method moved the first moving keypoint.
Eigen::Vector3d shiftOf(CollectionPair& pair)
{
	// Held as a Vector3d and not as a reference, because the registration changes the keypoint
	// before the subtraction below.
	const Eigen::Vector3d before = pair.moving->anatomicalStructure(0).keypoints().at("k0").value();
	ASCRegistrationMethods::AlignStructuresByTranslation method;
	EXPECT_TRUE(method.computeRegistration(*pair.fixed, *pair.moving));
	return pair.moving->anatomicalStructure(0).keypoints().at("k0").value() - before;
}

// With an even count the higher of the two middle values wins, not their mean: 1 and 3 give 3. The
// axes are sorted separately, so (1, 5, 0), (2, -1, 0), (100, 2, 7) give x = 2 out of 1, 2, 100, y
// = 2 out of -1, 2, 5 and z = 0 out of 0, 0, 7. The result (2, 2, 0) is none of the three inputs,
// and the outlier 100 does not pull it.
TEST(AlignStructuresByTranslation, TakesTheUpperMedianPerAxis)
{
	struct Case
	{
		Points offsets;
		Eigen::Vector3d shift;
	};
	const Case cases[] = {
		{{{1, 0, 0}, {3, 0, 0}}, {3, 0, 0}},
		{{{1, 5, 0}, {2, -1, 0}, {100, 2, 7}}, {2, 2, 0}},
		{{{4, 5, 6}}, {4, 5, 6}},
		{{{0, 0, 0}, {0, 0, 0}}, {0, 0, 0}},
	};
	for (const Case& c : cases)
	{
		CollectionPair pair = pairWithOffsets(c.offsets);
		EXPECT_LT((shiftOf(pair) - c.shift).norm(), 1e-12) << c.shift.transpose();
	}
}

TEST(AlignStructuresByTranslation, KeypointsDecideBeforeObjectsAndObjectsBeforeCentres)
{
	// Common keypoints say (1, 0, 0), common meshes (0, 2, 0).
	CollectionPair pair = pairWithOffsets({{1, 0, 0}});
	// Fixed minus moving is (0, 2, 0) at all three vertices, so a shift of (1, 0, 0) can only come
	// from the keypoints.
	pair.fixed->anatomicalStructure(0).meshes().set("m", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
	pair.moving->anatomicalStructure(0).meshes().set("m", makeMesh({{0, -2, 0}, {1, -2, 0}, {0, -1, 0}}));
	EXPECT_LT((shiftOf(pair) - Eigen::Vector3d(1, 0, 0)).norm(), 1e-12);

	// Keypoints under other keys only: the meshes decide.
	pair = pairWithOffsets({{1, 0, 0}});
	pair.fixed->anatomicalStructure(0).meshes().set("m", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
	pair.moving->anatomicalStructure(0).meshes().set("m", makeMesh({{0, -2, 0}, {1, -2, 0}, {0, -1, 0}}));
	// The fixed side now has only k0 and the moving side only elsewhere, so no key is common.
	// shiftOf reads k0 on the moving side and cannot be used from here on.
	pair.moving->anatomicalStructure(0).keypoints().take("k0");
	pair.moving->anatomicalStructure(0).keypoints()["elsewhere"].set(Eigen::Vector3d(50, 50, 50));
	ASCRegistrationMethods::AlignStructuresByTranslation method;
	const Eigen::Vector3d before = pair.moving->anatomicalStructure(0).keypoints().at("elsewhere").value();
	ASSERT_TRUE(method.computeRegistration(*pair.fixed, *pair.moving));
	EXPECT_LT((pair.moving->anatomicalStructure(0).keypoints().at("elsewhere").value() - before - Eigen::Vector3d(0, 2, 0)).norm(),
			  1e-12);
}

TEST(AlignStructuresByTranslation, FallsBackToTheCollectionCentres)
{
	// Identifiers a and b have no partner. The centres are (10, 0, 0) and (0, 0, 4), so the shift
	// is (10, 0, -4) and the moving keypoint lands on the fixed one.
	auto fixed = collectionOf({});
	fixed->addAnatomicalStructure(structureWith("a", {{10, 0, 0}}));
	auto moving = collectionOf({});
	moving->addAnatomicalStructure(structureWith("b", {{0, 0, 4}}));
	ASCRegistrationMethods::AlignStructuresByTranslation method;
	ASSERT_TRUE(method.computeRegistration(*fixed, *moving));
	EXPECT_LT((moving->anatomicalStructure(0).keypoints().at("k0").value() - Eigen::Vector3d(10, 0, 0)).norm(), 1e-12);
}

TEST(AlignStructuresByTranslation, FailsWithoutAnythingToAlign)
{
	auto fixed = collectionOf({});
	auto moving = collectionOf({});
	// The fixed collection has no structure and the moving one only a bare one, which leaves
	// neither a pair nor two centres to compare.
	moving->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("empty"));
	ASCRegistrationMethods::AlignStructuresByTranslation method;
	Log::ScopedCapture capture;
	EXPECT_FALSE(method.computeRegistration(*fixed, *moving));
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"No structures to align"});
}

TEST(AlignStructuresByTranslation, IgnoresRepeatedAndNonContributingStructuresWarningOnce)
{
	// Only s0 may count. Were all three offsets used, the upper median of 1, 50 and 70 would be
	// 50.
	CollectionPair pair = pairWithOffsets({{1, 0, 0}, {50, 0, 0}, {70, 0, 0}});
	pair.fixed->addAnatomicalStructure(structureWith("s1", {{0, 0, 0}}));  // "s1" twice on the fixed side
	pair.moving->anatomicalStructure(2).attributes().setParam(ASCDeformation::contributesToRegistrationString, false);
	Log::ScopedCapture capture;
	EXPECT_LT((shiftOf(pair) - Eigen::Vector3d(1, 0, 0)).norm(), 1e-12);
	EXPECT_EQ(capture.texts(), std::vector<std::string>{
								   "Ignoring non one-to-one mapping of anatomical structure s1 for translation alignment."});
	capture.clear();
	CollectionPair again = pairWithOffsets({{1, 0, 0}, {50, 0, 0}});
	// Here the repeat is on the moving side. The run must still succeed, as shiftOf expects, but
	// no text may be captured.
	again.moving->addAnatomicalStructure(structureWith("s1", {{0, 0, 0}}));
	shiftOf(again);
	EXPECT_TRUE(capture.texts().empty());
}

TEST(AlignStructuresByTranslation, LeavesFrozenStructuresAndUnusableKeypoints)
{
	CollectionPair pair = pairWithOffsets({{2, 0, 0}, {2, 0, 0}});
	// Both offsets are (2, 0, 0), so the shift is the same whether or not s1 counts; the flag
	// decides here that s1 itself stays put.
	pair.moving->anatomicalStructure(1).attributes().setParam(ASCDeformation::frozenString, true);
	// A never-set keypoint, carried over by a clone, gives no offset.
	pair.fixed->anatomicalStructure(0).keypoints()["never"].set(Eigen::Vector3d(100, 100, 100));
	pair.moving->anatomicalStructure(0).keypoints()["never"];
	// release() gives up ownership of the clone, so that the pointer can be cast and taken over by
	// a unique_ptr of the concrete type.
	auto moving = std::unique_ptr<GenericASC>(static_cast<GenericASC*>(pair.moving->clone().release()));
	const Eigen::Vector3d frozenBefore = moving->anatomicalStructure(1).keypoints().at("k0").value();
	Log::ScopedCapture capture;
	ASCRegistrationMethods::AlignStructuresByTranslation method;
	ASSERT_TRUE(method.computeRegistration(*pair.fixed, *moving));
	EXPECT_LT((moving->anatomicalStructure(0).keypoints().at("k0").value() - Eigen::Vector3d(0, 0, 0)).norm(), 1e-12);
	// Compared exactly, without a tolerance: the frozen keypoint must keep its very value.
	EXPECT_EQ(moving->anatomicalStructure(1).keypoints().at("k0").value(), frozenBefore);
	// Moving the collection then leaves that keypoint without a position as it is.
	EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Skipping keypoints of s0 without a usable value: never"}));
	EXPECT_TRUE(moving->anatomicalStructure(0).keypoints().at("never").value().hasNaN());
}
}
}
