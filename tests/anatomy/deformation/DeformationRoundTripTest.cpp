/*
 * Fits a deformation between two collections, applies it to the source and checks that the
 * target's points come back within 1e-9. sourceCollection makes the starting geometry,
 * targetCollection a moved and bent copy, and applied carries a deformation out on a fresh copy,
 * so that several deformations can be tried on the same source. The refactored and averaged forms
 * go through the same check, as both may change how the motion is split but not where points end
 * up.
 */
#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/deformation/ApplyDeformation.h"
#include "anatomy/deformation/AverageDeformations.h"
#include "tests/anatomy/deformation/DeformationFixtures.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::DeformationFixtures;

namespace
{
std::unique_ptr<GenericASC> sourceCollection()
{
	auto collection = std::make_unique<GenericASC>();
	for (int i = 0; i < 3; ++i)
		collection->addAnatomicalStructure(makeStructure("s" + std::to_string(i), 10.0 * i));
	return collection;
}

/// The source with every object of every structure moved on its own, on top of a common motion:
/// each kind by a similarity of its own, some points bent away from it.
std::unique_ptr<GenericASC> targetCollection(const AnatomicalStructureCollection& source, double scale)
{
	auto target = std::make_unique<GenericASC>();
	target->merge(source, false);
	// The motion shared by all structures; it acts last, after each object's own.
	const ScaledIso3 common = similarityTransform({1, 0, 0}, 0.5, {0, 1, 1}, {2, -3, 1}, scale);
	for (int i = 0; i < target->numAnatomicalStructures(); ++i)
	{
		AnatomicalStructure& s = target->anatomicalStructure(i);
		// Counts the objects found, so each gets a motion of its own: mesh "a" has k = 1, mesh "b"
		// 2, up to keypoint "z" with 7.
		int k = 0;
		for (ContentType type : pointKinds())
			for (const std::string& key : {std::string("a"), std::string("b"), std::string("z")})
			{
				Points points = AnatomyPluginUtils::getObjectAsVector(s, key, type);
				// Not every kind has all three keys; an empty list means there is nothing to move.
				if (points.empty())
					continue;
				++k;
				// For mesh "a" of structure 2 the angle is 0.1·1 + 0.05·2 = 0.2. The scale differs
				// from 1 only if the common scale exceeds 1; with 1.0 all motions stay rigid,
				// which the rigid fit relies on.
				const ScaledIso3 own = similarityTransform({0, 1, 0}, 0.1 * k + 0.05 * i, {1, 0, double(k)}, {0.2 * k, 0, 0}, scale > 1 ? 1.0 + 0.03 * k : 1.0);
				for (size_t j = 0; j < points.size(); ++j)
					points[j] = common * (own * Eigen::Vector3d(points[j] + Eigen::Vector3d(0, 0.1 * double(j % 2), 0)));
				AnatomyPluginUtils::setObjectFromVector(s, key, type, points);
			}
	}
	return target;
}

std::unique_ptr<GenericASC> applied(const AnatomicalStructureCollection& source, const ASCDeformation& d)
{
	// EXPECT and not ASSERT below, because a function that returns a value cannot use ASSERT.
	auto result = std::make_unique<GenericASC>();
	result->merge(source, false);
	EXPECT_TRUE(applyDeformation(source, d, *result, false, false));
	return result;
}
}

TEST(DeformationRoundTrip, ApplyingTheFitReproducesTheTargetForEveryKind)
{
	const auto source = sourceCollection();
	struct Case
	{
		const char* name;
		double scale;
		bool rigid;
	};
	for (const Case& c : {Case{"similarities", 1.4, false}, Case{"rigid motions", 1.0, true}})
	{
		const auto target = targetCollection(*source, c.scale);
		// The target comes first and the source second; swapped, the fit would describe the way
		// back.
		const ASCDeformation d(*target, *source, c.rigid, false);
		ASSERT_EQ(d.deformations().size(), 3u) << c.name;
		expectNear(collectionPoints(*applied(*source, d)), collectionPoints(*target), 1e-9, c.name);

		// Factoring again changes how the motion is split, not the motion.
		ASCDeformation refactored = d;
		// Works in place, hence on a copy: d is still needed for the average below.
		refactored.factorOutCommonLinearPart(true, c.rigid, source.get());
		expectNear(collectionPoints(*applied(*source, refactored)), collectionPoints(*target), 1e-9,
				   std::string(c.name) + " refactored");

		// The average of identical deformations is that deformation.
		const ASCDeformation average = averageDeformations(std::vector<ASCDeformation>{d, d, d}, std::nullopt, source.get());
		expectNear(collectionPoints(*applied(*source, average)), collectionPoints(*target), 1e-9, std::string(c.name) + " averaged");
	}
}

TEST(DeformationRoundTrip, StructureLevelFitAndApply)
{
	const auto source = sourceCollection();
	// At 0.8 the objects' own motions are rigid, and the common one alone shrinks.
	const auto target = targetCollection(*source, 0.8);
	const AnatomicalStructure& from = source->anatomicalStructure(1);
	const AnatomicalStructure& to = target->anatomicalStructure(1);
	const auto d = AnatomicalStructureDeformation::create(to, from, false);
	ASSERT_TRUE(d);
	// Identifier and offset repeat those of structure 1 in sourceCollection, so this is the
	// undeformed geometry again.
	auto moved = makeStructure("s1", 10.0);
	EXPECT_TRUE(applyDeformation(from, *d, *moved, false));
	expectNear(allPoints(*moved), allPoints(to), 1e-9, "structure");
}
