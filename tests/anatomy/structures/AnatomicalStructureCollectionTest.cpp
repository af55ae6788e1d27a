/*
 * Exercises a collection of anatomical structures in three roles: as a container, as a structure
 * with content of its own, and as the parent of child nodes in a data tree. Tests fill a
 * GenericASC with structures under dotted identifiers, connect recording slots to its signals and
 * compare what the slots saw with the state afterwards. Adding a structure also makes a node for
 * it, which setEnableChildren announces or withdraws and which goes when the structure is taken
 * out or deleted. Several slots change or delete the object that is emitting, so the order of
 * connecting, one-time guards and pointers fetched beforehand matter.
 */
#include "StructureFixtures.h"

#include "tests/support/LogCapture.h"
#include "host/core/SignalReceiver.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;

namespace
{
// The dotted identifier is what lookups compare, while node names and log texts show the last part
// only: "Kestrion.Heart" gives a node called "Heart".
std::unique_ptr<GenericAnatomicalStructure> named(const std::string& identifier)
{
	return std::make_unique<GenericAnatomicalStructure>(identifier);
}

// Keeps the reported objects in signal order. An object in removed may be gone by the time a test
// reads the list, so its pointers are compared as addresses and not followed.
struct ChildLog
{
	std::vector<Data*> added;
	std::vector<Data*> removed;

	// Signals sent before this call are not recorded, so tests choose the moment of the call to
	// leave out set-up traffic. The slots hold this, so the log must stay in place while the
	// compound can still emit.
	void follow(CompoundData& compound)
	{
		compound.signalChildAdded.connect([this](Data* d) { added.push_back(d); });
		compound.signalChildRemoved.connect([this](Data* d) { removed.push_back(d); });
	}
};
}

TEST(AnatomicalStructureCollection, EmptyCollectionAnswersNothing)
{
	GenericASC collection;
	EXPECT_EQ(collection.anatomicalStructureByIdentifier("x"), nullptr);
	EXPECT_TRUE(collection.allAnatomicalStructuresByIdentifier("x").empty());
	EXPECT_TRUE(collection.anatomicalStructures().empty());
	// Both a null pointer and an object that is not a member give -1. The collection is itself a
	// structure, yet it does not count as one of its own members.
	EXPECT_EQ(collection.anatomicalStructureIndex(nullptr), -1);
	EXPECT_EQ(collection.anatomicalStructureIndex(&collection), -1);
	collection.setEnableChildren(true);
	EXPECT_TRUE(collection.children().empty());
	EXPECT_TRUE(collection.bounds().isEmpty());
	EXPECT_TRUE(collection.empty());
	// A collection can hold content directly, beside its member structures. One keypoint of its
	// own is enough to make it non-empty and to give it bounds, with no member added.
	setKeypoint(collection, "own", {1, 2, 3});
	EXPECT_FALSE(collection.empty());
	EXPECT_TRUE(collection.bounds().contains(Eigen::Vector3d(1, 2, 3)));
}

TEST(AnatomicalStructureCollection, LookupsCompareWholeTextsAndTakeTheFirst)
{
	GenericASC collection;
	collection.addAnatomicalStructure(named("Kestrion.Heart"));
	collection.addAnatomicalStructure(named("Kestrion.Liver"));
	// Identifiers need not be unique: this third structure repeats the first one's text and is
	// still stored, at index 2. The single lookup then answers index 0, and the lookup for all
	// returns indices 0 and 2 in that order.
	collection.addAnatomicalStructure(named("Kestrion.Heart"));
	EXPECT_EQ(collection.anatomicalStructureByIdentifier("Kestrion.Heart"), &collection.anatomicalStructure(0));
	const auto all = collection.allAnatomicalStructuresByIdentifier("Kestrion.Heart");
	ASSERT_EQ(all.size(), 2u);
	EXPECT_EQ(all[1], &collection.anatomicalStructure(2));
	// These differ from the stored text by case, by a trailing space, by being only its beginning
	// and by being empty. A lookup that trimmed, folded case or matched prefixes would return a
	// structure for one of them.
	for (const char* text : {"kestrion.heart", "Kestrion.Heart ", "Kestrion", ""})
		EXPECT_EQ(collection.anatomicalStructureByIdentifier(text), nullptr) << text;
	EXPECT_EQ(collection.anatomicalStructureIndex(&collection.anatomicalStructure(1)), 1);
}

