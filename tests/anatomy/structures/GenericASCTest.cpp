/*
 * Checks a collection that owns anatomical structures and carries them along when its own matrix
 * changes. The tests rest on one rule: a structure's world matrix is the collection matrix times a
 * relative matrix, and that relative matrix must survive additions, direct moves, singular or
 * non-finite matrices and edits made in the middle of a move. Many tests connect a signal receiver
 * first and then call the collection, so that the receiver takes, adds, moves or deletes objects
 * while the call is still running. Expected errors are read through a scoped log capture, which
 * has to be opened before the call that reports them. The remaining tests cover naming, conversion
 * on adding, copying, deletion order and creation from stored properties.
 */
#include "StructureFixtures.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/structures/AnatomicalStructureRegistry.h"
#include "anatomy/structures/CreateAnatomicalStructureFromProperties.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "host/core/ParameterBase.h"
#include "host/lib/data/DataComponentList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;

namespace
{
// Counts by reference for as long as the connection lives, so the counter must outlive every later
// identifier change. The return value is the count at connection time, before anything has been
// signalled.
int countIdentifierSignals(GenericAnatomicalStructure& structure, int& counter)
{
	structure.parameter("identifier")->signalValueChanged.connect([&counter] { ++counter; });
	return counter;
}

/// A collection at the identity holding one structure "s" at a similarity `a`.
struct OnePlacedStructure
{
	// Members are initialised in declaration order before this body runs, so the collection and
	// `a` are ready here. The collection stands at the identity, which makes the relative matrix
	// of "s" equal to `a`.
	OnePlacedStructure()
	{
		auto structure = std::make_unique<GenericAnatomicalStructure>("s");
		structure->setMatrixToWorld(a, true);
		// Taken before the move below empties the pointer. The collection owns the structure from
		// then on, so this pointer is valid only while the collection holds it.
		held = structure.get();
		collection.addAnatomicalStructure(std::move(structure));
	}
	GenericASC collection;
	const Eigen::Matrix4d a = similarity(0.3, {0, 0, 1}, {1, 2, 3});
	AnatomicalStructure* held = nullptr;
};

// Turns the exception into its text so that a test can compare it. Exceptions of other types pass
// through and fail the calling test.
std::string outOfRangeText(const GenericASC& collection, int index)
{
	try
	{
		collection.anatomicalStructure(index);
	}
	catch (const std::out_of_range& error)
	{
		return error.what();
	}
	return "no exception";
}

int displayOptionsCount(const Data& data)
{
	int count = 0;
	// Compares exact dynamic types, so a component of a class derived from the display options
	// would not be counted.
	for (DataComponentBase* component : data.components().all())
		if (typeid(*component) == typeid(ASCDisplayOptions))
			++count;
	return count;
}
}

TEST(GenericAnatomicalStructure, IdentifierAndDescription)
{
	EXPECT_EQ(GenericAnatomicalStructure().identifier(), "");
	GenericAnatomicalStructure structure("Kestrion.Heart.LeftVentricle.Myocardium");
	EXPECT_EQ(structure.identifier(), "Kestrion.Heart.LeftVentricle.Myocardium");
	// The description leaves out the leading "Kestrion" and splits the camel-case parts into
	// words: "LeftVentricle" becomes "Left ventricle".
	EXPECT_EQ(structure.describe(), "Heart -> Left ventricle -> Myocardium");
	EXPECT_EQ(structure.serializationID(), "kestrion.GenericAnatomicalStructure");

	int signals = 0;
	countIdentifierSignals(structure, signals);
	// Setting the value it already has must stay silent; only the real change two lines further on
	// raises the count to 1.
	structure.setIdentifier("Kestrion.Heart.LeftVentricle.Myocardium");
	EXPECT_EQ(signals, 0);
	structure.setIdentifier("Kestrion.Liver");
	EXPECT_EQ(signals, 1);
}

TEST(GenericASC, NewCollection)
{
	GenericASC collection;
	EXPECT_TRUE(collection.empty());
	EXPECT_EQ(collection.name(), "Anatomical Structures");
	EXPECT_EQ(collection.describe(), "AnatomicalStructureCollection");
	EXPECT_EQ(collection.identifier(), "GenericASC");
	EXPECT_EQ(collection.serializationID(), "kestrion.GenericASC");
	// A new collection brings its own display options, which is why the clone test later checks
	// that copying does not leave two of them.
	EXPECT_EQ(displayOptionsCount(collection), 1);
	EXPECT_FALSE(collection.is2D());
	EXPECT_TRUE(GenericASC(true).is2D());
}

TEST(GenericASC, DescriptionNamesTheFocusedStructure)
{
	auto collection = makeThreeStructureCollection();
	collection->setFocus(1);
	EXPECT_EQ(collection->describe(), "AnatomicalStructureCollection with focus Spine -> L2");
	// Both bases offer a description; the call through the data base must reach the same override
	// as the direct call.
	EXPECT_EQ(static_cast<const Data&>(*collection).describe(), collection->describe());
	// Three structures have the indices 0 to 2, so 3 names none of them and the description falls
	// back to the one without a focus.
	collection->setFocus(3);
	EXPECT_EQ(collection->describe(), "AnatomicalStructureCollection");
}

TEST(GenericASC, IndexOutOfRangeText)
{
	GenericASC collection;
	collection.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("a"));
	collection.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("b"));
	// With two structures, 2 is the first index past the end and 1 the last valid one, so the
	// three checks cover both ends of the range.
	EXPECT_EQ(outOfRangeText(collection, 2), "Index2is out of range");
	EXPECT_EQ(outOfRangeText(collection, -1), "Index-1is out of range");
	EXPECT_EQ(outOfRangeText(collection, 1), "no exception");
}

