/*
 * Exercises single store entries: what they hold before a value is set, what they announce and how
 * the local value follows the world value. A store is built over a pointer to an owner matrix, or
 * null for none; for points and meshes the local value is the world value seen through the inverse
 * of that matrix. Recorders and counters only note signals sent after they are connected.
 */
#include "StoreRecorder.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::Testing;

namespace
{
/// Counts the deletions of data objects.
struct DeletionCounter : SignalReceiver
{
	void watch(const Data& object)
	{
		object.signalDeleted.connect(this, [this](const Data*) { ++deleted; });
	}
	int deleted = 0;
};

TEST(KeyValueStoreEntry, EmptyEntriesHoldNaNAndIdentity)
{
	KeyValueStore<Eigen::Vector3d> points(nullptr);
	EXPECT_TRUE(points["a"].value().hasNaN());
	EXPECT_TRUE(points["a"].localValue().hasNaN());
	EXPECT_FALSE(points["a"].isValid());
	KeyValueStore<Eigen::Vector4d> planes(nullptr);
	// Every one of the four coefficients must be NaN; hasNaN, used above, is satisfied by a single
	// one.
	EXPECT_TRUE(planes["a"].value().array().isNaN().all());
	KeyValueStore<std::unique_ptr<Mesh>> meshes(nullptr);
	EXPECT_EQ(meshes["a"].value(), nullptr);
	EXPECT_EQ(meshes["a"].localValue(), Eigen::Matrix4d::Identity());
	KeyValueStore<AnatomicalStructureDeformation> deformations(nullptr);
	EXPECT_FALSE(deformations["a"].value().linearPart().center());
	EXPECT_EQ(deformations["a"].value().linearPart().translation(), Eigen::Vector3d::Zero());
	EXPECT_EQ(deformations["a"].store(), &deformations);
}

TEST(KeyValueStoreEntry, KeyIsTheMapsOwnText)
{
	KeyValueStore<Eigen::Vector3d> store(nullptr);
	auto& entry = store["k"];
	ASSERT_NE(entry.key(), nullptr);
	// Compares addresses, not text: key() points into the map's own node, so it must not be kept
	// after the entry is erased.
	EXPECT_EQ(entry.key(), &store.entries.find("k")->first);
	// An entry placed by hand is still found, by a walk.
	auto [it, inserted] = store.entries.try_emplace("hand", &store);
	ASSERT_TRUE(inserted);
	EXPECT_EQ(it->second.key(), &it->first);
}

TEST(KeyValueStoreEntry, AtOfAMissingKeyHandsOutAFreshSentinel)
{
	KeyValueStore<std::unique_ptr<Mesh>> store(nullptr);
	StoreRecorder<std::unique_ptr<Mesh>> recorder(store);
	Log::ScopedCapture capture;
	auto& sentinel = store.at("missing");
	EXPECT_FALSE(sentinel.isValid());
	EXPECT_EQ(sentinel.value(), nullptr);
	EXPECT_TRUE(sentinel.set(namedMesh("lost")));
	EXPECT_TRUE(sentinel.isValid());
	EXPECT_TRUE(store.entries.empty());
	EXPECT_TRUE(recorder.events.empty());

	const auto& again = store.at("missing");
	EXPECT_FALSE(again.isValid());
	EXPECT_EQ(again.value(), nullptr);
	// In order: the first lookup, the set on the sentinel, the second lookup. The set returned
	// true and stored its value, yet reached neither the map nor a receiver, and the second lookup
	// no longer sees it.
	EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{"Attempted to access missing element with key missing",
														   "Entry that was not part of map tried to emit signal",
														   "Attempted to access missing element with key missing"}));
	const KeyValueStore<std::unique_ptr<Mesh>>& constStore = store;
	EXPECT_FALSE(constStore.at("other").isValid());
}

TEST(KeyValueStoreEntry, EntryOutsideTheMapStoresButDoesNotAnnounce)
{
	KeyValueStore<Eigen::Vector3d> store(nullptr);
	StoreRecorder<Eigen::Vector3d> recorder(store);
	KeyValueStore<Eigen::Vector3d>::Entry orphan(&store);
	Log::ScopedCapture capture;
	EXPECT_TRUE(orphan.set({1, 2, 3}));
	EXPECT_TRUE(orphan.isValid());
	EXPECT_EQ(orphan.localValue(), Eigen::Vector3d(1, 2, 3));
	orphan.modify([] {});
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Entry that was not part of map tried to emit signal"});
	EXPECT_TRUE(recorder.events.empty());
}

TEST(KeyValueStoreEntry, PreviousObjectLivesThroughItsSignalThenDies)
{
	KeyValueStore<std::unique_ptr<Mesh>> store(nullptr);
	store.set("m", namedMesh("old"));
	DeletionCounter counter;
	counter.watch(*store.at("m").value());
	bool seenAlive = false;
	// By the time the signal is sent the entry already holds the new mesh, while the old one is
	// still alive behind the previous reference; it dies before set returns.
	store.signalEntryChanged.connect([&](const std::string&, Mesh& previous, KeyValueStore<std::unique_ptr<Mesh>>::Entry& entry) {
		seenAlive = counter.deleted == 0 && previous.name() == "old" && entry.value()->name() == "new";
	});
	store["m"].set(namedMesh("new"));
	EXPECT_TRUE(seenAlive);
	EXPECT_EQ(counter.deleted, 1);
}

