/*
 * Exercises deformations between two collections of anatomical structures: how structures are
 * paired, how a common global part is split from the entries per structure, and how the result is
 * applied. Small collections with known keypoints are built in code, and the mapped points are
 * compared with positions worked out separately. Later tests also change or delete collections
 * from signal receivers while applyDeformation is running, then look at its return value, the
 * surviving structures and the captured log.
 */
#include "anatomy/deformation/ASCDeformation.h"
#include "tests/support/LogCapture.h"
#include "host/core/SignalReceiver.h"
#include "tests/anatomy/deformation/DeformationFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace Kestrion;
using namespace Kestrion::DeformationFixtures;
using Correspondence = ASCDeformation::ASCorrespondence;

namespace
{
// The structures carry nothing but their identifiers, which is all the pairing cases need, and the
// same identifier may be given more than once.
std::unique_ptr<GenericASC> collectionOf(const std::vector<std::string>& identifiers)
{
	auto collection = std::make_unique<GenericASC>();
	for (const auto& id : identifiers)
		collection->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>(id));
	return collection;
}

// Tuples can be compared and printed by the test framework without operators for the
// correspondence type itself.
std::vector<std::tuple<int, int, bool>> records(const std::vector<Correspondence>& pairs)
{
	std::vector<std::tuple<int, int, bool>> out;
	for (const auto& p : pairs)
		out.emplace_back(p.firstIndex, p.secondIndex, p.oneToOne);
	return out;
}

/// The world position of keypoint "a".
Eigen::Vector3d keypointOf(const AnatomicalStructure& s)
{
	return s.keypoints().at("a").value();
}

/// A collection of structures "s0".."s<n-1>" (from `makeStructure`, each shifted apart).
std::unique_ptr<GenericASC> structures(int n)
{
	auto collection = std::make_unique<GenericASC>();
	// The spacing puts keypoint "a" of s0 at (1, 2, 3), of s1 at (11, 2, 3) and of s2 at (21, 2,
	// 3); expected values further down are written out from these numbers.
	for (int i = 0; i < n; ++i)
		collection->addAnatomicalStructure(makeStructure("s" + std::to_string(i), 10.0 * i));
	return collection;
}

}

TEST(ASCDeformationPairing, FollowsIdentifiersInTheFirstCollectionsOrder)
{
	using R = std::vector<std::tuple<int, int, bool>>;
	// One row of the table: the identifiers of both collections, whether structures without a
	// partner are listed, and the expected index pairs, where a second index of -1 means no
	// partner.
	struct Case
	{
		std::vector<std::string> first;
		std::vector<std::string> second;
		bool includeUnmatched;
		R expected;
	};
	// In the third row the two X of each side pair by order of occurrence, 1 with 0 and 3 with 1,
	// flagged false and both listed where the first X stands, ahead of B. Two X against a single X
	// both pair with it and keep the flag true, while a single X against two gives no record at
	// all, even with unmatched structures asked for.
	const std::vector<Case> cases = {
		{{"A", "B", "C"}, {"C", "A"}, false, {{0, 1, true}, {2, 0, true}}},
		{{"A", "B", "C"}, {"C", "A"}, true, {{0, 1, true}, {1, -1, true}, {2, 0, true}}},
		{{"A", "X", "B", "X"}, {"X", "X", "A", "B"}, false, {{0, 2, true}, {1, 0, false}, {3, 1, false}, {2, 3, true}}},
		{{"X", "X"}, {"X"}, false, {{0, 0, true}, {1, 0, true}}},
		{{"X"}, {"X", "X"}, true, {}},
		{{"X", "X"}, {}, true, {{0, -1, true}, {1, -1, true}}},
	};
	// A failing row does not stop the loop, so the message prints both identifier lists to tell
	// which row it was.
	for (const Case& c : cases)
		EXPECT_EQ(records(ASCDeformation::getCorrespondingStructures(*collectionOf(c.first), *collectionOf(c.second), c.includeUnmatched)),
				  c.expected)
			<< ::testing::PrintToString(c.first) << " / " << ::testing::PrintToString(c.second);
}

TEST(ASCDeformation, BuiltFromTwoCollectionsMapsTheSourceOntoTheTarget)
{
	const auto source = structures(3);
	auto target = structures(3);
	// A turn, a shift and a scale of 1.3 together, so that each part of the common motion has to
	// be recovered.
	const ScaledIso3 motion = similarityTransform({0, 0, 0}, 0.4, {1, 1, 1}, {5, -2, 0}, 1.3);
	target->setMatrix(motion.toMatrix(), true);
	ASCDeformation common(*target, *source, false, false);
	// Entries that differ from the identity only by rounding are dropped here, so the check for
	// emptiness does not hang on the last digits of the fit.
	common.clean(1e-6);
	EXPECT_TRUE(common.deformations().empty()) << "structures that only follow the common part need no entry";
	EXPECT_TRUE(common.linearPart().toMatrix().isApprox(motion.toMatrix(), 1e-9));

	// One structure moves on top of the common motion.
	AnatomicalStructure& bent = target->anatomicalStructure(1);
	// Moving one keypoint of s1 and leaving the rest of it alone gives a change that the motion
	// shared by all three structures cannot explain, so s1 has to get an entry.
	bent.keypoints().at("a").set(bent.keypoints().at("a").value() + Eigen::Vector3d(0, 0, 1));
	const ASCDeformation d(*target, *source, false, false);
	EXPECT_EQ(d.deformations().count("s1"), 1u);

	// The destination starts out with the source's structures, because the last argument of the
	// call below is false and missing structures would not be added.
	GenericASC moved;
	moved.merge(*source, false);
	EXPECT_TRUE(applyDeformation(*source, d, moved, false, false));
	expectNear(collectionPoints(moved), collectionPoints(*target), 1e-9, "applied");
}