TEST(GenericASC, AddingRenamesGenericStructuresOnly)
{
	GenericASC collection;
	auto generic = std::make_unique<GenericAnatomicalStructure>("Kestrion.Heart");
	int signals = 0;
	countIdentifierSignals(*generic, signals);
	// The same object is renamed and kept, not replaced: the counter connected before the move
	// still sees the one change from Heart to Liver.
	collection.addAnatomicalStructure("Kestrion.Liver", std::move(generic));
	EXPECT_EQ(collection.anatomicalStructure(0).identifier(), "Kestrion.Liver");
	EXPECT_EQ(signals, 1);

	// The given name applies only to the generic type. Another type keeps both its own identifier
	// and its class, unlike with the single-argument overload, which converts it.
	collection.addAnatomicalStructure("Kestrion.Liver", std::make_unique<PlainStructure>(false, "own"));
	EXPECT_EQ(collection.anatomicalStructure(1).identifier(), "own");
	EXPECT_NE(dynamic_cast<PlainStructure*>(&collection.anatomicalStructure(1)), nullptr);
}

// The structure is filled with one item of several kinds before it is added, so that a kind
// forgotten by the conversion shows up as a missing entry.
TEST(GenericASC, SingleArgumentAddConvertsOtherTypes)
{
	GenericASC collection;
	collection.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("first"));
	auto plain = std::make_unique<PlainStructure>(false, "Kestrion.Spine.T1");
	const Eigen::Matrix4d m = similarity(0.5, {0, 0, 1}, {1, 2, 3});
	plain->setMatrixToWorld(m, false);
	setKeypoint(*plain, "a", {4, 5, 6});
	// The raw address is kept so that the test can tell a moved mesh from an equal copy once the
	// original structure is gone.
	Mesh* mesh = plain->meshes().set("m", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}))->value().get();
	plain->attributes().setParam("hidden", true);
	int oldDeleted = 0;
	plain->signalDeleted.connect([&] { ++oldDeleted; });

	EXPECT_TRUE(collection.addAnatomicalStructure(std::move(plain)));
	ASSERT_EQ(collection.numAnatomicalStructures(), 2);
	auto* converted = dynamic_cast<GenericAnatomicalStructure*>(&collection.anatomicalStructure(1));
	ASSERT_NE(converted, nullptr);
	EXPECT_EQ(converted->identifier(), "Kestrion.Spine.T1");
	EXPECT_TRUE(converted->matrixToWorld().isApprox(m));
	EXPECT_TRUE(converted->keypoints().at("a").value().isApprox(Eigen::Vector3d(4, 5, 6)));
	EXPECT_EQ(converted->meshes().at("m").value().get(), mesh) << "objects move, they are not copied";
	EXPECT_EQ(converted->attributes().optionalParam<bool>("hidden"), true);
	// The emptied original is destroyed within the call, and exactly once; pointers to it must not
	// be used after adding.
	EXPECT_EQ(oldDeleted, 1);
}

// A nested collection converted to a generic structure lost every structure it held, also when
// a merge copied it over.
TEST(GenericASC, SingleArgumentAddKeepsANestedCollectionWhole)
{
	const auto makeNested = [] {
		auto nested = std::make_unique<GenericASC>();
		nested->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("Kestrion.Heart"));
		setKeypoint(*nested, "centre", {1, 2, 3});
		return nested;
	};
	// An ASSERT returns only from this lambda, so a failure for "added" still lets the merge part
	// run. The name tells the two apart in the output.
	const auto expectWhole = [](const AnatomicalStructure& held, const std::string& name) {
		const auto* nested = dynamic_cast<const GenericASC*>(&held);
		ASSERT_NE(nested, nullptr) << name;
		ASSERT_EQ(nested->numAnatomicalStructures(), 1) << name;
		EXPECT_EQ(nested->anatomicalStructure(0).identifier(), "Kestrion.Heart") << name;
		EXPECT_TRUE(nested->keypoints().contains("centre")) << name;
	};

	GenericASC added;
	EXPECT_TRUE(added.addAnatomicalStructure(makeNested()));
	ASSERT_EQ(added.numAnatomicalStructures(), 1);
	expectWhole(added.anatomicalStructure(0), "added");

	// Merging copies from `added`, which keeps its own nested collection, so this follows the
	// copying path where the first half follows the moving one.
	GenericASC merged;
	EXPECT_TRUE(merged.merge(added, false));
	ASSERT_EQ(merged.numAnatomicalStructures(), 1);
	expectWhole(merged.anatomicalStructure(0), "merged");
}

TEST(GenericASC, NullStructuresAreRefused)
{
	GenericASC collection;
	int added = 0;
	collection.signalAnatomicalStructureAdded.connect([&](AnatomicalStructure*) { ++added; });
	Log::ScopedCapture capture;
	// Both overloads refuse null, but only this one reports it through a return value; the named
	// one is judged by the unchanged count and the log.
	EXPECT_FALSE(collection.addAnatomicalStructure(nullptr));
	collection.addAnatomicalStructure("x", nullptr);
	EXPECT_EQ(collection.numAnatomicalStructures(), 0);
	EXPECT_EQ(added, 0);
	// Read before the last call of the test, so the two records belong to the two refused
	// additions alone, one for each.
	const auto records = capture.records();
	ASSERT_EQ(records.size(), 2u);
	for (const auto& record : records)
	{
		EXPECT_EQ(record.level, Log::Error);
		EXPECT_EQ(record.category, "AnatomyPlugin.GenericASC");
		EXPECT_EQ(record.text, "Failed to add anatomical structure: null pointer");
	}
	EXPECT_EQ(collection.takeAnatomicalStructure(nullptr), nullptr);
}