TEST(AnatomicalStructureCollection, MergeSkipsExistingIdentifiersWithAWarning)
{
	GenericASC other;
	other.addAnatomicalStructure(named("Kestrion.Heart"));
	// The second Heart repeats an identifier within the source itself. When merge reaches it, the
	// copy of the first is already in the target, so it is skipped although the target started out
	// empty: one structure and one warning result.
	other.addAnatomicalStructure(named("Kestrion.Heart"));
	setKeypoint(other.anatomicalStructure(0), "apex", {1, 2, 3});

	GenericASC skipping;
	Log::ScopedCapture capture;
	skipping.merge(other, true);
	ASSERT_EQ(skipping.numAnatomicalStructures(), 1);
	// Merging copies, so the target's structure has another address than the source's, and its
	// content, here the keypoint "apex", comes along.
	EXPECT_NE(&skipping.anatomicalStructure(0), &other.anatomicalStructure(0));
	EXPECT_TRUE(skipping.anatomicalStructure(0).keypoints().contains("apex"));
	const auto records = capture.records();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].level, Log::Warning);
	EXPECT_EQ(records[0].category, "AnatomicalStructureCollection::merge");
	EXPECT_EQ(records[0].text, "Skipping Heart, as it exists already.");

	GenericASC copying;
	// Without skipping, both Hearts are copied in spite of their equal identifiers. The source
	// keeps its two, as merge takes nothing out of it.
	copying.merge(other, false);
	EXPECT_EQ(copying.numAnatomicalStructures(), 2);
	EXPECT_EQ(other.numAnatomicalStructures(), 2);
}

TEST(AnatomicalStructureCollection, MergeIntoItself)
{
	GenericASC collection;
	collection.addAnatomicalStructure(named("Kestrion.Heart"));
	collection.addAnatomicalStructure(named("Kestrion.Liver"));
	Log::ScopedCapture capture;
	// Source and target are the same object, so both identifiers are found to exist: two warnings
	// and no new structure.
	collection.merge(collection, true);
	EXPECT_EQ(collection.numAnatomicalStructures(), 2);
	EXPECT_EQ(capture.texts(Log::Warning).size(), 2u);
	// Copies are appended to the list being merged from, so the merge has to stop at the two
	// structures it began with. 2 + 2 gives 4; walking on into the new copies would not end.
	collection.merge(collection, false);
	EXPECT_EQ(collection.numAnatomicalStructures(), 4);
}

TEST(AnatomicalStructureCollection, MergeSkipsStructuresTakenOutMeanwhile)
{
	// A receiver of the added signal may take structures out of the merged collection, also when
	// that is the collection itself: those are not copied any more.
	for (const bool itself : {false, true})
	{
		GenericASC source;
		for (const char* key : {"Kestrion.Heart", "Kestrion.Liver", "Kestrion.Lung"})
			source.addAnatomicalStructure(named(key));
		AnatomicalStructure* liver = &source.anatomicalStructure(1);
		GenericASC other;
		// The reference lets one body test both cases: the target is either the source itself or a
		// separate, empty collection.
		GenericASC& target = itself ? source : other;
		target.signalAnatomicalStructureAdded.connect([&](AnatomicalStructure*) {
			// The first addition, the copy of Heart, sets this off before merge reaches Liver. The
			// exchange clears liver before the structure is taken, so the later addition of Lung's
			// copy finds a null pointer and does nothing.
			if (liver)
				source.takeAnatomicalStructure(std::exchange(liver, nullptr)).reset();
		});
		target.merge(source, false);
		std::vector<std::string> identifiers;
		for (const AnatomicalStructure* structure : target.anatomicalStructures())
			identifiers.push_back(structure->identifier());
		// Merging into itself leaves the two remaining originals followed by their two copies. The
		// separate target holds only the two copies, and Liver appears in neither list.
		const std::vector<std::string> expected = itself
			? std::vector<std::string>{"Kestrion.Heart", "Kestrion.Lung", "Kestrion.Heart", "Kestrion.Lung"}
			: std::vector<std::string>{"Kestrion.Heart", "Kestrion.Lung"};
		EXPECT_EQ(identifiers, expected) << itself;
	}
}