TEST(ASCDeformation, SkipsNonContributingAndRepeatedStructures)
{
	const auto source = structures(2);
	auto target = structures(2);
	target->setMatrix(similarityTransform({0, 0, 0}, 0.0, {0, 0, 1}, {1, 0, 0}, 1.0).toMatrix(), true);
	// Far from where the common motion would put it, s0 needs an entry whenever it takes part.
	target->anatomicalStructure(0).keypoints().at("a").set(Eigen::Vector3d(50, 50, 50));
	source->anatomicalStructure(0).attributes().setParam(ASCDeformation::contributesToRegistrationString, false);
	// The last constructor argument decides whether the attribute on the source structure counts:
	// with true s0 is left out, with false it is registered despite the attribute.
	EXPECT_EQ(ASCDeformation(*target, *source, false, true).deformations().count("s0"), 0u);
	EXPECT_EQ(ASCDeformation(*target, *source, false, false).deformations().count("s0"), 1u);

	// Repeated identifiers get no entry, and the warning is given once per process.
	auto twins = collectionOf({"t", "t"});
	Log::ScopedCapture capture;
	for (int i = 0; i < 2; ++i)
		EXPECT_TRUE(ASCDeformation(*twins, *twins, false, false).deformations().empty());
	const auto texts = capture.texts();
	// Both an empty log and a single line are accepted, since a warning given once per process may
	// already have been used up earlier in the same run. Two builds giving two lines would fail.
	EXPECT_LE(texts.size(), 1u);
	if (!texts.empty())
	{
		EXPECT_EQ(texts[0], "Skipping registration with multiple correspondences");
	}
}

TEST(ASCDeformationFactoring, KeepsTheCompositeAndChoosesAverageOrFit)
{
	const auto reference = structures(3);
	// The entries are deliberately of different kinds: s0 and s1 have a turn and a scale of 1.2,
	// while s2 has only a keypoint displacement and an identity linear part.
	ASCDeformation d(similarityTransform({0, 0, 0}, 0.1, {0, 0, 1}, {0, 0, 1}, 1.0));
	d.deformations()["s0"] = AnatomicalStructureDeformation(similarityTransform({1, 0, 0}, 0.3, {0, 1, 0}, {1, 0, 0}, 1.2));
	d.deformations()["s1"] = AnatomicalStructureDeformation(similarityTransform({0, 2, 0}, 0.2, {0, 1, 0}, {1, 0, 0}, 1.2));
	d.deformations()["s2"].keypointDeformations()["a"] = {Eigen::Vector3d(21, 2, 3), Eigen::Vector3d(0, 1, 0)};

	// Works out the composite by hand: the keypoint displacement comes first, then the entry's
	// linear part, then the global part. A structure without an entry follows the global part
	// alone.
	const auto mapped = [](const ASCDeformation& def, const std::string& id, const Eigen::Vector3d& x) {
		const auto entry = def.deformations().find(id);
		if (entry == def.deformations().end())
			return Eigen::Vector3d(def.linearPart() * x);
		const auto pair = entry->second.keypointDeformations().find("a");
		const Eigen::Vector3d displaced = pair != entry->second.keypointDeformations().end() ? Eigen::Vector3d(x + pair->second.second) : x;
		return Eigen::Vector3d(def.linearPart() * (entry->second.linearPart() * displaced));
	};
	const Points probes = {{21, 2, 3}, {0, 0, 0}, {3, -1, 2}};
	// The casts give both elements the same pointer type, without which the list in the loop could
	// not be deduced.
	for (const AnatomicalStructureCollection* ref : {static_cast<const AnatomicalStructureCollection*>(nullptr),
													 static_cast<const AnatomicalStructureCollection*>(reference.get())})
	{
		ASCDeformation factored = d;
		// Moving a linear part A from the entries to the global part turns G·E into (G·A)·(A⁻¹·E).
		// The displacement acts before both, so every probe must land where it did.
		factored.factorOutCommonLinearPart(true, false, ref);
		for (const char* id : {"s0", "s1", "s2"})
			for (const auto& x : probes)
				EXPECT_LT((mapped(factored, id, x) - mapped(d, id, x)).norm(), 1e-9) << id << (ref ? " with reference" : "");
	}

	// Without a reference the common part is the plain average (scale 1 when rigid).
	ASCDeformation rigid = d;
	rigid.factorOutCommonLinearPart(false, true, nullptr);
	EXPECT_EQ(rigid.linearPart().scale(), 1.0);
	ASCDeformation plain = d;
	plain.factorOutCommonLinearPart(false, false, nullptr);
	// Scales are averaged by their geometric mean, and s2 counts with a scale of 1: the cube root
	// of 1.2 · 1.2 · 1.0 is about 1.129.
	EXPECT_NEAR(plain.linearPart().scale(), std::pow(1.2 * 1.2 * 1.0, 1.0 / 3), 1e-12);

	ASCDeformation none;
	none.linearPart().translation() = Eigen::Vector3d(1, 0, 0);
	// With no entries there is nothing to average or fit, so the global part must come through
	// unchanged, even though a reference is given.
	none.factorOutCommonLinearPart(false, false, reference.get());
	EXPECT_EQ(none.linearPart().translation(), Eigen::Vector3d(1, 0, 0)) << "nothing happens without entries";
}