// A receiver of the rename, or of the converted structure's content moving over, that deleted the
// collection had the structure appended to the freed list (invalid reads under valgrind).
TEST(GenericASC, AnAdditionEndsWhereAReceiverDeletesTheCollection)
{
	// Declared ahead of the cases because their lambdas hold it by reference: each case acts on
	// whichever collection the loop has just put in it.
	std::unique_ptr<GenericASC> collection;
	int structureDeleted = 0;
	// Connects the deletion counter to the structure and hands ownership back, so the test can
	// prove that the structure is neither leaked nor deleted twice.
	const auto watched = [&](std::unique_ptr<AnatomicalStructure> structure) {
		structure->signalDeleted.connect([&] { ++structureDeleted; });
		return structure;
	};
	const std::vector<std::pair<std::string, std::function<bool()>>> cases = {
		{"rename",
			[&] {
				auto structure = watched(std::make_unique<GenericAnatomicalStructure>("a"));
				// The rename from "a" to "b" fires this signal before the structure has been
				// appended, so the collection disappears in the middle of the addition.
				structure->signalParametersChanged.connect([&] { collection.reset(); });
				collection->addAnatomicalStructure("b", std::move(structure));
				// The result of the named overload is not used here, so this constant only
				// satisfies the check shared with the conversion case.
				return false;
			}},
		{"conversion",
			[&] {
				auto plain = watched(std::make_unique<PlainStructure>(false, "Kestrion.Spine.T1"));
				setKeypoint(*plain, "a", {4, 5, 6});
				// Moving the keypoint out of the original removes it there, which fires this while
				// the conversion is under way. The keypoint set above is needed for that: without
				// content nothing would be removed and the collection would survive.
				plain->keypoints().signalEntryRemoved.connect([&](const std::string&, const Eigen::Vector3d&) { collection.reset(); });
				return collection->addAnatomicalStructure(std::move(plain));
			}},
	};
	for (const auto& [name, add] : cases)
	{
		collection = makeThreeStructureCollection();
		structureDeleted = 0;
		EXPECT_FALSE(add()) << name;
		EXPECT_FALSE(collection) << name;
		EXPECT_EQ(structureDeleted, 1) << name << ": the structure goes with the call";
	}
}

TEST(GenericASC, StructuresMoveWithTheCollectionOrStay)
{
	GenericASC collection;
	const Eigen::Matrix4d p = similarity(0.3, {1, 0, 0}, {0, 1, 2});
	collection.setMatrix(p, true);
	auto structure = std::make_unique<GenericAnatomicalStructure>("s");
	const Eigen::Matrix4d a = similarity(-0.8, {0, 1, 1}, {3, 0, -1});
	structure->setMatrixToWorld(a, true);
	AnatomicalStructure* held = structure.get();
	collection.addAnatomicalStructure(std::move(structure));
	// The collection already stands at `p`, so the relative matrix is the inverse of `p` times the
	// world matrix. Multiplying `p` back in front gives `a`, which means that adding does not move
	// the structure.
	EXPECT_TRUE(collection.relativeMatrix(held).isApprox(p.inverse() * a));

	const Eigen::Matrix4d m = similarity(1.1, {0, 0, 1}, {10, 0, 0}, 2.0);
	collection.setMatrix(m, true);
	// The relative matrix stays the same and only the factor in front changes from `p` to `m`.
	EXPECT_TRUE(held->matrixToWorld().isApprox(m * p.inverse() * a));
	EXPECT_TRUE(static_cast<Data&>(collection).matrix().isApprox(m));

	// With false the structures stay in the world and the relative matrices have to change
	// instead: the new one is the inverse of `p` times the unchanged world matrix, as the last
	// check spells out.
	collection.setMatrix(p, false);
	EXPECT_TRUE(held->matrixToWorld().isApprox(m * p.inverse() * a));
	EXPECT_TRUE(collection.relativeMatrix(held).isApprox(p.inverse() * m * p.inverse() * a));
}

// Both bases have matrix setters and getters. Each one is used in turn, because a setter that
// bypassed the collection would leave the structures behind or let the two bases report different
// matrices.
TEST(GenericASC, DataAndStructureSettersMoveTheStructures)
{
	GenericASC collection;
	collection.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("s"));
	// Members present in both bases are called on the collection directly, without casts.
	const Eigen::Matrix4d m = similarity(0.2, {0, 0, 1}, {1, 1, 1});
	// Without a second argument the structures move along; the setter of the data base further
	// down behaves the same way.
	collection.setMatrixToWorld(m);
	EXPECT_TRUE(collection.anatomicalStructure(0).matrixToWorld().isApprox(m));
	EXPECT_TRUE(collection.matrixToWorld().isApprox(m));
	const Eigen::Matrix4d n = similarity(0.9, {0, 1, 0}, {0, 0, 5});
	collection.setMatrixToWorld(n, true);
	EXPECT_TRUE(collection.anatomicalStructure(0).matrixToWorld().isApprox(n));
	EXPECT_TRUE(collection.matrix().isApprox(n));
	EXPECT_TRUE(static_cast<AnatomicalStructure&>(collection).matrixToWorld().isApprox(n));
	EXPECT_TRUE(static_cast<Data&>(collection).matrixToWorld().isApprox(n));
	EXPECT_TRUE(collection.matrixFromWorld().isApprox(n.inverse()));
	static_cast<Data&>(collection).setMatrix(m);
	EXPECT_TRUE(collection.anatomicalStructure(0).matrixToWorld().isApprox(m));
	EXPECT_TRUE(static_cast<AnatomicalStructure&>(collection).matrixToWorld().isApprox(m));
	EXPECT_EQ(collection.describe(), static_cast<Data&>(collection).describe());
	// The structure has a place but no content, so there is nothing to bound, whether all content
	// is asked for or keypoints alone.
	EXPECT_TRUE(collection.bounds().isEmpty());
	EXPECT_TRUE(collection.bounds(Eigen::Matrix4d::Identity(), {AnatomyPlugin::ContentType::Keypoints}).isEmpty());
}