TEST(AnatomicalStructureCollection, ChildNodesFollowTheFlag)
{
	GenericASC collection;
	ChildLog log;
	log.follow(collection);
	collection.addAnatomicalStructure(named("Kestrion.Heart"));
	EXPECT_TRUE(log.added.empty()) << "a wrapper is made silently while children are disabled";

	collection.setEnableChildren(true);
	ASSERT_EQ(log.added.size(), 1u);
	EXPECT_EQ(log.added[0]->name(), "Heart");
	// Enabling twice changes nothing, so the count stays at one. A repeated announcement would
	// offer the same node to the data tree a second time.
	collection.setEnableChildren(true);
	EXPECT_EQ(log.added.size(), 1u);

	// With children already enabled, adding a structure announces its node at once, and the new
	// node joins the end of the child list.
	collection.addAnatomicalStructure(named("Kestrion.Liver"));
	ASSERT_EQ(log.added.size(), 2u);
	EXPECT_EQ(collection.children().getAll(), (std::vector<Data*>{log.added[0], log.added[1]}));

	collection.setEnableChildren(false);
	EXPECT_EQ(log.removed, (std::vector<Data*>{log.added[0], log.added[1]}));
	EXPECT_TRUE(collection.children().empty());
	collection.setEnableChildren(true);
	// Index 2 is the first announcement after the two additions recorded before disabling. The
	// same address as index 0 shows that the node was withdrawn and offered again, not rebuilt, so
	// pointers to it stay good across the switch.
	EXPECT_EQ(log.added[2], log.added[0]) << "disabling keeps the wrappers";
}

TEST(AnatomicalStructureCollection, TakingAStructureRemovesAndDeletesItsChildNode)
{
	GenericASC collection;
	collection.addAnatomicalStructure(named("Kestrion.Heart"));
	collection.setEnableChildren(true);
	ChildLog log;
	log.follow(collection);
	// The node is fetched before the take, because afterwards the collection no longer lists it.
	// From then on wrapper serves as an address only.
	Data* wrapper = collection.children().get(0);
	int wrapperDeleted = 0;
	// The name is read inside the slot, so the node must still be able to answer while it
	// announces its own deletion.
	wrapper->signalDeleted.connect([&](const Data* d) {
		++wrapperDeleted;
		EXPECT_EQ(d->name(), "Heart");
	});
	// The result is kept in taken, so the structure is still alive when the count is checked. The
	// node's deletion therefore comes from the take itself and not from the end of the structure.
	auto taken = collection.takeAnatomicalStructure(&collection.anatomicalStructure(0));
	EXPECT_EQ(log.removed, std::vector<Data*>{wrapper});
	EXPECT_EQ(wrapperDeleted, 1);
}

