#include "StructureFixtures.h"

#include "tests/support/DeletedOnAnnouncement.h"
#include "anatomy/structures/ASCSet.h"
#include "host/lib/data/DataComponentList.h"

#include <gtest/gtest.h>

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;

TEST(ASCSet, NewSet)
{
	ASCSet set;
	EXPECT_EQ(set.size(), 0);
	EXPECT_EQ(set.name(), "Per-frame structures");
	EXPECT_EQ(set.describe(), "Anatomical structure collection set with 0 items");
	EXPECT_TRUE(set.bounds().isEmpty());
	EXPECT_TRUE(set.children().empty());
	EXPECT_EQ(set.get(0), nullptr);
	EXPECT_EQ(set.get(-1), nullptr);
	EXPECT_FALSE(set.is2D());
}

TEST(ASCSet, AddingCollections)
{
	ASCSet set(true);
	std::vector<Data*> children;
	set.signalChildAdded.connect([&](Data* d) { children.push_back(d); });
	auto first = makeThreeStructureCollection();
	auto second = std::make_unique<GenericASC>();
	AnatomicalStructureCollection* a = first.get();
	AnatomicalStructureCollection* b = second.get();
	set.add(std::move(first));
	set.add(std::move(second));
	set.add(nullptr);

	EXPECT_EQ(set.size(), 2);
	EXPECT_EQ(set.get(0), a);
	EXPECT_EQ(set.get(1), b);
	EXPECT_EQ(set.get(2), nullptr);
	EXPECT_EQ(a->parent(), &set);
	EXPECT_EQ(b->parent(), &set);
	EXPECT_EQ(children, (std::vector<Data*>{a, b}));
	EXPECT_EQ(set.children().getAll(), (std::vector<Data*>{a, b}));
	EXPECT_EQ(set.describe(), "Anatomical structure collection set with 2 items");
	EXPECT_EQ(set.bounds(), static_cast<Data*>(a)->bounds());
	EXPECT_TRUE(set.is2D());
}

TEST(ASCSet, NegativeIndexMeansTheFocus)
{
	ASCSet set;
	set.add(std::make_unique<GenericASC>());
	set.add(std::make_unique<GenericASC>());
	set.setFocus(1);
	EXPECT_EQ(set.get(-1), set.get(1));
	set.setFocus(2);
	EXPECT_EQ(set.get(-1), nullptr);
	set.setFocus(-1);
	EXPECT_EQ(set.get(-1), nullptr);
}

TEST(ASCSet, CollectionChangesAreRelayedOnce)
{
	ASCSet set;
	set.add(std::make_unique<GenericASC>());
	int changes = 0;
	set.signalCollectionChanged.connect([&] { ++changes; });
	set.get(0)->signalAnatomicalStructuresChanged.emitSignal();
	EXPECT_EQ(changes, 1);
}

TEST(ASCSet, AddingAnnouncesTheCollectionLast)
{
	// The relay was connected after the announcement: a receiver that deleted the set made the add
	// connect through the freed set (an invalid read under valgrind), and a change a receiver
	// announced on the new collection never reached the set's listeners.
	auto set = std::make_unique<ASCSet>();
	int relayed = 0;
	set->signalCollectionChanged.connect([&] { ++relayed; });
	set->signalChildAdded.connect([&](Data* child) { static_cast<AnatomicalStructureCollection*>(child)->signalAnatomicalStructuresChanged.emitSignal(); });
	set->add(std::make_unique<GenericASC>());
	EXPECT_EQ(relayed, 1);

	set->signalChildAdded.connect([&](Data*) { set.reset(); });
	set->add(std::make_unique<GenericASC>());
	EXPECT_FALSE(set);
}

TEST(ASCSet, DeletingTheSetDeletesItsCollectionsInOrder)
{
	auto set = std::make_unique<ASCSet>();
	set->add(makeThreeStructureCollection());
	set->add(makeThreeStructureCollection());
	std::vector<std::string> events;
	set->signalDeleted.connect([&](const Data* d) { events.push_back(d->describe()); });
	for (int i = 0; i < 2; ++i)
	{
		set->get(i)->signalDeleted.connect([&events, i](const Data*) { events.push_back("collection " + std::to_string(i)); });
		set->get(i)->anatomicalStructure(2).signalDeleted.connect([&events, i] { events.push_back("L3 of " + std::to_string(i)); });
	}
	set.reset();
	EXPECT_EQ(events, (std::vector<std::string>{"Anatomical structure collection set with 2 items", "collection 0", "L3 of 0",
						  "collection 1", "L3 of 1"}));
}

TEST(ASCSet, ACollectionLeavesTheSetBeforeItIsDeleted)
{
	// Receivers of a collection's or structure's deletion may look the set up while it deletes its
	// collections, on destruction and when a move replaces them: the set then lists only live ones.
	for (const bool replace : {false, true})
	{
		auto set = std::make_unique<ASCSet>();
		set->add(makeThreeStructureCollection());
		set->add(makeThreeStructureCollection());
		ASCSet* watched = set.get();
		std::vector<int> sizes;
		auto look = [&] {
			sizes.push_back(watched->size());
			EXPECT_EQ(watched->children().size(), static_cast<std::size_t>(watched->size()));
			for (int i = 0; i < watched->size(); ++i)
				EXPECT_NE(watched->get(i), nullptr);
			(void)watched->bounds();
		};
		for (int i = 0; i < 2; ++i)
		{
			set->get(i)->signalDeleted.connect([&](const Data*) { look(); });
			set->get(i)->anatomicalStructure(1).signalDeleted.connect(look);
		}
		if (replace)
			*set = ASCSet();
		else
			set.reset();
		EXPECT_EQ(sizes, (std::vector<int>{1, 1, 0, 0})) << replace;
	}
}

