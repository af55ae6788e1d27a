/*
 * Checks how one centre point is derived for a structure or a collection, and which named
 * keypoints and planes two structures share in usable form. The centre tests add entries step by
 * step, so each expectation depends on what was added before it. A structure with nothing to
 * measure gives an empty result, and a collection builds its centre from those of its members.
 */
#include "anatomy/objectpoints/CommonEntries.h"
#include "anatomy/objectpoints/StructureCenter.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "tests/support/LogCapture.h"
#include "tests/anatomy/structures/StructureFixtures.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;

TEST(StructureCenter, FirstKindThatGivesACentreDecides)
{
	GenericAnatomicalStructure s("s");
	EXPECT_FALSE(AnatomyPluginUtils::approximateCenter(s));
	s.meshes().set("m", makeMesh({{0, 0, 0}, {3, 0, 0}, {0, 3, 0}}));
	EXPECT_TRUE(AnatomyPluginUtils::approximateCenter(s)->isApprox(Eigen::Vector3d(1, 1, 0)));
	s.pointclouds().set("a", makePointCloud({{10, 0, 0}}));
	s.pointclouds().set("b", makePointCloud({{20, 0, 0}}));
	// The mean of 10 and 20 is 15; the mesh, still present, no longer counts.
	EXPECT_TRUE(AnatomyPluginUtils::approximateCenter(s)->isApprox(Eigen::Vector3d(15, 0, 0)));
	// A keypoint made but never set gives nothing; a set one wins over every object.
	s.keypoints()["never"];
	// Measuring a clone also shows that copying keeps both clouds and leaves the unset keypoint
	// unset.
	EXPECT_TRUE(AnatomyPluginUtils::approximateCenter(*s.clone())->isApprox(Eigen::Vector3d(15, 0, 0)));
	setKeypoint(s, "k", {0, 0, 7});
	EXPECT_TRUE(AnatomyPluginUtils::approximateCenter(s)->isApprox(Eigen::Vector3d(0, 0, 7)));
}

TEST(StructureCenter, CollectionsAverageTheirOwnCentreAndTheirStructures)
{
	GenericASC collection;
	EXPECT_FALSE(AnatomyPluginUtils::approximateCenter(collection));
	auto a = std::make_unique<GenericAnatomicalStructure>("a");
	setKeypoint(*a, "k", {2, 0, 0});
	collection.addAnatomicalStructure(std::move(a));
	collection.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("empty"));
	auto b = std::make_unique<GenericAnatomicalStructure>("b");
	setKeypoint(*b, "k", {0, 4, 0});
	collection.addAnatomicalStructure(std::move(b));
	// Two centres count: (2+0)/2 = 1 and (0+4)/2 = 2. Counting "empty" as a third would give y =
	// 4/3.
	EXPECT_TRUE(AnatomyPluginUtils::approximateCenter(collection)->isApprox(Eigen::Vector3d(1, 2, 0)));
	// The collection's own keypoints give one more centre, of the same weight as a structure's.
	setKeypoint(collection, "own", {4, 5, 6});
	setKeypoint(collection, "own2", {4, -1, 0});
	// The own keypoints first average to (4, 2, 3). With (2, 0, 0) and (0, 4, 0) that gives (6/3,
	// 6/3, 3/3); weighing each keypoint alone would give x = 10/4.
	EXPECT_TRUE(AnatomyPluginUtils::approximateCenter(collection)->isApprox(Eigen::Vector3d(2, 2, 1)));
}

TEST(StructureCenter, CentresNearTheLargestDoubleHaveAFiniteMean)
{
	// Adding 1e308 and 1.5e308 exceeds the largest double, about 1.8e308, so summing before
	// dividing would give infinity.
	const double big = 1e308;
	GenericAnatomicalStructure s("s");
	setKeypoint(s, "a", {big, -big, 1});
	setKeypoint(s, "b", {1.5 * big, -1.5 * big, 3});
	const auto keypoints = AnatomyPluginUtils::approximateCenter(s);
	ASSERT_TRUE(keypoints);
	EXPECT_TRUE(keypoints->allFinite()) << keypoints->transpose();
	EXPECT_TRUE(keypoints->isApprox(Eigen::Vector3d(1.25 * big, -1.25 * big, 2))) << keypoints->transpose();

	GenericASC collection;
	// The same overflow threatens the second averaging step, between the collection's own centre
	// and its structure's.
	setKeypoint(collection, "own", {1.5 * big, 0, 0});
	auto far = std::make_unique<GenericAnatomicalStructure>("far");
	setKeypoint(*far, "k", {big, 0, 0});
	collection.addAnatomicalStructure(std::move(far));
	const auto centre = AnatomyPluginUtils::approximateCenter(collection);
	ASSERT_TRUE(centre);
	EXPECT_TRUE(centre->allFinite()) << centre->transpose();
	EXPECT_TRUE(centre->isApprox(Eigen::Vector3d(1.25 * big, 0, 0))) << centre->transpose();
}

TEST(CommonEntries, OnlyUsableValuesOnBothSides)
{
	GenericAnatomicalStructure a("a");
	GenericAnatomicalStructure b("b");
	for (auto* s : {&a, &b})
	{
		setKeypoint(*s, "both", {1, 2, 3});
		s->keypoints()["unset"];
		s->planes()["plane"].set(Eigen::Vector4d(0, 0, 1, 2));
	}
	setKeypoint(a, "onlyA", {0, 0, 0});
	// A plane with a zero normal has no direction, so "flat" is skipped although b's value is
	// usable.
	a.planes()["flat"].set(Eigen::Vector4d(0, 0, 0, 1));
	b.planes()["flat"].set(Eigen::Vector4d(1, 0, 0, 1));
	std::set<std::string> skipped;
	// "onlyA" is missing from b, so it is neither common nor reported as skipped.
	EXPECT_EQ(AnatomyPluginUtils::commonFiniteKeypoints(a, *b.clone(), &skipped), std::vector<std::string>{"both"});
	EXPECT_EQ(skipped, std::set<std::string>{"unset"});
	skipped.clear();
	EXPECT_EQ(AnatomyPluginUtils::commonFinitePlanes(a, b, &skipped), std::vector<std::string>{"plane"});
	EXPECT_EQ(skipped, std::set<std::string>{"flat"});

	Log::ScopedCapture capture;
	AnatomyPluginUtils::warnSkippedEntries("", "planes", "a", {"flat", "x"});
	// An empty set logs nothing, hence the single message expected below.
	AnatomyPluginUtils::warnSkippedEntries("", "planes", "a", {});
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Skipping planes of a without a usable value: flat, x"});
}