TEST(GenericASC, SetMatrixAnnouncesOnceAfterTheStructures)
{
	auto collection = makeThreeStructureCollection();
	std::vector<std::string> events;
	for (AnatomicalStructure* structure : collection->anatomicalStructures())
		structure->signalMatrixChanged.connect([&events] { events.push_back("structure"); });
	collection->signalMatrixChanged.connect([&] { events.push_back("matrix"); });
	collection->signalTransformationChanged.connect([&](const Data* d) {
		EXPECT_EQ(d, static_cast<const Data*>(collection.get()));
		events.push_back("transformation");
	});
	// The collection and its structures already stand at the identity, yet the move is still
	// announced. The structures come first, so a receiver of the collection's signals finds them
	// already placed.
	collection->setMatrix(Eigen::Matrix4d::Identity(), true);
	EXPECT_EQ(events, (std::vector<std::string>{"structure", "structure", "structure", "matrix", "transformation"}));
	events.clear();
	// Structures left in place send nothing; the collection's own two signals keep their order.
	collection->setMatrix(similarity(0.1, {0, 0, 1}, {0, 0, 0}), false);
	EXPECT_EQ(events, (std::vector<std::string>{"matrix", "transformation"}));
}

TEST(GenericASC, StructuresTakenOrAddedWhileTheCollectionMoves)
{
	// A receiver of a structure's matrix signal may edit the collection during the move: a taken
	// structure is not touched any more, an added one is already placed against the new matrix.
	const Eigen::Matrix4d m = similarity(0.3, {0, 0, 1}, {5, 0, 0});
	for (const bool add : {false, true})
	{
		auto collection = makeThreeStructureCollection();
		AnatomicalStructure* first = &collection->anatomicalStructure(0);
		AnatomicalStructure* middle = &collection->anatomicalStructure(1);
		AnatomicalStructure* last = &collection->anatomicalStructure(2);
		std::unique_ptr<AnatomicalStructure> taken;
		first->signalMatrixChanged.connect([&] {
			// Taking the middle structure here removes it after the pass has begun but before its
			// turn, and its untouched identity matrix shows that the pass skipped it.
			if (!taken)
				taken = collection->takeAnatomicalStructure(middle);
			// Forty additions are enough to make a vector-backed list reallocate, so a pass that
			// held on to its entries across a signal would read freed memory.
			for (int i = 0; add && i < 40; ++i)
				collection->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("added"));
		});
		collection->setMatrix(m, true);
		ASSERT_TRUE(taken) << add;
		EXPECT_EQ(taken->matrixToWorld(), Eigen::Matrix4d::Identity()) << add;
		EXPECT_TRUE(first->matrixToWorld().isApprox(m)) << add;
		EXPECT_TRUE(last->matrixToWorld().isApprox(m)) << add;
		// Of the three structures one was taken, which leaves 2, and 40 additions make 42.
		EXPECT_EQ(collection->numAnatomicalStructures(), add ? 42 : 2);
		// The first and last originals now hold the indices 0 and 1, so everything from 2 on was
		// added during the move. Without additions the loop has no rounds.
		for (int i = 2; i < collection->numAnatomicalStructures(); ++i)
			EXPECT_EQ(collection->anatomicalStructure(i).matrixToWorld(), Eigen::Matrix4d::Identity());
	}

	// One that takes out and deletes the very structure being moved: the pass reads nothing of it.
	auto collection = makeThreeStructureCollection();
	AnatomicalStructure* first = &collection->anatomicalStructure(0);
	// The receiver destroys the object whose signal is calling it, so neither the emission nor the
	// pass may touch the structure afterwards.
	first->signalMatrixChanged.connect([&] { collection->takeAnatomicalStructure(first).reset(); });
	collection->setMatrix(m, true);
	ASSERT_EQ(collection->numAnatomicalStructures(), 2);
	// The removal shifted the others down by one: index 1 is the structure that used to be third,
	// and it still had to be moved.
	EXPECT_TRUE(collection->anatomicalStructure(1).matrixToWorld().isApprox(m));
}

// A receiver of a structure's matrix signal that moves the collection again: the later structures
// were then placed by the earlier, outer matrix although the collection stood at the newer one.
TEST(GenericASC, AMoveMadeByAReceiverDuringAMoveIsTheOneThatHolds)
{
	const Eigen::Matrix4d outer = similarity(0.3, {0, 0, 1}, {5, 0, 0});
	const Eigen::Matrix4d inner = similarity(-0.8, {1, 0, 0}, {0, 7, 0});
	for (const bool innerMovesStructures : {true, false})
	{
		auto collection = makeThreeStructureCollection();
		std::vector<AnatomicalStructure*> structures = collection->anatomicalStructures();
		bool once = true;
		structures[0]->signalMatrixChanged.connect([&] {
			// The inner move can fire this same signal again. The flag lets the receiver act once
			// and so stops an endless recursion.
			if (std::exchange(once, false))
				collection->setMatrix(inner, innerMovesStructures);
		});
		collection->setMatrix(outer, true);
		EXPECT_TRUE(collection->matrix().isApprox(inner)) << innerMovesStructures;
		// Moved along, each stands where the newer matrix puts it; left behind by it, where the
		// first move had put the structures by then (only the first had moved).
		for (std::size_t i = 0; i < structures.size(); ++i)
		{
			const Eigen::Matrix4d expected = innerMovesStructures ? inner : (i == 0 ? outer : Eigen::Matrix4d::Identity());
			EXPECT_TRUE(structures[i]->matrixToWorld().isApprox(expected)) << innerMovesStructures << " structure " << i;
			// Whichever move placed a structure, its relative matrix must refer to the newer
			// collection matrix, or the next move would start from a wrong place.
			EXPECT_TRUE(collection->relativeMatrix(structures[i]).isApprox(inner.inverse() * expected))
				<< innerMovesStructures << " structure " << i;
		}
	}
}