// Structures in a row (one keypoint each, as vertebrae along a spine) fix no turn about the row:
// a shifted row must not give the global part a turn, which the entries would then have to undo.
// A keypoint of the source without a finite position (the store keeps an infinite one) gives no
// sample to the common fit, as it gives no pair to its entry.
TEST(ASCDeformationFactoring, StructuresInARowShiftedGiveTheShift)
{
	const Eigen::Vector3d shift(4, 5, 6);
	for (const bool infinite : {false, true})
	for (const Eigen::Vector3d& step : {Eigen::Vector3d(0.3, 0.5, 7), Eigen::Vector3d(2, -1, 0.5), Eigen::Vector3d(-4, 3, 3)})
	{
		GenericASC source;
		GenericASC target;
		for (int i = 0; i < 4; ++i)
		{
			// The centres lie on a straight line through (1, 2, 3). None of the three directions
			// follows a coordinate axis, so a turn about the row would show in several matrix
			// elements.
			const Eigen::Vector3d centre = Eigen::Vector3d(1, 2, 3) + i * step;
			auto from = std::make_unique<GenericAnatomicalStructure>("s" + std::to_string(i));
			auto to = std::make_unique<GenericAnatomicalStructure>("s" + std::to_string(i));
			StructureFixtures::setKeypoint(*from, "c", centre);
			StructureFixtures::setKeypoint(*to, "c", centre + shift);
			// Only the source gets this keypoint, and only on the second structure; the finite
			// keypoints still describe a pure shift.
			if (infinite && i == 1)
				StructureFixtures::setKeypoint(*from, "far", {std::numeric_limits<double>::infinity(), 0, 0});
			source.addAnatomicalStructure(std::move(from));
			target.addAnatomicalStructure(std::move(to));
		}
		Log::ScopedCapture capture;
		ASCDeformation d(target, source, false, false);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
		EXPECT_TRUE(d.allFinite());
		EXPECT_TRUE(d.linearPart().orthogonal().isIdentity(1e-9)) << "step " << step.transpose();
		// This point lies off the row for all three directions, so a turn about the row would
		// carry it away, although the centres themselves would not reveal it.
		EXPECT_TRUE((d.linearPart() * Eigen::Vector3d(-10, 20, 5)).isApprox(Eigen::Vector3d(-10, 20, 5) + shift, 1e-9));
		d.clean(1e-6);
		// Once the global part is exactly the shift, no structure has any motion left over for an
		// entry.
		EXPECT_TRUE(d.deformations().empty()) << "step " << step.transpose();
	}
}

// Nor does a row turned about itself show the turn to a fit of its samples: the entries, whose
// objects see it, give the global part that the collection's own content follows alone.
TEST(ASCDeformationFactoring, StructuresInARowTurnedAboutItGiveTheTurn)
{
	const Eigen::Vector3d axis(1, 0.1, 0.2);
	for (const bool rigid : {false, true})
	{
		// The turn axis has the same direction as the row of centres. The rigid round uses a scale
		// of 1 because a rigid global part has no scale with which to follow 1.3.
		const ScaledIso3 turn = similarityTransform({10, 0, 0}, 0.5, axis, {5, -2, 1}, rigid ? 1.0 : 1.3);
		// Source and target are built by the same code and differ only in whether the points pass
		// through the motion, so the exact answer is known.
		const auto place = [&](bool moved, const Points& points) {
			return moved ? transformed(points, turn) : points;
		};
		const auto build = [&](bool moved) {
			auto collection = std::make_unique<GenericASC>();
			for (int i = 0; i < 3; ++i)
			{
				const Eigen::Vector3d centre = 30.0 * i * axis;
				auto s = std::make_unique<GenericAnatomicalStructure>("s" + std::to_string(i));
				// Four points around each centre, off the row, make the turn visible within a
				// single structure, which the centre keypoint alone cannot do.
				s->meshes().set("m", StructureFixtures::makeMesh(place(moved, {centre + Eigen::Vector3d(-2, -1, -1), centre + Eigen::Vector3d(2, -1, -1),
																			   centre + Eigen::Vector3d(0, 2, -1), centre + Eigen::Vector3d(0, 0, 3)})));
				StructureFixtures::setKeypoint(*s, "c", place(moved, {centre})[0]);
				collection->addAnatomicalStructure(std::move(s));
			}
			// This keypoint belongs to the collection and not to a structure, so no entry can
			// correct it: it lands right only if the global part holds the whole motion.
			StructureFixtures::setKeypoint(*collection, "own", place(moved, {{5, 5, 5}})[0]);
			return collection;
		};
		const auto source = build(false);
		const auto target = build(true);
		const ASCDeformation d(*target, *source, rigid, false);
		// The origin lies on the row and the second point well away from it, so the shift and the
		// turn are both tested.
		for (const Eigen::Vector3d& p : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(-10, 20, 5)})
			EXPECT_LT((d.linearPart() * p - turn * p).norm(), 1e-9) << (rigid ? "rigid " : "") << (d.linearPart() * p).transpose();
		GenericASC moved;
		// An assertion rather than an expectation, as comparing the points below makes no sense if
		// the move failed.
		ASSERT_TRUE(applyDeformation(*source, d, moved, true, true));
		expectNear(collectionPoints(moved), collectionPoints(*target), 1e-9, rigid ? "rigid structures" : "structures");
		EXPECT_LT((moved.keypoints().at("own").value() - target->keypoints().at("own").value()).norm(), 1e-9) << (rigid ? "rigid" : "");
	}
}

