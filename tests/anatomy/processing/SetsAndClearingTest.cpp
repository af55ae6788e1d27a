/*
 * Tests three algorithms on structure collections: packing several into one set, splitting a set
 * back into loose collections, and emptying a collection in place. Inputs come from small
 * collections built by identifier, and results are compared by reading those identifiers back. The
 * first two must leave their inputs alone and hand out clones, while clearing changes its input
 * and yields no output. The later tests delete data before or during a run, or the algorithm
 * before its data, because neither side owns the other.
 */
#include "anatomy/processing/ClearASCAlgorithm.h"
#include "anatomy/processing/CombineASCSetAlgorithm.h"
#include "anatomy/processing/SplitASCSetAlgorithm.h"
#include "anatomy/structures/ASCSet.h"
#include "tests/anatomy/processing/ModuleLog.h"
#include "tests/anatomy/structures/StructureFixtures.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;

namespace
{
// Adds one structure per identifier in the given order; an empty list gives a collection without
// structures, which still counts as an input.
std::unique_ptr<GenericASC> framesOf(const std::vector<std::string>& ids)
{
	auto collection = std::make_unique<GenericASC>();
	for (const std::string& id : ids)
		collection->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>(id));
	return collection;
}

// Keeps the collection's own order, so comparing two results checks order as well as content.
std::vector<std::string> idsOf(const AnatomicalStructureCollection& collection)
{
	std::vector<std::string> out;
	for (const AnatomicalStructure* s : collection.anatomicalStructures())
		out.push_back(s->identifier());
	return out;
}

/// Runs the algorithm on input deleted after it was made: it fails with one error naming what went.
void expectFailsOnDeletedInput(Algorithm& algorithm, const std::string& error)
{
	// The capture has to exist before the run to hold its error. Comparing the whole list of error
	// texts also fails the test on a second error.
	Log::ScopedCapture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{error});
	EXPECT_TRUE(algorithm.takeOutput().empty());
}
}

TEST(CombineASCSetAlgorithm, PacksClonesOfTheCollectionsInOrder)
{
	auto a = framesOf({"A"});
	auto b = framesOf({"B", "C"});
	auto c = framesOf({});
	auto images = makeImageSet({2, 2, 2}, {1, 1, 1});
	// With a null second argument the factory only answers whether the data fits. An empty list
	// and a list with an image set mixed in are both refused.
	EXPECT_FALSE(CombineASCSetAlgorithm::createCompatible(DataList{}, nullptr));
	EXPECT_FALSE(CombineASCSetAlgorithm::createCompatible(DataList{a.get(), b.get(), images.get()}, nullptr));
	EXPECT_TRUE(CombineASCSetAlgorithm::createCompatible(DataList{a.get()}, nullptr));

	Algorithm* created = nullptr;
	ASSERT_TRUE(CombineASCSetAlgorithm::createCompatible(DataList{a.get(), b.get(), c.get()}, &created));
	// The factory hands over a raw pointer, which the caller has to own.
	std::unique_ptr<Algorithm> combine(created);
	// Nothing computed yet: nothing to hand over.
	EXPECT_TRUE(combine->takeOutput().empty());
	combine->compute();
	EXPECT_EQ(combine->status(), Algorithm::Success);
	OwningDataList out = combine->takeOutput();
	ASSERT_EQ(out.size(), 1u);
	auto set = out.extractFirst<ASCSet>();
	ASSERT_NE(set, nullptr);
	EXPECT_FALSE(set->is2D());
	// The empty collection keeps its place, so three inputs give three entries.
	ASSERT_EQ(set->size(), 3);
	EXPECT_EQ(idsOf(*set->get(0)), std::vector<std::string>{"A"});
	EXPECT_EQ(idsOf(*set->get(1)), (std::vector<std::string>{"B", "C"}));
	// The set holds a clone whose parent is the set; the source stays a separate object without a
	// parent.
	EXPECT_NE(set->get(1), b.get());
	EXPECT_EQ(set->get(1)->parent(), set.get());
	EXPECT_EQ(b->parent(), nullptr);
	// Taking the output moved the set out, so a second call has nothing left to give.
	EXPECT_TRUE(combine->takeOutput().empty());
}

TEST(SplitASCSetAlgorithm, GivesClonesOfTheSetsCollections)
{
	ASCSet set;
	set.add(framesOf({"A"}));
	set.add(framesOf({"B", "C"}));
	auto loose = framesOf({"A"});
	EXPECT_FALSE(SplitASCSetAlgorithm::createCompatible(DataList{loose.get()}, nullptr));
	EXPECT_FALSE(SplitASCSetAlgorithm::createCompatible(DataList{&set, loose.get()}, nullptr));
	Algorithm* created = nullptr;
	ASSERT_TRUE(SplitASCSetAlgorithm::createCompatible(DataList{&set}, &created));
	std::unique_ptr<Algorithm> split(created);

	// Two runs without taking the output in between add up: 2 collections times 2 runs gives 4
	// parts.
	split->compute();
	split->compute();
	EXPECT_EQ(split->status(), Algorithm::Success);
	std::vector<std::unique_ptr<Data>> parts = split->takeOutput().extractAll();
	ASSERT_EQ(parts.size(), 4u);
	for (std::size_t i = 0; i < parts.size(); ++i)
	{
		auto* collection = dynamic_cast<GenericASC*>(parts[i].get());
		ASSERT_NE(collection, nullptr);
		// Parts 0 and 2 match the set's entry 0, parts 1 and 3 its entry 1, hence the remainder by
		// 2.
		EXPECT_EQ(idsOf(*collection), idsOf(*set.get(static_cast<int>(i % 2))));
		EXPECT_EQ(collection->parent(), nullptr);
	}
	EXPECT_EQ(set.size(), 2);
	EXPECT_TRUE(split->takeOutput().empty());

	ASCSet empty;
	SplitASCSetAlgorithm nothing(empty);
	nothing.compute();
	EXPECT_TRUE(nothing.takeOutput().empty());
}