TEST(AnatomicalStructureCollection, NoChildNodeOutlivesItsStructure)
{
	// A collection deletes its structures without removal signals: each one's child node still
	// goes with it, so a node the host's data tree holds never answers for a deleted structure.
	auto collection = std::make_unique<GenericASC>();
	for (const char* key : {"Kestrion.Heart", "Kestrion.Liver"})
	{
		auto structure = named(key);
		structure->meshes().set("surface", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
		collection->addAnatomicalStructure(std::move(structure));
	}
	collection->setEnableChildren(true);
	// Fetched while the collection exists, so that the slots below can be connected to each node
	// before the collection goes.
	const DataList nodes = collection->children();
	std::vector<std::string> events;
	for (int i = 0; i < 2; ++i)
	{
		Data* node = nodes.get(i);
		node->signalDeleted.connect([&events](const Data* d) { events.push_back("node " + d->name()); });
		// The name is copied into the slot when it is connected. By the time the structure
		// announces its deletion its node is already gone, so asking the node for its name then
		// would read freed memory.
		collection->anatomicalStructure(i).signalDeleted.connect([&events, name = node->name()] { events.push_back("structure " + name); });
	}
	collection.reset();
	// Deletion goes structure by structure, each node just before its own structure. Deleting both
	// structures first would leave their nodes without anything to answer from for a while.
	EXPECT_EQ(events, (std::vector<std::string>{"node Heart", "structure Heart", "node Liver", "structure Liver"}));
}

TEST(AnatomicalStructureCollection, SwitchingChildrenAnnouncesOnlyNodesStillHeld)
{
	// A receiver that takes a structure out while the nodes are announced deletes its node: the
	// rest of the announcement must not hand that freed node on.
	for (const bool enable : {true, false})
	{
		GenericASC collection;
		for (const char* key : {"Kestrion.Heart", "Kestrion.Liver", "Kestrion.Spleen"})
			collection.addAnatomicalStructure(named(key));
		if (!enable)
		{
			// Enabled before the slot is connected, so these three additions are not recorded and
			// only the removals that follow count.
			collection.setEnableChildren(true);
		}
		std::vector<Data*> announced;
		auto takeLiverOnce = [&](Data* node) {
			announced.push_back(node);
			// Acts on the first node only. Announcing Heart takes out index 1, Liver, so Spleen is
			// the next and last node to be announced and the list ends as Heart and Spleen.
			if (announced.size() == 1)
				collection.takeAnatomicalStructure(&collection.anatomicalStructure(1)).reset();
		};
		(enable ? collection.signalChildAdded : collection.signalChildRemoved).connect(takeLiverOnce);
		collection.setEnableChildren(enable);

		// Makes the nodes readable for the comparison in both cases. After enabling it changes
		// nothing; after disabling it brings back the two kept nodes at their old addresses, and
		// the slot stays silent because it listens to removals there.
		collection.setEnableChildren(true);
		const std::vector<Data*> held = collection.children().getAll();
		ASSERT_EQ(held.size(), 2u);
		EXPECT_EQ(announced, held) << (enable ? "enabling" : "disabling");
	}
}

TEST(AnatomicalStructureCollection, OperationsEndWhereAReceiverDeletesTheirCollection)
{
	// Each went on with the freed collection after the signal (invalid reads under valgrind).
	std::unique_ptr<GenericASC> collection;
	std::unique_ptr<GenericASC> other;
	// Runs from inside a slot, so the collection is destroyed while one of its own methods is
	// still on the stack. That method may touch no member once the signal returns and has to leave
	// at once.
	const auto deleteCollection = [&] { collection.reset(); };
	const std::vector<std::pair<std::string, std::function<void()>>> cases = {
		{"clear",
			[&] {
				collection->signalAnatomicalStructureRemoved.connect([&](AnatomicalStructure*) { deleteCollection(); });
				collection->clear();
			}},
		{"merge into itself",
			[&] {
				collection->signalAnatomicalStructureAdded.connect([&](AnatomicalStructure*) { deleteCollection(); });
				collection->merge(*collection, false);
			}},
		{"merge of a collection deleted meanwhile",
			[&] {
				collection->signalAnatomicalStructureAdded.connect([&](AnatomicalStructure*) { other.reset(); });
				collection->merge(*other, false);
				// The fixture's three structures plus the one copy made before the slot deleted
				// the source give 4. The merge keeps that copy and stops, since what remained to
				// be copied is gone.
				EXPECT_EQ(collection->numAnatomicalStructures(), 4) << "the first copy stays";
			}},
		{"switching children on",
			[&] {
				collection->signalChildAdded.connect([&](Data*) { deleteCollection(); });
				collection->setEnableChildren(true);
			}},
	};
	for (const auto& [name, run] : cases)
	{
		// Every case starts from two fresh collections, because the case before it deleted one of
		// them and left its slots on the other.
		collection = makeThreeStructureCollection();
		other = makeThreeStructureCollection();
		run();
		// One of the two must be gone, which proves that the slot ran. A case whose signal was not
		// emitted would otherwise pass without testing anything.
		EXPECT_TRUE(!collection || !other) << name;
	}
}

TEST(AnatomicalStructureCollection, WrapperFollowsImagesAndMeshesOnly)
{
	GenericASC collection;
	collection.addAnatomicalStructure(named("Kestrion.Heart"));
	AnatomicalStructure& heart = collection.anatomicalStructure(0);
	collection.setEnableChildren(true);
	auto* wrapper = dynamic_cast<CompoundData*>(collection.children().get(0));
	ASSERT_NE(wrapper, nullptr);
	ChildLog log;
	log.follow(*wrapper);

	// The entry owns the image set, and the raw pointer taken from it is the same object the node
	// announces as its child. The node therefore hands on the stored object itself, not a copy or
	// a further wrapper.
	SharedImageSet* first = heart.images().set("ct", makeImageSet({2, 2, 2}, {1, 1, 1}))->value().get();
	EXPECT_EQ(log.added, std::vector<Data*>{first});
	// Setting the same key again is announced as a removal of the old set and an addition of the
	// new one. Afterwards first is only an address, as its entry holds another object.
	SharedImageSet* second = heart.images().set("ct", makeImageSet({3, 3, 3}, {1, 1, 1}))->value().get();
	EXPECT_EQ(log.removed, std::vector<Data*>{first});
	EXPECT_EQ(log.added.back(), second);

	Mesh* mesh = heart.meshes().set("m", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}))->value().get();
	EXPECT_EQ(log.added.back(), mesh);
	EXPECT_EQ(wrapper->children().getAll(), (std::vector<Data*>{second, mesh}));

	// Adding both counts catches a stray removal as well as a stray addition. Keypoints, planes,
	// point clouds, graphs, splines and deformations set below must leave the sum unchanged.
	const std::size_t before = log.added.size() + log.removed.size();
	setKeypoint(heart, "k", {1, 1, 1});
	heart.planes()["p"].set(Eigen::Vector4d(0, 0, 1, 0));
	heart.pointclouds().set("c", makePointCloud({{0, 0, 0}}));
	heart.graphs().set("g", makeGraph({{0, 0, 0}}));
	heart.splines().set("s", std::make_unique<Spline>());
	heart.deformations()["d"].set(AnatomicalStructureDeformation());
	EXPECT_EQ(log.added.size() + log.removed.size(), before);

	// The returned mesh is dropped, so the check that follows compares its address without reading
	// it.
	heart.meshes().take("m");
	EXPECT_EQ(log.removed.back(), mesh);
}