TEST(ASCDeformation, CleanAndIdentityTestsUseTheirOwnCriteria)
{
	const ScaledIso3 nudge = translationBy(Eigen::Vector3d(0.5, 0, 0));
	ASCDeformation d;
	d.deformations()["edge"] = AnatomicalStructureDeformation(nudge);
	// The nudge differs from the identity by exactly 0.5, so a tolerance of 0.5 must fail and one
	// slightly above it must pass.
	EXPECT_FALSE(d.isEqualToLinearPart(0.5)) << "the absolute test is strict";
	EXPECT_TRUE(d.isEqualToLinearPart(0.5000001));
	// Relative: |M − I|² = 0.25 ≤ tol² · min(|M|², 4) = tol² · 4.
	ASCDeformation relative = d;
	// Here 0.2499² · 4 is about 0.2498, just under 0.25, and the entry stays; at 0.25 both sides
	// are equal and it goes. The limit of 4 applies, because |M|² is 4.25 for this translation.
	relative.clean(0.2499);
	EXPECT_EQ(relative.deformations().size(), 1u);
	relative.clean(0.25);
	EXPECT_TRUE(relative.deformations().empty());

	// Indexing is enough to create the entry and an empty mesh deformation in it, so the entry has
	// a part of its own without any motion.
	d.deformations()["parts"].meshDeformations()["m"];
	d.clean(1e-6);
	EXPECT_EQ(d.deformations().count("parts"), 0u) << "cleaning the entry first makes it linear";
	EXPECT_TRUE(ASCDeformation().isEqualToLinearPart(1e-9));
}

TEST(ASCDeformation, MovingTheScaleToTheChildrenKeepsTheirMotion)
{
	ASCDeformation d(similarityTransform({1, 2, 3}, 0.5, {0, 0, 1}, {1, 0, 0}, 2.0));
	d.deformations()["s"] = AnatomicalStructureDeformation(similarityTransform({0, 1, 0}, 0.2, {1, 0, 0}, {0, 1, 0}, 0.7));
	const ASCDeformation before = d;
	d.moveScaleToChildren();
	// The entry takes over the global scale of 2: together with its own 0.7 it has to carry 1.4
	// for the composite to stay the same.
	EXPECT_EQ(d.linearPart().scale(), 1.0);
	for (const auto& x : Points{{0, 0, 0}, {4, -2, 1}})
		EXPECT_LT((d.linearPart() * (d.deformations().at("s").linearPart() * x) -
				   before.linearPart() * (before.deformations().at("s").linearPart() * x)).norm(), 1e-9);

	// Given the collection it moves, a structure without an entry gets one and keeps the scale.
	const auto collection = structures(1);
	// Starts again from the unchanged deformation, which holds no entry for s0. Without being
	// given the collection, the call could not know that s0 also depends on the global scale of 2.
	ASCDeformation without = before;
	without.moveScaleToChildren(collection.get());
	ASSERT_EQ(without.deformations().count("s0"), 1u);
	// Previously s0 followed the global part alone, so the right-hand side has no entry factor;
	// the new entry must supply the scale that the global part lost.
	for (const auto& x : Points{{0, 0, 0}, {4, -2, 1}})
		EXPECT_LT((without.linearPart() * (without.deformations().at("s0").linearPart() * x) - before.linearPart() * x).norm(), 1e-9);

	ASCDeformation copy = d;
	ASCDeformation moved = std::move(copy);
	// The source of the move is read on purpose: its entries must be gone while its global part is
	// still usable.
	EXPECT_TRUE(copy.deformations().empty());
	EXPECT_EQ(copy.linearPart().toMatrix(), moved.linearPart().toMatrix()) << "the moved-from value keeps its global part";
	moved.setLinearPartIdentity();
	// Resetting must clear the stored centre as well as the motion, and must leave the entries
	// alone.
	EXPECT_FALSE(moved.linearPart().center());
	EXPECT_EQ(moved.deformations().size(), 1u);
}

TEST(ASCDeformationApply, FrozenRepeatedAndMissingStructures)
{
	// The source ends up with s0, s1, two structures called "twin" and "new"; the destination gets
	// the first four but not "new".
	auto source = structures(2);
	source->addAnatomicalStructure(makeStructure("twin", 40));
	source->addAnatomicalStructure(makeStructure("twin", 50));
	source->addAnatomicalStructure(makeStructure("new", 60));
	auto destination = structures(2);
	destination->addAnatomicalStructure(makeStructure("twin", 40));
	destination->addAnatomicalStructure(makeStructure("twin", 50));
	// A position that no transform here produces: if the frozen structure were written at all, the
	// keypoint would leave it. The attribute that freezes it is set on the source, not on the
	// destination.
	destination->anatomicalStructure(0).keypoints().at("a").set(Eigen::Vector3d(-9, -9, -9));
	source->anatomicalStructure(0).attributes().setParam(ASCDeformation::frozenString, true);

	const ScaledIso3 shift = translationBy(Eigen::Vector3d(0, 0, 1));
	ASCDeformation d(shift);
	// A shift of 100 along x sets structures that used their entry clearly apart from those that
	// followed the global shift along z.
	const ScaledIso3 extra = translationBy(Eigen::Vector3d(100, 0, 0));
	d.deformations()["twin"] = AnatomicalStructureDeformation(extra);
	d.deformations()["new"] = AnatomicalStructureDeformation(extra);

	int changes = 0;
	SignalReceiver receiver;
	destination->signalAnatomicalStructuresChanged.connect(&receiver, [&] { ++changes; });
	EXPECT_TRUE(applyDeformation(*source, d, *destination, true, true));
	// Several structures move and one is added, yet listeners of the collection are told a single
	// time.
	EXPECT_EQ(changes, 1);
	EXPECT_EQ(destination->anatomicalStructure(0).keypoints().at("a").value(), Eigen::Vector3d(-9, -9, -9)) << "frozen";
	EXPECT_TRUE(destination->anatomicalStructure(1).keypoints().at("a").value().isApprox(Eigen::Vector3d(11, 2, 4)));
	// The first twin goes from (41, 2, 3) to z = 4 only; had the entry for "twin" been used, x
	// would be 141.
	EXPECT_TRUE(destination->anatomicalStructure(2).keypoints().at("a").value().isApprox(Eigen::Vector3d(41, 2, 4)))
		<< "repeated identifiers follow the global part only";
	// An assertion, because index 4 is read next and exists only if the missing structure was
	// added.
	ASSERT_EQ(destination->numAnatomicalStructures(), 5);
	EXPECT_EQ(destination->anatomicalStructure(4).identifier(), "new");
	// From (61, 2, 3) the entry adds 100 along x and the global part 1 along z.
	EXPECT_TRUE(destination->anatomicalStructure(4).keypoints().at("a").value().isApprox(Eigen::Vector3d(161, 2, 4)))
		<< "a cloned missing structure moves by its entry";

	// Without missing structures nothing is added.
	auto plain = structures(2);
	// Apart from the destination, only the last argument differs from the call above, so it is
	// what controls the adding of missing structures.
	EXPECT_TRUE(applyDeformation(*source, d, *plain, true, false));
	EXPECT_EQ(plain->numAnatomicalStructures(), 2);
}