TEST(GenericASC, AMoveEndsWhereAReceiverDeletesTheCollection)
{
	// The move went on with the freed collection: its entries, then its blocked signals and its
	// transformation signal (invalid reads under valgrind).
	for (const bool byStructure : {true, false})
	{
		auto collection = makeThreeStructureCollection();
		// The two cases break off at different stages: the structure's signal comes while
		// structures are still being placed, the collection's own one after all of them.
		const SignalImpl<0>& signal = byStructure ? collection->anatomicalStructure(0).signalMatrixChanged : collection->signalMatrixChanged;
		signal.connect([&] { collection.reset(); });
		collection->setMatrix(similarity(0.3, {0, 0, 1}, {5, 0, 0}), true);
		EXPECT_FALSE(collection) << byStructure;
	}
}

TEST(GenericASC, AStructureMovedDirectlyKeepsItsNewPlace)
{
	// The relative matrix used to stay as it was when the structure was added, so the next move
	// of the collection snapped a directly moved structure back.
	GenericASC collection;
	collection.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("s"));
	AnatomicalStructure& structure = collection.anatomicalStructure(0);
	const Eigen::Matrix4d moved = similarity(0.4, {1, 0, 0}, {0, 7, 0});
	structure.setMatrixToWorld(moved, true);
	const Eigen::Matrix4d m = similarity(0.9, {0, 0, 1}, {3, 0, 0});
	collection.setMatrix(m, true);
	// The collection was at the identity when the structure was moved directly, so the refreshed
	// relative matrix is `moved` itself. A stale one would put the structure at `m` alone.
	EXPECT_TRUE(structure.matrixToWorld().isApprox(m * moved));
}

TEST(GenericASC, AStructurePlacedByAReceiverDuringAMoveKeepsThatPlace)
{
	// A receiver of one structure's matrix signal places another, or that structure itself, during
	// the collection's move: the pass moved a later one away from there again, and an earlier one,
	// or the structure itself, lost the place at the next move, its relative matrix never refreshed.
	const Eigen::Matrix4d placed = similarity(0.1, {1, 0, 0}, {0, 7, 0});
	const Eigen::Matrix4d m = similarity(0.3, {0, 0, 1}, {5, 0, 0});
	// Each case gives the index of the structure whose signal is received and then of the one
	// placed by the receiver. The pass goes in list order, so seen from 2 the structure 0 is
	// already done, and seen from 0 the structure 2 is still to come.
	const std::vector<std::tuple<std::string, int, int>> cases = {{"earlier", 2, 0}, {"later", 0, 2}, {"itself", 1, 1}};
	for (const auto& [name, moverIndex, movedIndex] : cases)
	{
		SCOPED_TRACE(name);
		auto collection = makeThreeStructureCollection();
		AnatomicalStructure* mover = &collection->anatomicalStructure(moverIndex);
		AnatomicalStructure* moved = &collection->anatomicalStructure(movedIndex);
		bool done = false;
		mover->signalMatrixChanged.connect([&] {
			// Needed in two ways: in the "itself" case the placement fires this very signal again,
			// and the second collection move below must not place the structure anew.
			if (!std::exchange(done, true))
				moved->setMatrixToWorld(placed, true);
		});
		collection->setMatrix(m, true);
		EXPECT_TRUE(moved->matrixToWorld().isApprox(placed));
		collection->setMatrix(Eigen::Matrix4d::Identity(), true);
		// During the first move the collection stood at `m`, so the relative matrix became the
		// inverse of `m` times `placed`. Going back to the identity leaves exactly that product as
		// the world matrix.
		EXPECT_TRUE(moved->matrixToWorld().isApprox(m.inverse() * placed));
		// In the "itself" case the structure was placed by hand and does not return to the
		// identity, so this check is for the two other cases.
		if (mover != moved)
		{
			EXPECT_TRUE(mover->matrixToWorld().isApprox(Eigen::Matrix4d::Identity()));
		}
	}
}

TEST(GenericASC, ATakenStructureIsNoLongerFollowed)
{
	auto collection = makeThreeStructureCollection();
	AnatomicalStructure* middle = &collection->anatomicalStructure(1);
	int removed = 0;
	// Stays connected until the collection is destroyed, so an announced removal of one of the two
	// remaining structures would fail the comparison.
	collection->signalAnatomicalStructureRemoved.connect([&](AnatomicalStructure* s) {
		EXPECT_EQ(s, middle);
		++removed;
	});
	std::unique_ptr<AnatomicalStructure> taken = collection->takeAnatomicalStructure(middle);
	EXPECT_EQ(taken.get(), middle);
	EXPECT_EQ(removed, 1);
	ASSERT_EQ(collection->numAnatomicalStructures(), 2);
	EXPECT_EQ(collection->anatomicalStructure(0).identifier(), "Kestrion.Spine.L1");
	EXPECT_EQ(collection->anatomicalStructure(1).identifier(), "Kestrion.Spine.L3");
	EXPECT_FALSE(taken->signalMatrixChanged.isConnectedTo(collection.get()));
	// The structure still exists but is no longer held, and asking for it again must give null and
	// not a second owner of the same object.
	EXPECT_EQ(collection->takeAnatomicalStructure(taken.get()), nullptr);

	// The collection goes first and the taken structure is moved afterwards: a connection left
	// over from its time in the list would call into a destroyed object.
	collection.reset();
	taken->setMatrixToWorld(similarity(0.3, {0, 0, 1}, {1, 0, 0}), true);
}