// A receiver of the placement or the selection that a move assignment announces may delete the
// target set: the assignment then ends there, and the source keeps its collections.
TEST(ASCSet, AMoveAssignmentEndsWhereAReceiverDeletesTheTarget)
{
	for (const bool onPlacement : {true, false})
	{
		SCOPED_TRACE(onPlacement ? "deleted on the placement" : "deleted on the selection");
		ASCSet source;
		source.add(std::make_unique<GenericASC>());
		source.setMatrix(Eigen::Matrix4d::Identity() * 2.0);
		source.setSelection(Selection({0}, 0));
		auto* target = new ASCSet;
		target->add(std::make_unique<GenericASC>());
		const Testing::DeletedOnAnnouncement deletion(target, onPlacement, target->signalSelectionChanged);
		*target = std::move(source);
		EXPECT_EQ(deletion.deleted(), 1);
		EXPECT_EQ(source.size(), 1);
		ASSERT_NE(source.get(0), nullptr);
		EXPECT_EQ(source.get(0)->parent(), &source);
	}
}

// A receiver of the deletion of a collection that a move assignment replaces may delete either
// set: the assignment ends there. A target that goes leaves the source its collections; a source
// that goes leaves the target empty.
TEST(ASCSet, AMoveAssignmentEndsWhereAReceiverOfAReplacedCollectionDeletesASet)
{
	for (const bool deleteTarget : {true, false})
	{
		SCOPED_TRACE(deleteTarget ? "target deleted" : "source deleted");
		auto* source = new ASCSet;
		source->add(std::make_unique<GenericASC>());
		auto* target = new ASCSet;
		target->add(std::make_unique<GenericASC>());
		target->add(std::make_unique<GenericASC>());
		int deletions = 0;
		for (ASCSet* set : {source, target})
			set->signalDeleted.connect([&](const Data*) { ++deletions; });
		ASCSet* doomed = deleteTarget ? target : source;
		target->get(0)->signalDeleted.connect([&doomed](const Data*) {
			delete doomed;
			doomed = nullptr;
		});
		*target = std::move(*source);
		EXPECT_EQ(deletions, 1);
		ASSERT_EQ(doomed, nullptr);
		if (deleteTarget)
		{
			EXPECT_EQ(source->size(), 1);
			ASSERT_NE(source->get(0), nullptr);
			EXPECT_EQ(source->get(0)->parent(), source);
			delete source;
		}
		else
		{
			EXPECT_EQ(target->size(), 0);
			delete target;
		}
	}
}

// A receiver of what the target announces as it takes the source's components, placement and
// selection may delete the source: the assignment ends there, and the target keeps its own
// collections.
TEST(ASCSet, AMoveAssignmentEndsWhereAReceiverOfTheTargetDeletesTheSource)
{
	enum class On { Components, Placement, Selection };
	for (const On on : {On::Components, On::Placement, On::Selection})
	{
		SCOPED_TRACE(static_cast<int>(on));
		auto* source = new ASCSet;
		source->add(std::make_unique<GenericASC>());
		source->setMatrix(Eigen::Matrix4d::Identity() * 2.0);
		source->setSelection(Selection({0}, 0));
		ASCSet target;
		target.add(std::make_unique<GenericASC>());
		AnatomicalStructureCollection* own = target.get(0);
		const auto drop = [&source] {
			delete source;
			source = nullptr;
		};
		if (on == On::Components)
			target.components().signalChanged.connect(drop);
		else if (on == On::Placement)
			target.signalTransformationChanged.connect([&](const Data*) { drop(); });
		else
			target.signalSelectionChanged.connect(drop);
		target = std::move(*source);
		EXPECT_EQ(source, nullptr);
		EXPECT_EQ(target.size(), 1);
		EXPECT_EQ(target.get(0), own);
		EXPECT_EQ(own->parent(), &target);
	}
}

TEST(ASCSet, MovesReaimParentAndRelay)
{
	auto source = std::make_unique<ASCSet>(true);
	source->add(std::make_unique<GenericASC>());
	AnatomicalStructureCollection* collection = source->get(0);

	ASCSet moved(std::move(*source));
	EXPECT_EQ(source->size(), 0);
	EXPECT_EQ(moved.size(), 1);
	EXPECT_TRUE(moved.is2D());
	EXPECT_EQ(collection->parent(), &moved);
	int sourceChanges = 0;
	int movedChanges = 0;
	source->signalCollectionChanged.connect([&] { ++sourceChanges; });
	moved.signalCollectionChanged.connect([&] { ++movedChanges; });
	collection->signalAnatomicalStructuresChanged.emitSignal();
	EXPECT_EQ(sourceChanges, 0);
	EXPECT_EQ(movedChanges, 1);

	ASCSet target;
	target.add(std::make_unique<GenericASC>());
	int oldDeleted = 0;
	target.get(0)->signalDeleted.connect([&](const Data*) { ++oldDeleted; });
	target = std::move(moved);
	EXPECT_EQ(oldDeleted, 1);
	EXPECT_EQ(target.get(0), collection);
	EXPECT_EQ(collection->parent(), &target);
	int targetChanges = 0;
	target.signalCollectionChanged.connect([&] { ++targetChanges; });
	collection->signalAnatomicalStructuresChanged.emitSignal();
	EXPECT_EQ(targetChanges, 1);
	EXPECT_EQ(movedChanges, 1);

	source.reset();
	ASCSet& same = target;
	target = std::move(same);
	EXPECT_EQ(target.size(), 1);
}