TEST(ASCDeformationApply, ReportsStructuresThatCouldNotBeMoved)
{
	auto source = structures(2);
	const ASCDeformation d;
	StructureFixtures::BareCollection refusing;
	Log::ScopedCapture capture;
	EXPECT_FALSE(applyDeformation(*source, d, refusing, false, true));
	// Both identifiers are reported in order: the first refusal does not keep the second structure
	// from being tried.
	EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{"Failed to add missing structure with identifier: s0",
														   "Failed to add missing structure with identifier: s1"}));

	auto destination = structures(2);
	// Replacing the mesh of s1 by one with three points leaves it with no point-by-point
	// counterpart in the source, which has to show in the return value.
	destination->anatomicalStructure(1).meshes().set("a", StructureFixtures::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
	EXPECT_FALSE(applyDeformation(*source, d, *destination, false, false)) << "a mesh of another size kept its shape";
}

// A receiver of the first structure's move takes another structure out of the collection: the
// rest must still be paired with their own structures, in place or into another collection.
TEST(ASCDeformationApply, AStructureTakenOutDuringTheMoveIsLeftAsItIs)
{
	const Eigen::Vector3d shift(5, 0, 0);
	ASCDeformation d;
	d.linearPart().translation() = shift;
	// Only s3 has an entry, with a motion of its own along z. If taking out a structure made the
	// pairs slip by one place, s3 would miss this shift or another structure would get it.
	d.deformations()["s3"] = AnatomicalStructureDeformation(translationBy({0, 0, 9}));
	for (const bool inPlace : {false, true})
		for (const int taken : {1, 2, 3})
		{
			// Both collections are made anew for every combination, since each round takes one
			// structure out for good.
			const auto source = structures(4);
			const auto copy = structures(4);
			GenericASC& destination = inPlace ? *source : *copy;
			// Read from a fresh collection, so the reference cannot be altered by the move under
			// test, even in place.
			const Eigen::Vector3d before = keypointOf(structures(4)->anatomicalStructure(3));
			std::unique_ptr<AnatomicalStructure> out;
			AnatomicalStructure* victim = &destination.anatomicalStructure(taken);
			SignalReceiver receiver;
			destination.anatomicalStructure(0).keypoints().signalEntryChanged.connect(&receiver, [&](const std::string&, auto, auto&) {
				// The signal may come again for the same structure; by then the victim has left
				// the collection and must not be taken a second time.
				if (!out)
					out = destination.takeAnatomicalStructure(victim);
			});
			EXPECT_TRUE(applyDeformation(*source, d, destination, false, false)) << inPlace << taken;
			ASSERT_TRUE(out);
			EXPECT_EQ(destination.numAnatomicalStructures(), 3);
			// The structure is kept alive in "out", so it can still be inspected: its keypoint
			// must be where makeStructure put it.
			EXPECT_TRUE(keypointOf(*out).isApprox(keypointOf(structures(4)->anatomicalStructure(taken)))) << "taken out, not moved";
			if (taken != 3)
			{
				// From (31, 2, 3) the expected place is (36, 2, 12). A structure moved twice or by
				// the global part alone would end elsewhere.
				EXPECT_TRUE(keypointOf(*destination.anatomicalStructureByIdentifier("s3")).isApprox(before + shift + Eigen::Vector3d(0, 0, 9)))
					<< "s3 moved by its own entry, once: " << inPlace << taken;
			}
		}
}