TEST(GenericASC, SingularCollectionMatrixKeepsRelativeMatrices)
{
	OnePlacedStructure placed;
	// The names are bound by position, so they must follow the declaration order of the members.
	// They refer to `placed` and copy nothing.
	auto& [collection, a, held] = placed;
	Log::ScopedCapture capture;
	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	// A zero scale along z makes the determinant 0, so there is no inverse from which a new
	// relative matrix could be worked out. The previous one, equal to `a`, has to be kept.
	flat(2, 2) = 0;
	collection.setMatrix(flat, false);
	EXPECT_TRUE(collection.relativeMatrix(held).isApprox(a));
	EXPECT_TRUE(collection.relativeMatrix(held).allFinite());
	bool reported = false;
	for (const auto& record : capture.records())
		reported = reported || (record.level == Log::Error && record.category == "AnatomyPlugin.GenericASC");
	EXPECT_TRUE(reported);
}

TEST(GenericASC, DeletionIsAnnouncedFirstWithEverythingIntact)
{
	auto collection = makeThreeStructureCollection();
	// The handlers need raw pointers because resetting a unique_ptr clears it before the object is
	// deleted, so `collection` is already null when they run.
	AnatomicalStructure* asStructure = collection.get();
	Data* asData = collection.get();
	std::vector<std::string> events;
	const AnatomicalStructureCollection* asCollection = collection.get();
	// The two bases each have a signal of this name. The qualified name picks the one of the
	// structure base; the unqualified name below is the data one, as the address comparison
	// confirms.
	collection->AnatomicalStructure::signalDeleted.connect([&] {
		events.push_back("structure:" + asStructure->identifier() + ":" + std::to_string(asCollection->numAnatomicalStructures()));
	});
	collection->signalDeleted.connect([&](const Data* d) { events.push_back("data:" + d->describe()); });
	collection->anatomicalStructure(0).signalDeleted.connect([&] { events.push_back("member"); });
	EXPECT_EQ(static_cast<void*>(&asData->signalDeleted), static_cast<void*>(&collection->signalDeleted));
	collection.reset();
	// While the first two signals run, the identifier, the description and all three structures
	// can still be read. The members are deleted only afterwards.
	EXPECT_EQ(events, (std::vector<std::string>{"structure:GenericASC:3", "data:AnatomicalStructureCollection", "member"}));
}

TEST(GenericASC, EachStructureLeavesTheListBeforeItIsDeleted)
{
	// A handler that looks the collection up used to meet the entry of the structure being
	// deleted with its pointer already reset.
	auto collection = makeThreeStructureCollection();
	const AnatomicalStructureCollection* asCollection = collection.get();
	std::vector<std::string> seen;
	for (AnatomicalStructure* structure : collection->anatomicalStructures())
		structure->signalDeleted.connect([&seen, asCollection, structure] {
			// The structure can still give its identifier but has left the list, hence the index
			// -1. When L2 is deleted L1 is gone as well, so the text is "Kestrion.Spine.L2:-1
			// Kestrion.Spine.L3".
			std::string text = structure->identifier() + ":" + std::to_string(asCollection->anatomicalStructureIndex(structure));
			for (const AnatomicalStructure* other : asCollection->anatomicalStructures())
				text += " " + other->identifier();
			EXPECT_EQ(asCollection->anatomicalStructureByIdentifier(structure->identifier()), nullptr);
			seen.push_back(text);
		});
	collection.reset();
	EXPECT_EQ(seen, (std::vector<std::string>{"Kestrion.Spine.L1:-1 Kestrion.Spine.L2 Kestrion.Spine.L3",
					 "Kestrion.Spine.L2:-1 Kestrion.Spine.L3", "Kestrion.Spine.L3:-1"}));
}

// A collection move that would place a far structure at infinity put it there: its matrix, and
// with it where it stood relative to the collection, was lost for good.
TEST(GenericASC, AMoveNeverPlacesAStructureAtInfinity)
{
	Eigen::Matrix4d far = Eigen::Matrix4d::Identity();
	far(0, 3) = 1e300;
	Eigen::Matrix4d grow = Eigen::Matrix4d::Identity();
	// The move would place the structure at 1e10 times 1e300, which is 1e310 and above the largest
	// double of about 1.8e308, so the product overflows to infinity although both matrices are
	// finite.
	grow.topLeftCorner<3, 3>() *= 1e10;
	GenericASC collection;
	auto structure = std::make_unique<GenericAnatomicalStructure>("s");
	structure->setMatrixToWorld(far, true);
	AnatomicalStructure* held = structure.get();
	collection.addAnatomicalStructure(std::move(structure));

	Log::ScopedCapture capture;
	collection.setMatrix(grow, true);
	// Compared exactly and not approximately, since a structure that is not moved must keep its
	// matrix bit for bit.
	EXPECT_EQ(held->matrixToWorld(), far) << "left where it was";
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Failed to move the structure s with its collection: its place would not be finite; it was left where it was"});
	// Kept in the world by the next move, it stays where it always was.
	collection.setMatrix(Eigen::Matrix4d::Identity(), false);
	EXPECT_EQ(held->matrixToWorld(), far);
	collection.setMatrix(Eigen::Matrix4d::Identity(), true);
	EXPECT_EQ(held->matrixToWorld(), far);
}