TEST(ClearASCAlgorithm, RemovesEveryStructureBeforeResettingTheCollection)
{
	auto collection = framesOf({"A", "B"});
	collection->keypoints()["own"].set(Eigen::Vector3d(1, 2, 3));
	collection->attributes().setParam("note", std::string("x"));
	// Both receivers write to one list, so it shows the order across structures and keypoints. The
	// keypoint's key is "own", which makes its entry read "own own".
	std::vector<std::string> events;
	collection->signalAnatomicalStructureRemoved.connect([&](AnatomicalStructure* s) { events.push_back("removed " + s->identifier()); });
	collection->keypoints().signalEntryRemoved.connect([&](const std::string& key, const Eigen::Vector3d&) { events.push_back("own " + key); });

	EXPECT_FALSE(ClearASCAlgorithm::createCompatible(DataList{collection.get(), framesOf({}).get()}, nullptr));
	ASCSet set;
	EXPECT_FALSE(ClearASCAlgorithm::createCompatible(DataList{&set}, nullptr));
	Algorithm* created = nullptr;
	ASSERT_TRUE(ClearASCAlgorithm::createCompatible(DataList{collection.get()}, &created));
	std::unique_ptr<Algorithm> clear(created);
	clear->compute();
	EXPECT_EQ(clear->status(), Algorithm::Success);
	EXPECT_EQ(events, (std::vector<std::string>{"removed A", "removed B", "own own"}));
	EXPECT_TRUE(collection->empty());
	EXPECT_FALSE(collection->attributes().hasParam("note"));
	EXPECT_TRUE(clear->takeOutput().empty());

	// An empty collection only has its own content reset.
	events.clear();
	clear->compute();
	EXPECT_TRUE(events.empty());
	EXPECT_EQ(clear->status(), Algorithm::Success);
}

// The host deletes data while an algorithm made on it lives on; either may go first.
TEST(CombineASCSetAlgorithm, FailsNamingACollectionDeletedBeforeTheRun)
{
	auto a = framesOf({"A"});
	auto b = framesOf({"B"});
	// The name is set while the collection lives, yet the error quotes it after the deletion, so
	// the algorithm cannot read it from the collection at that point.
	b->setName("second");
	CombineASCSetAlgorithm combine({a.get(), b.get()});
	b.reset();
	expectFailsOnDeletedInput(combine, "Failed to combine the collections into a set: the collection \"second\" was deleted");
	EXPECT_EQ(combine.outputPrototypes().size(), 1u);

	// The reverse order: the algorithm goes first, and deleting its input afterwards must not
	// reach back into it.
	auto c = framesOf({"C"});
	auto early = std::make_unique<CombineASCSetAlgorithm>(std::vector<AnatomicalStructureCollection*>{c.get()});
	early.reset();
	c.reset();
}

TEST(SplitASCSetAlgorithm, FailsOnASetDeletedBeforeTheRun)
{
	auto set = std::make_unique<ASCSet>();
	set->add(framesOf({"A"}));
	SplitASCSetAlgorithm split(*set);
	set.reset();
	// Asked after the deletion, so the answer must come without touching the set.
	EXPECT_TRUE(split.outputPrototypes().empty());
	expectFailsOnDeletedInput(split, "Failed to split the set: the set was deleted");

	auto other = std::make_unique<ASCSet>();
	auto early = std::make_unique<SplitASCSetAlgorithm>(*other);
	early.reset();
	other.reset();
}

TEST(ClearASCAlgorithm, FailsOnACollectionDeletedBeforeTheRun)
{
	auto collection = framesOf({"A"});
	ClearASCAlgorithm clear(*collection);
	// As the factory makes it: its inputs named by the creation's data list.
	clear.setFactoryInfo({"clear", "Clear", DataList{collection.get()}});
	// The collection is listed as changed while it lives; once deleted it must drop out of both
	// input lists, or callers would get a dangling pointer.
	EXPECT_EQ(clear.changedInputs().size(), 1u);
	collection.reset();
	EXPECT_TRUE(clear.changedInputs().empty());
	EXPECT_TRUE(clear.usedInputs().empty());
	expectFailsOnDeletedInput(clear, "Failed to clear the collection: the collection was deleted");

	auto other = framesOf({"B"});
	auto early = std::make_unique<ClearASCAlgorithm>(*other);
	early.reset();
	other.reset();
}

// A receiver of a removal may delete the collection part way through: the clear did not finish.
TEST(ClearASCAlgorithm, FailsOnACollectionDeletedDuringTheRun)
{
	auto collection = framesOf({"A", "B"});
	ClearASCAlgorithm clear(*collection);
	// Captured by reference, so the receiver destroys the test's own collection on the first
	// removal, while the run is still going. The null check at the end confirms that the receiver
	// ran.
	collection->signalAnatomicalStructureRemoved.connect([&](AnatomicalStructure*) { collection.reset(); });
	expectFailsOnDeletedInput(clear, "Failed to clear the collection: the collection was deleted");
	EXPECT_EQ(collection, nullptr);
}