// A receiver of the first structure's move deletes another structure and adds one of its own, which
// the allocator is free to place where the deleted one was: the newcomer is not taken for it.
TEST(ASCDeformationApply, AStructureAddedWhereADeletedOneWasIsNotTakenForIt)
{
	const Eigen::Vector3d shift(5, 0, 0);
	const ASCDeformation d(translationBy(shift));
	// The replaced structure is in the source only, in the destination only, or in one collection
	// that serves as both.
	enum Replaced { InSource, InDestination, InPlace };
	for (const Replaced replaced : {InSource, InDestination, InPlace})
	{
		SCOPED_TRACE(replaced);
		const auto source = structures(3);
		const auto copy = structures(3);
		GenericASC& destination = replaced == InPlace ? *source : *copy;
		GenericASC& changed = replaced == InDestination ? *copy : *source;
		// The newcomer is made at an offset of 100, far from the other structures, and must still
		// be there after the move.
		const Eigen::Vector3d asMade = keypointOf(*makeStructure("x", 100.0));
		bool reused = false;
		SignalReceiver receiver;
		destination.anatomicalStructure(0).keypoints().signalEntryChanged.connect(&receiver, [&](const std::string&, auto, auto&) {
			AnatomicalStructure* victim = changed.anatomicalStructureByIdentifier("s1");
			// After the first replacement there is no s1 left, so later signals do nothing.
			if (!victim)
				return;
			// The address is noted as a number before the deletion, because the pointer itself may
			// not be used afterwards.
			const auto address = reinterpret_cast<std::uintptr_t>(victim);
			changed.takeAnatomicalStructure(victim).reset();
			// Made until one lands where the deleted one was, as it mostly does at once.
			std::vector<std::unique_ptr<GenericAnatomicalStructure>> made;
			// Earlier attempts stay alive in the list, so the allocator has to offer a different
			// place each time. After 64 tries the last one is added even if its address is new;
			// the checks hold either way and the messages say which case occurred.
			for (int i = 0; i < 64 && !reused; ++i)
			{
				made.push_back(makeStructure("x", 100.0));
				reused = reinterpret_cast<std::uintptr_t>(made.back().get()) == address;
			}
			changed.addAnatomicalStructure(std::move(made.back()));
		});
		EXPECT_TRUE(applyDeformation(*source, d, destination, false, false));
		// Checked first because the next line dereferences it; it also proves that the receiver
		// did run.
		ASSERT_NE(changed.anatomicalStructureByIdentifier("x"), nullptr);
		EXPECT_TRUE(keypointOf(*changed.anatomicalStructureByIdentifier("x")).isApprox(asMade))
			<< "the newcomer is left as it was made (its address reused: " << reused << ")";
		if (replaced == InSource)
		{
			// Here the destination still owns its s1, but the source structure it was paired with
			// is gone, so it must not be moved by the newcomer's data either.
			EXPECT_TRUE(keypointOf(*copy->anatomicalStructureByIdentifier("s1")).isApprox(keypointOf(structures(3)->anatomicalStructure(1))))
				<< "the counterpart of the deleted structure is left as it was (reused: " << reused << ")";
		}
		// The structure after the replaced one must still be reached and moved, which shows that
		// the move did not simply stop.
		EXPECT_TRUE(keypointOf(*destination.anatomicalStructureByIdentifier("s2"))
						.isApprox(keypointOf(structures(3)->anatomicalStructure(2)) + shift));
	}
}

// A receiver of a missing structure's clone arriving in the destination deletes the source
// structure (the clone stays as it was made) or either collection (the move ends).
TEST(ASCDeformationApply, DeletionsOnACloneArrivingEndItsMove)
{
	ASCDeformation d;
	d.linearPart().translation() = Eigen::Vector3d(5, 0, 0);
	// The three things the receiver may delete while the move is still working with the clone that
	// has just arrived.
	enum Gone { Structure, Source, Destination };
	for (const Gone gone : {Structure, Source, Destination})
	{
		SCOPED_TRACE(gone);
		auto source = structures(2);
		const Eigen::Vector3d before = keypointOf(source->anatomicalStructure(0));
		auto destination = std::make_unique<GenericASC>();
		SignalReceiver receiver;
		destination->signalAnatomicalStructureAdded.connect(&receiver, [&, gone = gone](AnatomicalStructure* added) {
			// Only the first clone triggers a deletion; the arrival of s1 goes by untouched.
			if (added->identifier() != "s0")
				return;
			// The returned owner is not kept, so the source structure is destroyed right here.
			if (gone == Structure)
				source->takeAnatomicalStructure(&source->anatomicalStructure(0));
			else if (gone == Source)
				source.reset();
			else
				destination.reset();
		});
		Log::ScopedCapture capture;
		const AnatomicalStructureCollection& from = *source;
		// The destination starts out empty, so both structures have to be added as clones. The
		// result is false in all three cases, even when the rest of the move could go on.
		EXPECT_FALSE(applyDeformation(from, d, *destination, true, true));
		if (gone != Structure)
		{
			// With one of the collections gone, the log is all there is to look at, and it must
			// hold this line and no other error.
			EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to apply deformation: the collection was deleted while it moved"});
			continue;
		}
		// Only s0 was taken from the source, while the destination holds clones of both
		// structures.
		EXPECT_EQ(source->numAnatomicalStructures(), 1);
		ASSERT_EQ(destination->numAnatomicalStructures(), 2);
		EXPECT_TRUE(keypointOf(*destination->anatomicalStructureByIdentifier("s0")).isApprox(before)) << "the clone as made";
		// Losing the first source structure must not cost the second one its move.
		EXPECT_TRUE(keypointOf(*destination->anatomicalStructureByIdentifier("s1"))
						.isApprox(keypointOf(structures(2)->anatomicalStructure(1)) + Eigen::Vector3d(5, 0, 0)));
	}
}