// A receiver of the node's removal of the replaced object that took the structure out of the
// collection (which deletes its node) had the new object announced by the freed node, one that
// deleted the structure as well had it read from the freed entry, and one that took the entry out
// had its freed object announced as added (invalid reads under valgrind).
TEST(AnatomicalStructureCollection, AReplacementEndsWhereAReceiverDeletesTheNodeOrTheEntry)
{
	// The cases differ in what is left when the removal signal returns: the structure without its
	// node, neither of the two, or both of them without the entry.
	enum class Receiver { TakesStructure, DeletesStructure, TakesEntry };
	for (const Receiver receiver : {Receiver::TakesStructure, Receiver::DeletesStructure, Receiver::TakesEntry})
	{
		const int name = static_cast<int>(receiver);
		GenericASC collection;
		collection.addAnatomicalStructure(named("Kestrion.Heart"));
		AnatomicalStructure* heart = &collection.anatomicalStructure(0);
		// Filled before the children are enabled and before any slot is connected, so the first
		// set is not counted as an addition later.
		heart->images().set("ct", makeImageSet({2, 2, 2}, {1, 1, 1}));
		collection.setEnableChildren(true);
		Data* node = collection.children().get(0);
		auto* wrapper = dynamic_cast<CompoundData*>(node);
		ASSERT_NE(wrapper, nullptr);
		// Declared outside the slot so that a taken structure outlives it. In the TakesStructure
		// case the structure survives the replacement although its node is deleted; the
		// DeletesStructure case resets it within the slot.
		std::unique_ptr<AnatomicalStructure> taken;
		std::unique_ptr<SharedImageSet> takenSet;
		bool once = true;
		wrapper->signalChildRemoved.connect([&](Data*) {
			// Taking something out inside this slot can emit the same removal signal again. The
			// flag is cleared before acting, so a nested call returns without taking a second
			// time.
			if (!std::exchange(once, false))
				return;
			if (receiver == Receiver::TakesEntry)
				takenSet = heart->images().take("ct");
			else
				taken = collection.takeAnatomicalStructure(heart);
			if (receiver == Receiver::DeletesStructure)
				taken.reset();
		});
		int nodeAdded = 0;
		wrapper->signalChildAdded.connect([&](Data*) { ++nodeAdded; });
		int nodeDeleted = 0;
		node->signalDeleted.connect([&](const Data*) { ++nodeDeleted; });

		heart->images().set("ct", makeImageSet({3, 3, 3}, {1, 1, 1}));
		EXPECT_EQ(nodeAdded, 0) << name;
		EXPECT_EQ(nodeDeleted, receiver == Receiver::TakesEntry ? 0 : 1) << name;
		EXPECT_EQ(collection.numAnatomicalStructures(), receiver == Receiver::TakesEntry ? 1 : 0) << name;
		if (receiver == Receiver::TakesEntry)
		{
			ASSERT_NE(takenSet, nullptr);
			// The entry already holds the new set when the removal of the old one is announced.
			// What the slot takes is therefore 3 wide, not 2, and there is nothing left that could
			// be announced as added.
			EXPECT_EQ(takenSet->get(0)->descriptor().width(), 3) << "the new set was taken";
			EXPECT_TRUE(wrapper->children().getAll().empty());
		}
	}
}