// A collection matrix with a NaN entry gave its structures NaN matrices, and no later move
// brought them back: each move found no relative matrix to place them by.
TEST(GenericASC, ANonFiniteCollectionMatrixLeavesTheStructuresWhereTheyWere)
{
	Eigen::Matrix4d withNaN = Eigen::Matrix4d::Identity();
	withNaN(0, 3) = std::numeric_limits<double>::quiet_NaN();
	OnePlacedStructure placed;
	// A second structure makes the report cover several: one message with both names is expected,
	// not one for each.
	placed.collection.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("t"));
	Log::ScopedCapture capture;
	placed.collection.setMatrix(withNaN, true);
	EXPECT_TRUE(placed.held->matrixToWorld().isApprox(placed.a));
	EXPECT_TRUE(placed.collection.anatomicalStructure(1).matrixToWorld().isIdentity());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to move the structures s, t with their collection: their places "
																  "would not be finite; they were left where they were"});
	const Eigen::Matrix4d m = similarity(0.7, {0, 1, 0}, {5, 0, 1}, 2.0);
	// The refused move must not have spoilt the relative matrices: "s" still has `a`, so the first
	// finite matrix carries it along as if the other had never been set.
	placed.collection.setMatrix(m, true);
	EXPECT_TRUE(placed.held->matrixToWorld().isApprox(m * placed.a));
}

TEST(GenericASC, SingularCollectionMatrixNeverMovesAStructureFromItsPlace)
{
	// Added, kept, or moved directly while the collection matrix is singular: the structure
	// used to get the identity as relative matrix and snap to the collection's next matrix.
	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	flat(2, 2) = 0;
	const Eigen::Matrix4d a = similarity(0.3, {0, 0, 1}, {42, 2, 3});
	const Eigen::Matrix4d moved = similarity(-0.5, {1, 0, 0}, {0, 9, 0});
	const Eigen::Matrix4d m = similarity(0.7, {0, 1, 0}, {5, 0, 1}, 2.0);
	const Eigen::Matrix4d n = similarity(1.2, {1, 1, 0}, {0, -3, 4});
	enum Route { Added, Kept, MovedDirectly };
	// Under the singular matrix the structure's place no longer equals the collection matrix times
	// a relative one. Each route gets there differently: added afterwards, kept in place by the
	// change, or moved by hand afterwards.
	for (Route route : {Added, Kept, MovedDirectly})
	{
		GenericASC collection;
		auto structure = std::make_unique<GenericAnatomicalStructure>("s");
		structure->setMatrixToWorld(a, true);
		AnatomicalStructure* held = structure.get();
		// In the "Added" route the local pointer keeps the structure until the collection is
		// singular; `held` is valid in either case, as the object itself never changes.
		if (route != Added)
			collection.addAnatomicalStructure(std::move(structure));
		Log::ScopedCapture capture;
		collection.setMatrix(flat, false);
		if (route == Added)
			collection.addAnatomicalStructure(std::move(structure));
		Eigen::Matrix4d expected = a;
		if (route == MovedDirectly)
		{
			held->setMatrixToWorld(moved, true);
			expected = moved;
		}
		EXPECT_FALSE(capture.texts(Log::Error).empty()) << route;

		// The first invertible move leaves it where it is; from then on it follows.
		collection.setMatrix(m, true);
		// No valid relative matrix existed before this move, so applying one would make the
		// structure jump. It is worked out from the place it has now, and the move to `n` then
		// uses it.
		EXPECT_TRUE(held->matrixToWorld().isApprox(expected)) << route;
		EXPECT_TRUE(collection.relativeMatrix(held).isApprox(m.inverse() * expected)) << route;
		collection.setMatrix(n, true);
		EXPECT_TRUE(held->matrixToWorld().isApprox(n * m.inverse() * expected)) << route;
	}
}

TEST(GenericASC, MovingThroughASingularMatrixKeepsTheRelativeMatrix)
{
	OnePlacedStructure placed;
	auto& [collection, a, held] = placed;
	// Here the structures move along into the zero matrix, unlike in the test above, where they
	// stayed in the world. Their relative matrix therefore still holds, and the next invertible
	// matrix gives `m` times `a`.
	collection.setMatrix(Eigen::Matrix4d::Zero(), true);
	const Eigen::Matrix4d m = similarity(0.9, {0, 1, 0}, {0, 0, 5});
	collection.setMatrix(m, true);
	EXPECT_TRUE(held->matrixToWorld().isApprox(m * a));
}

TEST(GenericASC, CloneCopiesStructuresMatrixAndComponents)
{
	auto images = makeImageSet({10, 10, 10}, {1, 1, 1});
	// Built from an image set so that the source has bounds from an image, which the checks at the
	// end tell apart from what the clone has.
	GenericASC source(*images);
	auto three = makeThreeStructureCollection();
	source.merge(*three, false);
	const Eigen::Matrix4d m = similarity(0.6, {0, 1, 0}, {2, 3, 4});
	source.setMatrix(m, true);

	std::unique_ptr<AnatomicalStructure> copy = source.clone();
	auto* collection = dynamic_cast<GenericASC*>(copy.get());
	ASSERT_NE(collection, nullptr);
	ASSERT_EQ(collection->numAnatomicalStructures(), 3);
	for (int i = 0; i < 3; ++i)
	{
		EXPECT_NE(&collection->anatomicalStructure(i), &source.anatomicalStructure(i));
		EXPECT_EQ(collection->anatomicalStructure(i).identifier(), source.anatomicalStructure(i).identifier());
		EXPECT_TRUE(collection->anatomicalStructure(i).matrixToWorld().isApprox(source.anatomicalStructure(i).matrixToWorld()));
	}
	EXPECT_TRUE(collection->anatomicalStructure(1).pointclouds().contains("cloud"));
	EXPECT_TRUE(collection->matrixToWorld().isApprox(m));
	EXPECT_TRUE(static_cast<Data&>(*collection).matrix().isApprox(m));
	// The clone has display options of its own, separate from those of the source, and the copied
	// ones must not be added on top of those a new collection creates.
	EXPECT_EQ(displayOptionsCount(*collection), 1);
	EXPECT_NE(collection->components().get<ASCDisplayOptions>(), source.components().get<ASCDisplayOptions>());
	EXPECT_EQ(collection->name(), "Anatomical Structures");
	// The stored box of the image is not carried over.
	EXPECT_FALSE(collection->bounds().contains(Eigen::Vector3d(-4.9, -4.9, -4.9)));
	// The same point lies within the source's bounds, so its absence from the clone's bounds comes
	// from the missing image box and not from a badly chosen point.
	EXPECT_TRUE(source.bounds().contains(Eigen::Vector3d(-4.9, -4.9, -4.9)));
}