// A receiver of a clone's arrival adds a structure of its own to the destination, or swaps the
// clone for one: the move goes on with the clone, and leaves the receiver's structure as it was.
TEST(ASCDeformationApply, AStructureAddedOnACloneArrivingIsNotTakenForTheClone)
{
	ASCDeformation d;
	d.linearPart().translation() = Eigen::Vector3d(5, 0, 0);
	for (const bool swapped : {false, true})
	{
		SCOPED_TRACE(swapped);
		const auto source = structures(2);
		const Eigen::Vector3d before = keypointOf(source->anatomicalStructure(0));
		auto destination = std::make_unique<GenericASC>();
		SignalReceiver receiver;
		destination->signalAnatomicalStructureAdded.connect(&receiver, [&](AnatomicalStructure* added) {
			// This also keeps the receiver from answering the arrival of its own companion, which
			// it adds a few lines below.
			if (added->identifier() != "s0")
				return;
			// Destroying the clone before the companion is made lets the new structure possibly
			// land at the same address, so an address alone cannot tell the two apart.
			if (swapped)
				destination->takeAnatomicalStructure(added).reset();
			destination->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("companion"));
		});
		Log::ScopedCapture capture;
		// The result is kept for later because what is expected of it depends on whether the clone
		// was swapped out.
		const bool moved = applyDeformation(*source, d, *destination, true, true);
		const AnatomicalStructure* companion = destination->anatomicalStructureByIdentifier("companion");
		ASSERT_NE(companion, nullptr);
		// The companion was made without keypoints, so finding any would mean it had been treated
		// as the clone of s0.
		EXPECT_TRUE(companion->keypoints().empty()) << "the receiver's structure is not the clone";
		EXPECT_EQ(companion->identifier(), "companion");
		EXPECT_TRUE(keypointOf(*destination->anatomicalStructureByIdentifier("s1"))
						.isApprox(keypointOf(structures(2)->anatomicalStructure(1)) + Eigen::Vector3d(5, 0, 0)));
		if (swapped)
		{
			// The clone is gone: nothing of s0 can be moved.
			EXPECT_FALSE(moved);
			// The clone must not be added a second time after the receiver removed it; the loss is
			// reported as a failure to add.
			EXPECT_EQ(destination->anatomicalStructureByIdentifier("s0"), nullptr);
			EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to add missing structure with identifier: s0"});
			continue;
		}
		EXPECT_TRUE(moved);
		// In the other case the companion is merely an extra structure, and the clone gets its
		// shift as usual.
		EXPECT_TRUE(keypointOf(*destination->anatomicalStructureByIdentifier("s0")).isApprox(before + Eigen::Vector3d(5, 0, 0)));
	}
}

// A receiver of the first structure's move deletes the collection being moved, in place or the
// one moved into.
TEST(ASCDeformationApply, ACollectionDeletedDuringTheMoveEndsIt)
{
	ASCDeformation d;
	d.linearPart().translation() = Eigen::Vector3d(5, 0, 0);
	for (const bool inPlace : {false, true})
	{
		const auto source = structures(3);
		// This collection is the destination in both rounds and also the source in the second, so
		// deleting it removes either one side of the move or both.
		std::unique_ptr<GenericASC> owned = structures(3);
		SignalReceiver receiver;
		// The collection is destroyed from within a signal of one of its own structures, while the
		// call that caused the signal is still on the stack.
		owned->anatomicalStructure(0).keypoints().signalEntryChanged.connect(&receiver,
																			[&](const std::string&, auto, auto&) { owned.reset(); });
		Log::ScopedCapture capture;
		EXPECT_FALSE(applyDeformation(inPlace ? *owned : *source, d, *owned, false, false)) << inPlace;
		// Confirms that the receiver really ran; otherwise the failure above could have another
		// cause.
		EXPECT_FALSE(owned);
		const auto errors = capture.texts(Log::Error);
		// The line is searched for instead of comparing the whole log, so other errors logged
		// along the way do not fail the test.
		EXPECT_NE(std::find(errors.begin(), errors.end(), "Failed to apply deformation: the collection was deleted while it moved"),
				  errors.end())
			<< inPlace;
	}
}

// A receiver of the first structure's move deletes the source collection: the destination, which
// survives, hears of its structures again.
TEST(ASCDeformationApply, ASourceDeletedDuringTheMoveLeavesTheDestinationHeard)
{
	ASCDeformation d;
	d.linearPart().translation() = Eigen::Vector3d(5, 0, 0);
	auto source = structures(3);
	const auto destination = structures(3);
	SignalReceiver receiver;
	// The signal comes from the destination, which lives on, but the receiver deletes the source
	// that the remaining structures would be read from.
	destination->anatomicalStructure(0).keypoints().signalEntryChanged.connect(&receiver,
																			 [&](const std::string&, auto, auto&) { source.reset(); });
	int heard = 0;
	// Counts the notices of the surviving collection; the one expected by the end of the call
	// stands for the structure that had already moved.
	destination->signalAnatomicalStructuresChanged.connect(&receiver, [&] { ++heard; });
	Log::ScopedCapture capture;
	EXPECT_FALSE(applyDeformation(*source, d, *destination, false, false));
	const auto errors = capture.texts(Log::Error);
	EXPECT_NE(std::find(errors.begin(), errors.end(), "Failed to apply deformation: the collection was deleted while it moved"), errors.end());
	EXPECT_FALSE(destination->signalAnatomicalStructuresChanged.isBlocked());
	EXPECT_EQ(heard, 1) << "its first structure moved";
	// Emitting by hand shows that the receiver is actually reached again, which the blocked flag
	// alone would not prove.
	destination->signalAnatomicalStructuresChanged.emitSignal();
	EXPECT_EQ(heard, 2);
}

TEST(ASCDeformationApply, MovesTheCollectionsOwnContentByTheGlobalPart)
{
	auto collection = structures(1);
	StructureFixtures::setKeypoint(*collection, "own", {1, 1, 1});
	const ScaledIso3 shift = translationBy(Eigen::Vector3d(0, 2, 0));
	ASCDeformation d(shift);
	const ScaledIso3 extra = translationBy(Eigen::Vector3d(5, 0, 0));
	d.deformations()["s0"] = AnatomicalStructureDeformation(extra);
	// The same object is source and destination, so results are written over the positions they
	// are computed from.
	EXPECT_TRUE(applyDeformation(*collection, d, *collection, false, false));
	// The collection's own keypoint gets only the global shift of 2 along y; the entry of s0 must
	// not reach it.
	EXPECT_EQ(collection->keypoints().at("own").value(), Eigen::Vector3d(1, 3, 1));
	// From (1, 2, 3) the entry adds 5 along x and the global part 2 along y.
	EXPECT_EQ(collection->anatomicalStructure(0).keypoints().at("a").value(), Eigen::Vector3d(6, 4, 3));
}