// A receiver of the store's addition heard before the node that took the new entry out had the
// node announce the freed object read from the freed entry (invalid reads under valgrind).
TEST(AnatomicalStructureCollection, AnAdditionTakenOutByAnEarlierReceiverIsNotAnnounced)
{
	auto structure = named("Kestrion.Heart");
	AnatomicalStructure& heart = *structure;
	std::unique_ptr<SharedImageSet> taken;
	SignalReceiver earlier;
	// Connected before the structure joins a collection, which is when its node is made, so this
	// slot hears an addition ahead of the node. Connecting it later would reverse the order and
	// test something else.
	heart.images().signalEntryAdded.connect(&earlier, [&](const std::string& key, auto&) { taken = heart.images().take(key); });
	GenericASC collection;
	collection.addAnatomicalStructure(std::move(structure));
	collection.setEnableChildren(true);
	auto* wrapper = dynamic_cast<CompoundData*>(collection.children().get(0));
	ASSERT_NE(wrapper, nullptr);
	ChildLog log;
	log.follow(*wrapper);

	// The result of set is left alone here: the slot has taken the entry out by the time the call
	// returns.
	heart.images().set("ct", makeImageSet({2, 2, 2}, {1, 1, 1}));
	ASSERT_NE(taken, nullptr);
	EXPECT_TRUE(log.added.empty());
	EXPECT_TRUE(wrapper->children().getAll().empty());
}

TEST(AnatomicalStructureCollection, WrapperChildrenSkipEntriesWithoutObject)
{
	GenericASC collection;
	collection.addAnatomicalStructure(named("Kestrion.Heart"));
	AnatomicalStructure& heart = collection.anatomicalStructure(0);
	// Subscripting with an unknown key creates an entry that holds no object. Such an entry has
	// nothing to offer as a child, so the node lists only the mesh set under "real".
	heart.images()["empty"];
	heart.meshes()["empty"];
	Mesh* mesh = heart.meshes().set("real", makeMesh({{0, 0, 0}}))->value().get();
	collection.setEnableChildren(true);
	auto* wrapper = dynamic_cast<CompoundData*>(collection.children().get(0));
	ASSERT_NE(wrapper, nullptr);
	EXPECT_EQ(wrapper->children().getAll(), std::vector<Data*>{mesh});
}

TEST(AnatomicalStructureCollection, WrapperKeepsItsFirstName)
{
	GenericASC collection;
	collection.addAnatomicalStructure(named("Kestrion.Heart"));
	// The cast is needed because the collection hands out the base type, while setIdentifier is
	// called on the concrete one. The rename comes before the children are enabled, yet the node
	// keeps "Heart", since it was made when the structure was added.
	static_cast<GenericAnatomicalStructure&>(collection.anatomicalStructure(0)).setIdentifier("Kestrion.Liver");
	collection.setEnableChildren(true);
	EXPECT_EQ(collection.children().get(0)->name(), "Heart");
}

TEST(AnatomicalStructureCollection, BoundsLeaveImagesOut)
{
	GenericASC collection;
	auto imageOnly = named("Kestrion.Head");
	imageOnly->images().set("ct", makeImageSet({4, 4, 4}, {1, 1, 1}));
	collection.addAnatomicalStructure(std::move(imageOnly));
	EXPECT_TRUE(collection.bounds().isEmpty());

	auto three = makeThreeStructureCollection();
	const Geometry::AlignedBox box = three->bounds();
	// The box spans all three members: -1 and 5 match the extremes of the second one's point
	// cloud, -4 the low end of its spline, and 4 in x the third one's graph.
	EXPECT_TRUE(box.min().isApprox(Eigen::Vector3d(-1, -4, 0)));
	EXPECT_TRUE(box.max().isApprox(Eigen::Vector3d(4, 4, 5)));
}