namespace
{
/// A collection whose one structure holds a 64 MB image, copied with 16 MB left: exits 0 when the
/// copies of the structure and the collection fail whole and a merge leaves the structure out with
/// an error. Each was a copy without the image, passed off as complete.
[[noreturn]] void copyWithLittleMemoryLeft()
{
	GenericASC source;
	auto structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Liver");
	setLargeImage(*structure);
	setKeypoint(*structure, "a", {1, 2, 3});
	source.addAnatomicalStructure(std::move(structure));
	GenericASC target;
	// Set only after the image and both collections exist, since they could not be built under the
	// cap. A copy needs another 64 MB and only 16 MB, 16777216 bytes, can still be had.
	Testing::capAddressSpace(std::uint64_t(16) << 20);
	Log::ScopedCapture capture;
	// Covers a single structure, the collection cloned as a structure and the collection cloned as
	// a collection. Each must return null and not a copy with parts left out.
	const bool copiesFailed = !source.anatomicalStructure(0).clone() && !source.clone() && !source.cloneCollection();
	target.merge(source, false);
	const std::vector<std::string> errors = capture.texts(Log::Error);
	// Ends the process at once, without destructors or exit handlers, so nothing else has to run
	// in the little memory left. The status is all that the parent test sees.
	_exit(copiesFailed && target.numAnatomicalStructures() == 0 &&
				std::count(errors.begin(), errors.end(), "Failed to merge Liver: it could not be copied.") == 1
			? 0
			: 1);
}
}

TEST(GenericASCDeathTest, ACopyThatCannotCopyAnImageFailsWhole)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// This style starts the test program afresh for the child instead of continuing in a forked
	// copy. The memory cap and the immediate exit affect that child alone.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(copyWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}

TEST(GenericASC, ImageCollectionIsBoundedByTheImage)
{
	auto images = makeImageSet({10, 20, 30}, {1, 1, 1});
	GenericASC collection(*images);
	// There are no structures in this collection, so the bounds can come only from the image set
	// it was built from.
	EXPECT_EQ(collection.bounds(), images->bounds());
	EXPECT_FALSE(collection.bounds().isEmpty());
}

TEST(GenericASC, StructuresFromStoredProperties)
{
	// The registry is one object for the whole process, so what is registered here would be
	// visible to later tests if it were not taken out at the end.
	auto& registry = AnatomyPlugin::Singleton<AnatomyPlugin::Registry<AnatomicalStructure>>::instance();
	{
		// The capture has a block of its own so that its records are those of the two
		// registrations alone, in the order of the calls.
		Log::ScopedCapture capture;
		AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
		AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
		const auto records = capture.records();
		ASSERT_EQ(records.size(), 2u);
		EXPECT_EQ(records[0].level, Log::Detail);
		EXPECT_EQ(records[0].category, "AnatomicalPlugin.AnatomicalStructureFactory");
		EXPECT_EQ(records[0].text, "Registering kestrion.GenericAnatomicalStructure");
		EXPECT_EQ(records[1].text, "Registering kestrion.GenericASC");
	}

	Properties stored;
	// Properties without a type ID give the generic structure, and so does an empty ID; only an ID
	// that is set and unknown counts as a failure.
	auto structure = createAnatomicalStructureFromProperties(stored);
	EXPECT_NE(dynamic_cast<GenericAnatomicalStructure*>(structure.get()), nullptr);
	stored.setParam("serializationID", std::string());
	EXPECT_NE(dynamic_cast<GenericAnatomicalStructure*>(createAnatomicalStructureFromProperties(stored).get()), nullptr);

	stored.setParam("serializationID", std::string("kestrion.GenericASC"));
	auto collection = createAnatomicalStructureFromProperties(stored);
	auto* asc = dynamic_cast<GenericASC*>(collection.get());
	ASSERT_NE(asc, nullptr);
	EXPECT_TRUE(asc->empty());
	// The registered item serves as a pattern: the caller must receive a new object, or owning and
	// deleting it would destroy the registry's own.
	EXPECT_NE(collection.get(), registry.getItem("kestrion.GenericASC"));

	stored.setParam("serializationID", std::string("kestrion.Unknown"));
	{
		Log::ScopedCapture capture;
		EXPECT_EQ(createAnatomicalStructureFromProperties(stored), nullptr);
		// An unknown type gives null and two errors in this order, the failed lookup first and
		// then the failed creation that names the kind of object wanted.
		EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{"kestrion.Unknown is not a registered item.",
										"Failed to find registered AnatomicalStructure for type kestrion.Unknown"}));
	}
	registry.unregisterAllItems();
}