TEST(ASCDeformation, MovingTheScaleToTheChildrenKeepsWhatFollowsTheGlobalPartAlone)
{
	// Twins pair by position and the collection's own content is a structure of its own: both
	// follow the global part alone, whatever entries the deformation holds.
	const auto withTwins = [] {
		auto c = structures(1);
		c->addAnatomicalStructure(makeStructure("twin", 40));
		c->addAnatomicalStructure(makeStructure("twin", 50));
		return c;
	};
	const auto withOwnContent = [] {
		auto c = structures(2);
		StructureFixtures::setKeypoint(*c, "own", {1, 1, 1});
		return c;
	};
	// The plus signs turn the two lambdas into plain function pointers, so that both pairs have
	// the same type and can share one list.
	for (const auto& [make, why] : {std::pair{+withTwins, "structures of a repeated identifier"}, std::pair{+withOwnContent, "content of its own"}})
	{
		const auto collection = make();
		ASCDeformation d(similarityTransform({1, 2, 3}, 0.5, {0, 0, 1}, {1, 0, 0}, 2.0));
		d.deformations()["s0"] = AnatomicalStructureDeformation(translationBy(Eigen::Vector3d(5, 0, 0)));
		// The untouched deformation is kept as the reference for what the changed one must still
		// do.
		ASCDeformation unit = d;
		Log::ScopedCapture capture;
		unit.moveScaleToChildren(collection.get());
		// Moving the scale would be wrong for whatever has no entry to receive it, so the call is
		// expected to keep it in the global part and say why.
		EXPECT_EQ(capture.texts(Log::Warning), std::vector<std::string>{std::string("Keeping the scale in the global part: the collection holds ") + why});

		// Each deformation gets its own clone to write to, while the collection itself remains the
		// common source.
		auto expected = collection->cloneCollection();
		auto moved = collection->cloneCollection();
		ASSERT_TRUE(applyDeformation(*collection, d, *expected, false, false));
		ASSERT_TRUE(applyDeformation(*collection, unit, *moved, false, false));
		if (collection->keypoints().contains("own"))
		{
			EXPECT_LT((moved->keypoints().at("own").value() - expected->keypoints().at("own").value()).norm(), 1e-9);
		}
		// The comparison goes by index, because the twins share an identifier and a lookup by name
		// could not tell them apart.
		for (int i = 0; i < collection->numAnatomicalStructures(); ++i)
			EXPECT_LT((keypointOf(moved->anatomicalStructure(i)) - keypointOf(expected->anatomicalStructure(i))).norm(), 1e-9)
				<< why << ": " << i;
	}
}

// A structure whose transform cannot be applied refuses the whole move before anything moved,
// not after the structures before it and the collection's own content.
TEST(ASCDeformationApply, AStructureThatCannotMoveLeavesTheWholeCollectionAsItWas)
{
	ScaledIso3 flat(Eigen::Vector3d::Zero());
	// A scale of zero flattens everything to a point and therefore has no inverse.
	flat.scale() = 0.0;
	ScaledIso3 notFinite = translationBy(Eigen::Vector3d(std::nan(""), 0, 0));
	// s1 lies far away: scaled further, its matrix would not be finite.
	ScaledIso3 huge(Eigen::Vector3d::Zero());
	// Together with the offset of 1e300 set below this gives 1e310, beyond the largest double of
	// about 1.8e308, although the transform itself is finite and can be inverted.
	huge.scale() = 1e10;
	const std::vector<std::pair<ScaledIso3, std::string>> cases = {
		{flat, "Failed to apply deformation to s1: the linear part cannot be inverted; nothing was moved"},
		{notFinite, "Failed to apply deformation to s1: the linear part is not finite; nothing was moved"},
		{huge, "Failed to apply deformation to s1: the structure's matrix cannot be moved; nothing was moved"}};
	for (const auto& [broken, message] : cases)
	{
		auto collection = structures(2);
		Eigen::Matrix4d far = Eigen::Matrix4d::Identity();
		far(0, 3) = 1e300;
		// All three cases use the distant matrix, but only the last one fails because of it.
		collection->anatomicalStructure(1).setMatrixToWorld(far, false);
		StructureFixtures::setKeypoint(*collection, "own", {1, 1, 1});
		ASCDeformation d(translationBy(Eigen::Vector3d(0, 2, 0)));
		d.deformations()["s1"] = AnatomicalStructureDeformation(broken);
		// In this collection s0 comes before the faulty s1, and its transform is valid, so it
		// would have moved already if the check were made structure by structure during the move.
		const Eigen::Vector3d first = keypointOf(collection->anatomicalStructure(0));
		Log::ScopedCapture capture;
		EXPECT_FALSE(applyDeformation(*collection, d, *collection, false, false));
		EXPECT_EQ(keypointOf(collection->anatomicalStructure(0)), first);
		// The collection's own content must stay too, even though the global shift of 2 along y
		// could be applied to it.
		EXPECT_EQ(collection->keypoints().at("own").value(), Eigen::Vector3d(1, 1, 1));
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{message});
		// An exact comparison is right here: a matrix that was never written has no rounding to
		// allow for.
		EXPECT_EQ(collection->anatomicalStructure(1).matrixToWorld(), far);
	}
}