TEST(AnatomicalStructureCollection, BoundsTakeInTheStructuresOfANestedCollection)
{
	auto inner = std::make_unique<GenericASC>();
	auto deep = named("Kestrion.Deep");
	setKeypoint(*deep, "far", {50, -60, 70});
	inner->addAnatomicalStructure(std::move(deep));
	setKeypoint(*inner, "own", {-5, 0, 0});
	GenericASC outer;
	outer.addAnatomicalStructure(std::move(inner));
	setKeypoint(outer, "own", {0, 0, 0});
	// The keypoints are (50, -60, 70) in the inner member, (-5, 0, 0) in the inner collection and
	// the origin in the outer one. Taking the least and greatest of each coordinate gives (-5,
	// -60, 0) and (50, 0, 70), so all three levels contribute.
	const Geometry::AlignedBox box = outer.bounds();
	EXPECT_TRUE(box.min().isApprox(Eigen::Vector3d(-5, -60, 0))) << box.min().transpose();
	EXPECT_TRUE(box.max().isApprox(Eigen::Vector3d(50, 0, 70))) << box.max().transpose();
}

TEST(AnatomicalStructureCollection, ClearTakesOutAndDeletesEveryStructure)
{
	auto collection = makeThreeStructureCollection();
	// Content of the collection's own has to go as well; with this keypoint left behind, empty()
	// would still be false after the members are gone.
	setKeypoint(*collection, "own", {0, 0, 0});
	std::vector<std::string> removed;
	int deleted = 0;
	for (AnatomicalStructure* structure : collection->anatomicalStructures())
		structure->signalDeleted.connect([&] { ++deleted; });
	// The slot reads the identifier, so a structure must still be alive when its removal is
	// announced and may be deleted only after that.
	collection->signalAnatomicalStructureRemoved.connect([&](AnatomicalStructure* s) { removed.push_back(s->identifier()); });
	collection->clear();
	EXPECT_EQ(removed, (std::vector<std::string>{"Kestrion.Spine.L1", "Kestrion.Spine.L2", "Kestrion.Spine.L3"}));
	EXPECT_EQ(deleted, 3);
	EXPECT_TRUE(collection->empty());
}

TEST(AnatomicalStructureCollection, BaseAddRefusesAndDeletes)
{
	BareCollection collection;
	auto structure = named("Kestrion.Heart");
	int deleted = 0;
	structure->signalDeleted.connect([&] { ++deleted; });
	// The base collection answers false and still consumes what it was given: the structure is
	// deleted during the call. A caller cannot get it back after a refusal.
	EXPECT_FALSE(collection.addAnatomicalStructure(std::move(structure)));
	EXPECT_EQ(deleted, 1);
	EXPECT_EQ(collection.takeAnatomicalStructure(nullptr), nullptr);
}

TEST(AnatomicalStructureCollection, BothBasesShareOneMatrixAndOneDescription)
{
	BareCollection collection;
	const Eigen::Matrix4d a = similarity(0.3, {0, 0, 1}, {1, 2, 3});
	collection.setMatrixToWorld(a);
	// The collection is both a Data and an AnatomicalStructure. Casting to either base and reading
	// the matrix there shows that the two views agree, whichever the value was set through; two
	// separate matrices would drift apart.
	EXPECT_TRUE(static_cast<AnatomicalStructure&>(collection).matrixToWorld().isApprox(a));
	const Eigen::Matrix4d b = similarity(0.6, {1, 0, 0}, {0, 1, 0});
	collection.setMatrixToWorld(b, true);
	EXPECT_TRUE(static_cast<Data&>(collection).matrix().isApprox(b));
	EXPECT_TRUE(collection.matrixToWorld().isApprox(b));
	EXPECT_EQ(static_cast<Data&>(collection).describe(), static_cast<AnatomicalStructure&>(collection).describe());
	EXPECT_EQ(collection.describe(), "Unnamed Anatomical Structure");
}