TEST(KeyValueStoreEntry, DataObjectEntriesFollowOnlyTheirCurrentObject)
{
	Eigen::Matrix4d owner = Eigen::Matrix4d::Identity();
	owner(0, 3) = 1;
	KeyValueStore<std::unique_ptr<Mesh>> store(&owner);
	auto& entry = store["m"];
	entry.set(namedMesh("first"));
	Mesh* first = entry.value().get();
	// Keeping the returned pointer keeps the first mesh alive, so it can still be moved below to
	// show that the entry ignores it.
	auto previous = entry.exchange(namedMesh("second"));
	ASSERT_EQ(previous.get(), first);
	EXPECT_FALSE(first->signalTransformationChanged.isConnectedTo(&entry));
	EXPECT_TRUE(entry.value()->signalTransformationChanged.isConnectedTo(&entry));

	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m(1, 3) = 5;
	first->setMatrixToWorld(m);
	EXPECT_EQ(entry.localValue()(1, 3), 0);
	entry.value()->setMatrixToWorld(m);
	EXPECT_EQ(entry.localValue()(1, 3), 5);
	// The mesh sits at x = 0 and the owner at x = 1, so locally x is 0 - 1 = -1; y stays 5.
	EXPECT_EQ(entry.localValue()(0, 3), -1);

	// An object swapped in inside modify is followed as well.
	entry.modify([&] { entry.value() = namedMesh("third"); });
	entry.value()->setMatrixToWorld(m);
	EXPECT_EQ(entry.localValue()(1, 3), 5);

	// Taken out: no longer followed.
	auto taken = store.take("m");
	EXPECT_FALSE(taken->signalTransformationChanged.isConnectedTo(&entry));
}

TEST(KeyValueStoreEntry, SynchronizationAttributeGovernsTheLocalUpdate)
{
	Eigen::Matrix4d owner = Eigen::Matrix4d::Identity();
	owner(0, 3) = 10;
	KeyValueStore<Eigen::Vector3d> store(&owner);
	auto& entry = store["a"];
	entry.set({1, 0, 0});
	EXPECT_EQ(entry.localValue(), Eigen::Vector3d(-9, 0, 0));
	double x = 2;
	for (const bool synchronized : {false, true})
	{
		entry.modifyAttributes([&](Properties& p) { p.setParam("synchronization", synchronized); });
		// Read after the attribute edit, so that only the effect of set is compared. With
		// synchronization off the local x stays at -9 for world 3; with it on, world 4 gives 4 -
		// 10 = -6.
		const Eigen::Vector3d before = entry.localValue();
		entry.set({++x, 0, 0});
		EXPECT_EQ(entry.localValue() != before, synchronized);
	}
}

TEST(KeyValueStoreEntry, DestroyingAStoreIsSilentAndDeletesItsObjects)
{
	DeletionCounter counter;
	auto store = std::make_unique<KeyValueStore<std::unique_ptr<Mesh>>>(nullptr);
	StoreRecorder<std::unique_ptr<Mesh>> recorder(*store);
	for (const char* key : {"a", "b"})
	{
		store->set(key, namedMesh(key));
		counter.watch(*store->at(key).value());
	}
	// Drops the two additions recorded so far, so the check at the end sees only what the
	// destruction announces.
	recorder.take();
	store.reset();
	EXPECT_EQ(counter.deleted, 2);
	EXPECT_TRUE(recorder.events.empty());
}

// A value kind of another module: no value test, local value left as constructed.
struct Tag
{
	int n = 0;
};
}

// A specialization has to be written in a namespace that encloses the primary template, so the
// unnamed namespace is closed around it. It must also come before the first use of a store of Tag.
template <>
struct Kestrion::KeyValueTraits<Tag> : Kestrion::PassThroughValueTraits<Tag>
{
};

namespace
{
std::string describeTag(const Tag& tag)
{
	return std::to_string(tag.n);
}

TEST(KeyValueStoreEntry, PassThroughKindNeedsOnlyItsTraits)
{
	Eigen::Matrix4d owner = Eigen::Matrix4d::Identity() * 3;
	KeyValueStore<Tag> store(&owner);
	std::vector<std::string> events;
	store.signalEntryAdded.connect([&](const std::string& key, KeyValueStore<Tag>::Entry& e) { events.push_back("added " + key + " " + describeTag(e.value())); });
	store.signalEntryChanged.connect([&](const std::string& key, const Tag& previous, KeyValueStore<Tag>::Entry&) {
		events.push_back("changed " + key + " " + describeTag(previous));
	});
	store["t"].exchange(Tag{1});
	store["t"].exchange(Tag{2});
	EXPECT_EQ(events, (std::vector<std::string>{"added t 1", "changed t 1"}));
	// The value is 2 by now, but this kind derives no local value, so the owner matrix has no
	// effect and n keeps its initial 0.
	EXPECT_EQ(store.at("t").localValue().n, 0);
	const auto copy = store.clone();
	EXPECT_EQ(copy.at("t").value().n, 2);
}
}
