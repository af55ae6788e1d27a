#include "StoreRecorder.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <optional>

using namespace Kestrion;
using namespace Kestrion::Testing;

namespace
{
using Points = KeyValueStore<Eigen::Vector3d>;
using Meshes = KeyValueStore<std::unique_ptr<Mesh>>;

void fill(Points& store, std::initializer_list<const char*> keys)
{
	for (const char* key : keys)
		store[key].set({1, 1, 1});
}

// Receivers of the removal signal change the store that `clear` is walking. Nested emissions of
// the same signal are dropped while the receiver's connection is live, so a nested removal is
// not recorded.
TEST(KeyValueStoreReentrancy, ClearSurvivesReceiversThatChangeTheStore)
{
	struct Case
	{
		const char* name;
		std::function<void(Points&, const std::string&)> receiver;
		std::vector<std::string> removed;
		std::set<std::string> left;
	};
	const std::vector<Case> cases = {
		{"takes the next key", [](Points& s, const std::string& k) { if (k == "a") s.take("b"); }, {"a", "c", "d"}, {}},
		{"takes a later key", [](Points& s, const std::string& k) { if (k == "a") s.take("c"); }, {"a", "b", "d"}, {}},
		{"adds a later key", [](Points& s, const std::string& k) { if (k == "b") s["e"].set({0, 0, 0}); }, {"a", "b", "c", "d", "e"}, {}},
		{"adds an earlier key", [](Points& s, const std::string& k) { if (k == "c") s["a"].set({0, 0, 0}); }, {"a", "b", "c", "d"}, {"a"}},
		{"clears from inside", [](Points& s, const std::string& k) { if (k == "a") s.clear(); }, {"a"}, {}},
		{"erases and re-adds the next key",
		 [](Points& s, const std::string& k) {
			 if (k == "a")
			 {
				 s.take("b");
				 s["b"].set({2, 2, 2});
			 }
		 },
		 {"a", "b", "c", "d"},
		 {}},
	};
	for (const auto& c : cases)
	{
		Points store(nullptr);
		fill(store, {"a", "b", "c", "d"});
		std::vector<std::string> removed;
		store.signalEntryRemoved.connect([&](const std::string& key, const Eigen::Vector3d&) {
			removed.push_back(key);
			c.receiver(store, key);
		});
		store.clear();
		EXPECT_EQ(removed, c.removed) << c.name;
		EXPECT_EQ(store.keys(), c.left) << c.name;
	}
}

TEST(KeyValueStoreReentrancy, MoveAssignmentSurvivesReceiversOnBothStores)
{
	Points source(nullptr);
	Points destination(nullptr);
	fill(source, {"a", "b", "c", "d"});
	std::vector<std::string> events;
	source.signalEntryRemoved.connect([&](const std::string& key, const Eigen::Vector3d&) {
		events.push_back("src removed " + key);
		if (key == "a")
			source.take("b");
	});
	destination.signalEntryAdded.connect([&](const std::string& key, Points::Entry&) {
		events.push_back("dst added " + key);
		// The destination already holds the next source key when the walk reaches it.
		if (key == "a")
			destination["c"].set({5, 5, 5});
	});
	destination.signalEntryRemoved.connect([&](const std::string& key, const Eigen::Vector3d&) { events.push_back("dst removed " + key); });
	destination = std::move(source);
	EXPECT_EQ(events, (std::vector<std::string>{"src removed a", "dst added a", "src removed c", "dst removed c", "dst added c",
												"src removed d", "dst added d"}));
	EXPECT_TRUE(source.empty());
	EXPECT_EQ(destination.keys(), (std::set<std::string>{"a", "c", "d"}));
	EXPECT_EQ(destination.at("c").value(), Eigen::Vector3d(1, 1, 1));
	for (const auto& [key, entry] : destination.entries)
		EXPECT_EQ(entry.key(), &key);
}

// A receiver puts back a key of the destination that an arriving entry had to clear: the arriving
// entry cannot be placed, and that loss is reported, not silent.
TEST(KeyValueStoreReentrancy, MoveAssignmentReportsAnEntryItCouldNotPlace)
{
	Points source(nullptr);
	Points destination(nullptr);
	fill(source, {"a", "c"});
	SignalReceiver owner;
	destination.signalEntryAdded.connect(&owner, [&](const std::string& key, Points::Entry&) {
		if (key == "a")
			destination["c"].set({5, 5, 5});
	});
	destination.signalEntryRemoved.connect(&owner, [&](const std::string& key, const Eigen::Vector3d& value) {
		if (key == "c" && value.x() == 5)
			destination["c"].set({6, 6, 6});
	});
	Log::ScopedCapture capture;
	destination = std::move(source);
	EXPECT_TRUE(source.empty());
	EXPECT_EQ(destination.at("c").value(), Eigen::Vector3d(6, 6, 6));
	const std::vector<std::string> errors = capture.texts(Log::Error);
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_NE(errors.front().find("entry c"), std::string::npos) << errors.front();
}

TEST(KeyValueStoreReentrancy, ReceiversMayEraseTheAnnouncedEntry)
{
	Meshes store(nullptr);
	store.signalEntryAdded.connect([&](const std::string& key, Meshes::Entry&) { store.take(key); });
	EXPECT_EQ(store.set("m", namedMesh("m")), nullptr);
	EXPECT_FALSE(store.contains("m"));

	Points points(nullptr);
	fill(points, {"a", "b"});
	points.signalEntryChanged.connect([&](const std::string& key, const Eigen::Vector3d&, Points::Entry&) {
		if (key == "a")
			points.take("b");
		points.take(key);
	});
	points.updateWorldFromLocal();
	EXPECT_TRUE(points.empty());
}

// An edit may erase the very entry it edits (directly, or through a receiver of some other
// signal): nothing of the erased entry may be read or announced afterwards.
TEST(KeyValueStoreReentrancy, EditThatErasesItsOwnEntry)
{
	struct Case
	{
		const char* name;
		std::function<void(Points&)> edit;
		std::vector<std::string> events;
		std::set<std::string> left;
	};
	const std::vector<Case> cases = {
		{"takes it", [](Points& s) { s.take("a"); }, {"removed a (1 1 1)"}, {"b"}},
		{"clears the store", [](Points& s) { s.clear(); }, {"removed a (1 1 1)", "removed b (1 1 1)"}, {}},
		{"takes it and puts a new one under its key",
		 [](Points& s) {
			 s.take("a");
			 s["a"].set({2, 2, 2});
		 },
		 {"removed a (1 1 1)", "added a (2 2 2)"},
		 {"a", "b"}},
		{"erases it inside a nested edit",
		 [](Points& s) { s.at("a").modify([&s] { s.take("a"); }); },
		 {"removed a (1 1 1)"},
		 {"b"}},
	};
	for (const auto& c : cases)
	{
		Points store(nullptr);
		fill(store, {"a", "b"});
		StoreRecorder<Eigen::Vector3d> recorder(store);
		store.at("a").modify([&] { c.edit(store); });
		EXPECT_EQ(recorder.take(), c.events) << c.name;
		EXPECT_EQ(store.keys(), c.left) << c.name;
	}

	Meshes meshes(nullptr);
	meshes.set("m", namedMesh("m"));
	StoreRecorder<std::unique_ptr<Mesh>> recorder(meshes);
	meshes.at("m").modify([&] { meshes.take("m"); });
	EXPECT_EQ(recorder.take(), std::vector<std::string>{"removed m m"});
	EXPECT_TRUE(meshes.empty());
}

TEST(KeyValueStoreReentrancy, NestedAnnouncementReachesNoLiveReceiver)
{
	Points store(nullptr);
	std::vector<std::string> added;
	store.signalEntryAdded.connect([&](const std::string& key, Points::Entry&) {
		added.push_back(key);
		if (key == "a")
			store["b"].set({2, 2, 2});
	});
	store["a"].set({1, 1, 1});
	EXPECT_EQ(added, std::vector<std::string>{"a"});
	EXPECT_TRUE(store.at("b").isValid());
}

// A receiver of the removal that a rename announces may change the store before the entry lands
// under its new key; receivers must end up told where the entry is.
TEST(KeyValueStoreReentrancy, RenameAnnouncesWhereTheEntryEndsUp)
{
	struct Case
	{
		const char* name;
		std::function<void(Points&)> receiver;
		bool renamed;
		std::vector<std::string> events;
		std::map<std::string, double> left;
	};
	const std::vector<Case> cases = {
		{"changes nothing", [](Points&) {}, true, {"removed a (1 1 1)", "added b (1 1 1)", "changed b (1 1 1)"}, {{"b", 1}}},
		{"takes the new key", [](Points& s) { s["b"].set({2, 2, 2}); }, false,
		 {"removed a (1 1 1)", "added b (2 2 2)", "added a (1 1 1)"}, {{"a", 1}, {"b", 2}}},
		{"takes both keys",
		 [](Points& s) {
			 s["b"].set({2, 2, 2});
			 s["a"].set({3, 3, 3});
		 },
		 false, {"removed a (1 1 1)", "added b (2 2 2)", "added a (3 3 3)"}, {{"a", 3}, {"b", 2}}},
	};
	for (const auto& c : cases)
	{
		Points store(nullptr);
		fill(store, {"a"});
		StoreRecorder<Eigen::Vector3d> recorder(store);
		SignalReceiver receiver;
		store.signalEntryRemoved.connect(&receiver, [&](const std::string&, const Eigen::Vector3d&) { c.receiver(store); });
		EXPECT_EQ(store.rename("a", "b"), c.renamed) << c.name;
		EXPECT_EQ(recorder.take(), c.events) << c.name;
		std::map<std::string, double> left;
		for (const auto& [key, entry] : store.entries)
		{
			left[key] = entry.value().x();
			EXPECT_TRUE(entry.isValid()) << c.name << " " << key;
			EXPECT_EQ(entry.key(), &key) << c.name;
		}
		EXPECT_EQ(left, c.left) << c.name;
	}
}

// A receiver of what a rename announces may destroy the store, with the structure that owns it:
// the rename ends there.
TEST(KeyValueStoreReentrancy, RenameEndsWhereAReceiverDestroysTheStore)
{
	for (const bool atRemoval : {true, false})
	{
		SCOPED_TRACE(atRemoval ? "removal" : "addition");
		auto store = std::make_unique<Meshes>(nullptr);
		store->set("a", namedMesh("a"));
		store->set("b", namedMesh("b"));
		SignalReceiver owner;
		int announced = 0;
		const auto destroy = [&] {
			++announced;
			store.reset();
		};
		if (atRemoval)
			store->signalEntryRemoved.connect(&owner, [&](const std::string&, Mesh&) { destroy(); });
		else
			store->signalEntryAdded.connect(&owner, [&](const std::string&, Meshes::Entry&) { destroy(); });
		Meshes* renaming = store.get();
		EXPECT_FALSE(renaming->rename("a", "z"));
		EXPECT_FALSE(store);
		EXPECT_EQ(announced, 1);
	}
}

// Any operation that announces entries may see a receiver destroy a store it works on, on either
// store's signals: it ends there. The first store holds a, b, c, the second b, c, d, e.
TEST(KeyValueStoreReentrancy, OperationsEndWhereAReceiverDestroysAStore)
{
	struct Case
	{
		const char* name;
		int destroyed;  // which store a receiver destroys
		int heard;  // the store whose signal that receiver hears
		bool atAddition;  // at an addition, else at a removal
		std::function<void(Points& first, Points& second)> operation;
		std::set<std::string> firstLeft;  // when the second store goes
	};
	const std::vector<Case> cases = {
		{"clear", 0, 0, false, [](Points& first, Points&) { first.clear(); }, {}},
		{"removing what the other lacks", 1, 1, false,
		 [](Points& first, Points& second) { first.removeEntriesMissingIn(second); }, {"a", "b", "c"}},
		{"moving from it", 1, 1, false, [](Points& first, Points& second) { first = std::move(second); }, {"b"}},
		{"moving from it, as the destination is cleared", 1, 0, false,
		 [](Points& first, Points& second) { first = std::move(second); }, {}},
		{"moving from it, as an entry arrives", 1, 0, true, [](Points& first, Points& second) { first = std::move(second); },
		 {"b"}},
		{"moving into it, as it is cleared", 0, 0, false, [](Points& first, Points& second) { first = std::move(second); }, {}},
		{"moving into it, as an entry arrives", 0, 0, true, [](Points& first, Points& second) { first = std::move(second); }, {}},
		{"moving into it, as an entry leaves the source", 0, 1, false,
		 [](Points& first, Points& second) { first = std::move(second); }, {}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::array<std::unique_ptr<Points>, 2> stores = {std::make_unique<Points>(nullptr), std::make_unique<Points>(nullptr)};
		fill(*stores[0], {"a", "b", "c"});
		fill(*stores[1], {"b", "c", "d", "e"});
		std::unique_ptr<Points>& victim = stores[static_cast<std::size_t>(c.destroyed)];
		Points& heard = *stores[static_cast<std::size_t>(c.heard)];
		SignalReceiver owner;
		int announced = 0;
		// A receiver on the other store may hear more after the victim went.
		const auto destroy = [&] {
			if (!victim)
				return;
			++announced;
			victim.reset();
		};
		if (c.atAddition)
			heard.signalEntryAdded.connect(&owner, [&](const std::string&, Points::Entry&) { destroy(); });
		else
			heard.signalEntryRemoved.connect(&owner, [&](const std::string&, const Eigen::Vector3d&) { destroy(); });
		Points& first = *stores[0];
		Points& second = *stores[1];
		c.operation(first, second);
		EXPECT_FALSE(victim);
		EXPECT_EQ(announced, 1);
		// A surviving destination keeps what arrived until the source went, with local values.
		if (c.destroyed == 1)
		{
			EXPECT_EQ(first.keys(), c.firstLeft);
			for (const auto& [key, entry] : first.entries)
				EXPECT_TRUE(entry.localValue().isApprox(entry.value())) << key;
		}
	}

	auto meshes = std::make_unique<Meshes>(nullptr);
	SignalReceiver owner;
	meshes->signalEntryAdded.connect(&owner, [&](const std::string&, Meshes::Entry&) { meshes.reset(); });
	Meshes* setting = meshes.get();
	EXPECT_EQ(setting->set("m", namedMesh("m")), nullptr);
	EXPECT_FALSE(meshes);
}
}

// A removed object dies once its removal was announced; receivers of its own deletion may change
// or destroy the store that `clear` walks. The store holds a, b and c.
TEST(KeyValueStoreReentrancy, ClearSurvivesReceiversOfARemovedObjectsDeletion)
{
	struct Case
	{
		const char* name;
		std::function<void(std::unique_ptr<Meshes>&)> atDeletionOfA;
		std::vector<std::string> removed;
	};
	const std::vector<Case> cases = {
		{"takes the next key", [](std::unique_ptr<Meshes>& s) { s->take("b"); }, {"a", "b", "c"}},
		{"destroys the store", [](std::unique_ptr<Meshes>& s) { s.reset(); }, {"a"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto store = std::make_unique<Meshes>(nullptr);
		for (const char* key : {"a", "b", "c"})
			store->set(key, namedMesh(key));
		std::vector<std::string> removed;
		store->signalEntryRemoved.connect([&](const std::string& key, Mesh&) { removed.push_back(key); });
		SignalReceiver watcher;
		store->at("a").value()->signalDeleted.connect(&watcher, [&](const Data*) { c.atDeletionOfA(store); });
		Meshes* clearing = store.get();
		clearing->clear();
		EXPECT_EQ(removed, c.removed);
		EXPECT_TRUE(!store || store->empty());
	}
}

// A store that goes deletes its objects silently; receivers of an object's own deletion that
// look into the dying store, or take from it, find it empty.
TEST(KeyValueStoreReentrancy, ObjectsOfADyingStoreFindItEmpty)
{
	auto store = std::make_unique<Meshes>(nullptr);
	for (const char* key : {"a", "b", "c"})
		store->set(key, namedMesh(key));
	int removed = 0;
	store->signalEntryRemoved.connect([&](const std::string&, Mesh&) { ++removed; });
	Meshes* dying = store.get();
	SignalReceiver watcher;
	std::vector<std::size_t> sizesSeen;
	for (const char* key : {"a", "b", "c"})
		dying->at(key).value()->signalDeleted.connect(&watcher, [&, dying](const Data*) {
			sizesSeen.push_back(dying->keys().size());
			dying->take("b");
		});
	store.reset();
	EXPECT_EQ(sizesSeen, (std::vector<std::size_t>{0, 0, 0}));
	EXPECT_EQ(removed, 0);
}

// The clone function is the caller's: at b it changes or destroys the store a, b, c being cloned.
TEST(KeyValueStoreReentrancy, CloneWalksTheStoreAsTheCloneFunctionLeavesIt)
{
	struct Case
	{
		const char* name;
		std::function<void(std::unique_ptr<Points>& source)> atB;
		std::set<std::string> cloned;
	};
	const std::vector<Case> cases = {
		{"taking b", [](std::unique_ptr<Points>& source) { source->take("b"); }, {"a", "b", "c"}},
		{"taking c", [](std::unique_ptr<Points>& source) { source->take("c"); }, {"a", "b"}},
		{"clearing it", [](std::unique_ptr<Points>& source) { source->clear(); }, {"a", "b"}},
		{"adding bb", [](std::unique_ptr<Points>& source) { (*source)["bb"].set({2, 2, 2}); }, {"a", "b", "bb", "c"}},
		{"destroying it", [](std::unique_ptr<Points>& source) { source.reset(); }, {"a", "b"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto source = std::make_unique<Points>(nullptr);
		fill(*source, {"a", "b", "c"});
		(*source)["b"].modifyAttributes([](Properties& p) { p.setParam("tag", 7); });
		Log::ScopedCapture capture;
		Points* cloning = source.get();
		int calls = 0;
		const Points copy = cloning->clone([&](const Eigen::Vector3d& v) {
			const Eigen::Vector3d value = v;
			if (++calls == 2)
				c.atB(source);
			return value;
		});
		EXPECT_EQ(copy.keys(), c.cloned);
		EXPECT_EQ(copy.at("b").attributes().optionalParam<int>("tag"), 7);
		EXPECT_EQ(capture.texts(Log::Error).size(), source ? 0u : 1u) << "a clone cut short says so";
	}
}

// A receiver heard first takes out the entry being announced; the receivers after it still get
// that entry: alive, no longer valid and no longer in the store. The store holds a and b.
TEST(KeyValueStoreReentrancy, ReceiversAfterOneThatErasesTheAnnouncedEntryFindItOut)
{
	struct Case
	{
		const char* name;
		std::function<void(Points&)> operation;
		std::vector<std::string> heardAfter;
	};
	const std::vector<Case> cases = {
		{"first value", [](Points& s) { s["c"].set({3, 3, 3}); }, {"added c out"}},
		{"new value", [](Points& s) { s.at("a").set({2, 2, 2}); }, {"changed a out (1 1 1)"}},
		{"attribute edit", [](Points& s) { s.at("a").modifyAttributes([](Properties& p) { p.setParam("tag", 1); }); },
		 {"changed a out (1 1 1)"}},
		{"world from local", [](Points& s) { s.updateWorldFromLocal(); }, {"changed a out (1 1 1)", "changed b out (1 1 1)"}},
		{"rename", [](Points& s) { s.rename("a", "z"); }, {"added z out"}},
		{"move assignment",
		 [](Points& s) {
			 Points source(nullptr);
			 fill(source, {"c"});
			 s = std::move(source);
		 },
		 {"added c out"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Points store(nullptr);
		fill(store, {"a", "b"});
		SignalReceiver first;
		store.signalEntryAdded.connect(&first, [&](const std::string& key, Points::Entry&) { store.take(key); });
		store.signalEntryChanged.connect(&first, [&](const std::string& key, const Eigen::Vector3d&, Points::Entry&) {
			store.take(key);
		});
		std::vector<std::string> heard;
		const auto state = [&](const std::string& key, const Points::Entry& entry) {
			return key + (entry.isValid() || store.contains(key) || entry.key() ? " in" : " out");
		};
		store.signalEntryAdded.connect([&](const std::string& key, Points::Entry& entry) { heard.push_back("added " + state(key, entry)); });
		store.signalEntryChanged.connect([&](const std::string& key, const Eigen::Vector3d& value, Points::Entry& entry) {
			heard.push_back("changed " + state(key, entry) + " " + describe(value));
		});
		c.operation(store);
		EXPECT_EQ(heard, c.heardAfter);
	}

	// A receiver renames the arriving entry, and a receiver of that rename's removal takes both
	// keys: the entry has no place left, and the receivers after still get it, no longer held.
	{
		Points store(nullptr);
		SignalReceiver first;
		store.signalEntryAdded.connect(&first, [&](const std::string& key, Points::Entry&) {
			SignalReceiver taker;
			store.signalEntryRemoved.connect(&taker, [&](const std::string&, const Eigen::Vector3d&) {
				store["z"].set({7, 7, 7});
				store["c"].set({8, 8, 8});
			});
			EXPECT_FALSE(store.rename(key, "z"));
		});
		std::vector<std::string> heard;
		store.signalEntryAdded.connect([&](const std::string& key, Points::Entry& entry) {
			heard.push_back(key + (entry.key() ? " held " : " unheld ") + describe(entry.value()));
		});
		store["c"].set({3, 3, 3});
		EXPECT_EQ(heard, std::vector<std::string>{"c unheld (3 3 3)"});
		EXPECT_EQ(store.at("c").value(), Eigen::Vector3d(8, 8, 8));
	}

	// A mesh entry taken out as it arrives: the receivers after find it empty.
	Meshes meshes(nullptr);
	SignalReceiver first;
	meshes.signalEntryAdded.connect(&first, [&](const std::string& key, Meshes::Entry&) { meshes.take(key); });
	std::vector<bool> heldObject;
	meshes.signalEntryAdded.connect([&](const std::string&, Meshes::Entry& entry) { heldObject.push_back(entry.value() != nullptr); });
	EXPECT_EQ(meshes.set("m", namedMesh("m")), nullptr);
	EXPECT_EQ(heldObject, std::vector<bool>{false});
	EXPECT_TRUE(meshes.empty());
}

// A change announced with the entry's own object: a receiver heard first takes the object out and
// drops it, or puts another in its place. The receivers after it must not be handed the dropped
// object; the store holds mesh a and b.
TEST(KeyValueStoreReentrancy, ReceiversAfterOneThatDropsTheAnnouncedObjectAreNotHandedIt)
{
	struct Case
	{
		const char* name;
		std::function<void(Meshes&, const std::string&)> drop;
		std::function<void(Meshes&)> operation;
	};
	const auto takeIt = [](Meshes& s, const std::string& key) { s.take(key); };
	const auto replaceIt = [](Meshes& s, const std::string& key) { s.at(key).set(namedMesh("new")); };
	const auto edit = [](Meshes& s) { s.at("a").modify([] {}); };
	const auto rename = [](Meshes& s) { s.rename("a", "z"); };
	const std::vector<Case> cases = {
		{"edit, taken", takeIt, edit},
		{"edit, replaced", replaceIt, edit},
		{"rename, taken", takeIt, rename},
		{"rename, replaced", replaceIt, rename},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Meshes store(nullptr);
		store.set("a", namedMesh("a"));
		store.set("b", namedMesh("b"));
		SignalReceiver first;
		store.signalEntryChanged.connect(&first, [&](const std::string& key, Mesh&, Meshes::Entry&) { c.drop(store, key); });
		std::vector<std::string> heard;
		store.signalEntryChanged.connect([&](const std::string& key, Mesh& mesh, Meshes::Entry&) {
			heard.push_back(key + " " + describe(mesh));
		});
		c.operation(store);
		EXPECT_EQ(heard, std::vector<std::string>{});
	}

	// A spline re-derived from its local value, taken out by the first receiver.
	using Splines = KeyValueStore<std::unique_ptr<Spline>>;
	Splines splines(nullptr);
	splines.set("s", std::make_unique<Spline>());
	SignalReceiver first;
	splines.signalEntryChanged.connect(&first, [&](const std::string& key, const Spline&, Splines::Entry&) { splines.take(key); });
	std::vector<std::string> heard;
	splines.signalEntryChanged.connect([&](const std::string& key, const Spline& spline, Splines::Entry&) {
		heard.push_back(key + " " + describe(spline));
	});
	splines.updateWorldFromLocal();
	EXPECT_EQ(heard, std::vector<std::string>{});
	EXPECT_TRUE(splines.empty());
}

// A receiver of an entry's announcement may move the store into a new one and let that go: the
// receivers after it are handed the announced entry, which stays with the announcing store,
// alive, retired and without its value, while the content moved over.
TEST(KeyValueStoreReentrancy, AMoveOutOfAStoreLeavesTheAnnouncedEntryToTheReceiversStillToCome)
{
	Points store(nullptr);
	store["k"].attributes().setParam("label", std::string("tip"));
	bool movedHeldIt = false;
	store.signalEntryAdded.connect([&](const std::string&, Points::Entry&) {
		std::optional<Points> moved;
		moved.emplace(std::move(store));
		movedHeldIt = moved->contains("k") && moved->at("k").isValid() && moved->at("k").value() == Eigen::Vector3d(1, 2, 3) &&
			moved->at("k").attributes().optionalParam<std::string>("label") == std::string("tip");
	});
	std::vector<bool> later;
	store.signalEntryAdded.connect([&](const std::string&, Points::Entry& entry) {
		later.push_back(entry.isValid());
		later.push_back(entry.key() == nullptr);
	});
	store["k"].set(Eigen::Vector3d(1, 2, 3));
	EXPECT_TRUE(movedHeldIt);
	EXPECT_EQ(later, (std::vector<bool>{false, true}));
	EXPECT_TRUE(store.empty());
}
