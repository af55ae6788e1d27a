/*
 * Checks operations on a whole store: clear, clone, move construction, move assignment and removal
 * of keys absent from another store. World values are what travels between stores, and local
 * values are derived again for the receiving owner. A clone has no owner, while move assignment
 * leaves both stores their own owner and observers and signals entry by entry. Entries that were
 * never set are treated by type: keypoints arrive as NaN, deformations as the identity, and meshes
 * are left out.
 */
#include "StoreRecorder.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::Testing;

namespace
{
using Points = KeyValueStore<Eigen::Vector3d>;
using Meshes = KeyValueStore<std::unique_ptr<Mesh>>;

// Inverting a pure shift negates it, so expected local values are simply the world position minus
// these numbers.
Eigen::Matrix4d translation(double x, double y, double z)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
	return m;
}

TEST(KeyValueStoreClear, ReceiversSeeTheStoreWithoutTheRemovedEntry)
{
	Points store(nullptr);
	store["a"].set({1, 0, 0});
	store["b"].set({2, 0, 0});
	std::vector<std::string> seen;
	// Records the removed key, a colon and the keys still present. "a:b" therefore shows that "a"
	// had already left the store when its signal came, with "b" still waiting its turn.
	store.signalEntryRemoved.connect([&](const std::string& key, const Eigen::Vector3d&) {
		std::string keys = key + ":";
		for (const auto& k : store.keys())
			keys += k;
		seen.push_back(keys);
	});
	store.clear();
	EXPECT_EQ(seen, (std::vector<std::string>{"a:b", "b:"}));
	// Clearing an empty store sends nothing, so the count stays at 2.
	store.clear();
	EXPECT_EQ(seen.size(), 2u);
}

TEST(KeyValueStoreClear, MeshIsAliveDuringItsSignalAndUnfollowedAfter)
{
	Meshes store(nullptr);
	store.set("m", namedMesh("m"));
	// Starts false so that the test also fails if the signal is not sent at all.
	bool alive = false;
	store.signalEntryRemoved.connect([&](const std::string&, Mesh& mesh) {
		alive = mesh.name() == "m";
		// No longer followed: a matrix change reaches nothing of the store.
		mesh.setMatrixToWorld(translation(1, 2, 3));
		// The store must have dropped its connection before signalling; otherwise the matrix
		// change above would call back into an entry that is being removed.
		EXPECT_EQ(mesh.signalTransformationChanged.slotCount(), 0u);
	});
	store.clear();
	EXPECT_TRUE(alive);
	EXPECT_TRUE(store.empty());
}

TEST(KeyValueStoreClone, KeypointsCarryWorldValuesAndBecomeUnbound)
{
	// Under this owner "a" has the local value (-4 2 3). The clone has no owner, so its local
	// value becomes the world value (1 2 3).
	const Eigen::Matrix4d owner = translation(5, 0, 0);
	Points store(&owner);
	store["a"].set({1, 2, 3});
	store["a"].modifyAttributes([](Properties& p) { p.setParam("tag", 7); });
	store["b"];
	StoreRecorder<Eigen::Vector3d> recorder(store);

	Points copy = store.clone();
	EXPECT_EQ(copy.matrixToWorld, nullptr);
	EXPECT_EQ(copy.keys(), store.keys());
	EXPECT_EQ(copy.at("a").value(), Eigen::Vector3d(1, 2, 3));
	EXPECT_EQ(copy.at("a").localValue(), Eigen::Vector3d(1, 2, 3));
	EXPECT_EQ(copy.at("a").attributes().optionalParam<int>("tag"), 7);
	// Entries point back to their store, so a copied entry must name the clone and not the store
	// it was copied from.
	EXPECT_EQ(copy.at("a").store(), &copy);
	// A never-set keypoint entry becomes a valid entry that still holds NaN.
	EXPECT_TRUE(copy.at("b").isValid());
	EXPECT_TRUE(copy.at("b").value().hasNaN());

	// With a recorder on both sides, the next set shows that a change to the clone reaches its own
	// observers and not those of the source.
	StoreRecorder<Eigen::Vector3d> copyRecorder(copy);
	copy["a"].set({0, 0, 0});
	EXPECT_TRUE(recorder.events.empty());
	EXPECT_EQ(copyRecorder.events.size(), 1u);
	EXPECT_EQ(store.at("a").value(), Eigen::Vector3d(1, 2, 3));
}

// The keys are inserted as c, a, b, but the function must see them as a, b, c.
TEST(KeyValueStoreClone, CloneFunctionIsCalledOncePerEntryInKeyOrder)
{
	Points store(nullptr);
	for (const auto& key : {"c", "a", "b"})
		store[key].set({1, 1, 1});
	std::vector<double> calls;
	const Points copy = store.clone([&](const Eigen::Vector3d& v) {
		calls.push_back(v.x());
		// The size is read after the push, so the factor is 2 for a, 3 for b and 4 for c. The
		// values checked below thereby reveal the order of the calls.
		return Eigen::Vector3d(v * (calls.size() + 1.0));
	});
	EXPECT_EQ(calls.size(), 3u);
	EXPECT_EQ(copy.at("a").value().x(), 2);
	EXPECT_EQ(copy.at("c").value().x(), 4);
	EXPECT_EQ(store.at("c").value().x(), 1);
}

TEST(KeyValueStoreClone, MeshesAreNewObjectsAndNullEntriesAreSkipped)
{
	const Eigen::Matrix4d owner = translation(0, 1, 0);
	Meshes store(&owner);
	store.set("m", namedMesh("m"));
	store["n"];
	// The first round passes an empty function and relies on the store's own way of copying, the
	// second supplies one; both must behave alike.
	for (const bool withFunction : {false, true})
	{
		// Created per round, so the expected single warning is not mixed with the one from the
		// round before.
		Log::ScopedCapture capture;
		Meshes::CloneFunction function;
		if (withFunction)
			function = [](const Mesh& mesh) { return std::make_unique<Mesh>(mesh); };
		Meshes copy = store.clone(function);
		const auto records = capture.records();
		ASSERT_EQ(records.size(), 1u);
		EXPECT_EQ(records[0].level, Log::Warning);
		EXPECT_EQ(records[0].category, "AnatomyPlugin.KeyValueStore");
		EXPECT_EQ(records[0].text, "Skipping null entry during clone: n");
		EXPECT_FALSE(copy.contains("n"));
		ASSERT_TRUE(copy.contains("m"));
		EXPECT_NE(copy.at("m").value().get(), store.at("m").value().get());
		EXPECT_EQ(copy.at("m").value()->name(), "m");

		// Moves only the copy. It has no owner, so its local x becomes 3 at once, while the source
		// mesh keeps 0.
		copy.at("m").value()->setMatrixToWorld(translation(3, 0, 0));
		EXPECT_EQ(copy.at("m").localValue()(0, 3), 3);
		EXPECT_EQ(store.at("m").localValue()(0, 3), 0);
	}

	Log::ScopedCapture capture;
	// A function that returns null has the same effect as an entry without a mesh: the key is
	// skipped with a warning, so "m" is reported along with "n".
	const Meshes none = store.clone([](const Mesh&) { return std::unique_ptr<Mesh>(); });
	EXPECT_TRUE(none.empty());
	EXPECT_EQ(capture.texts(Log::Warning),
			  (std::vector<std::string>{"Skipping null entry during clone: m", "Skipping null entry during clone: n"}));
}

TEST(KeyValueStoreMove, ConstructorCarriesEntriesAndRepointsThem)
{
	Points source(nullptr);
	source["a"].set({1, 1, 1});
	StoreRecorder<Eigen::Vector3d> recorder(source);
	// Unlike move assignment, construction sends no signals and does not bring the source's
	// observers along, which is why a new recorder is attached below.
	Points moved(std::move(source));
	EXPECT_TRUE(source.empty());
	ASSERT_TRUE(moved.contains("a"));
	EXPECT_EQ(moved.at("a").store(), &moved);
	EXPECT_TRUE(recorder.events.empty());
	StoreRecorder<Eigen::Vector3d> movedRecorder(moved);
	moved["a"].set({2, 2, 2});
	EXPECT_EQ(movedRecorder.events, std::vector<std::string>{"changed a (1 1 1)"});
	EXPECT_TRUE(recorder.events.empty());
}

TEST(KeyValueStoreMove, AssignmentSignalSequence)
{
	// Different owners make visible that the destination derives local values from its own matrix.
	const Eigen::Matrix4d sourceOwner = translation(1, 0, 0);
	const Eigen::Matrix4d destinationOwner = translation(0, 0, 4);
	Points source(&sourceOwner);
	Points destination(&destinationOwner);
	destination["x"].set({9, 9, 9});
	source["b"].set({2, 0, 0});
	source["a"].set({1, 0, 0});
	// Left unset: it logs an error, sends no removed signal from the source, and still arrives as
	// a valid entry holding NaN.
	source["c"];

	std::vector<std::string> events;
	StoreRecorder<Eigen::Vector3d> src(source, "src ");
	StoreRecorder<Eigen::Vector3d> dst(destination, "dst ");
	// Both recorders append to one list so that the interleaving is visible.
	source.signalEntryRemoved.connect([&](const std::string& k, const Eigen::Vector3d&) { events.push_back("src removed " + k); });
	destination.signalEntryRemoved.connect([&](const std::string& k, const Eigen::Vector3d&) { events.push_back("dst removed " + k); });
	destination.signalEntryAdded.connect([&](const std::string& k, Points::Entry&) { events.push_back("dst added " + k); });

	Log::ScopedCapture capture;
	// The destination is emptied first. Then an entry leaves the source before it is added to the
	// destination, so receivers do not see it in both; this runs in key order, not insertion
	// order.
	destination = std::move(source);
	EXPECT_EQ(events, (std::vector<std::string>{"dst removed x", "src removed a", "dst added a", "src removed b", "dst added b",
												"dst added c"}));
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Trying to copy invalid entry c to new KeyValueStore"});
	EXPECT_EQ(dst.events.back(), "dst added c (nan nan nan)");

	EXPECT_TRUE(source.empty());
	EXPECT_EQ(source.matrixToWorld, &sourceOwner);
	EXPECT_EQ(destination.matrixToWorld, &destinationOwner);
	EXPECT_EQ(destination.at("a").value(), Eigen::Vector3d(1, 0, 0));
	// World (1 0 0) minus the destination's shift of (0 0 4).
	EXPECT_EQ(destination.at("a").localValue(), Eigen::Vector3d(1, 0, -4));
	EXPECT_EQ(destination.at("a").store(), &destination);
	EXPECT_TRUE(destination.at("c").isValid());

	// The source keeps its observers.
	src.take();
	source["z"].set({0, 0, 0});
	EXPECT_EQ(src.events, std::vector<std::string>{"src added z (0 0 0)"});
}

TEST(KeyValueStoreMove, MeshesStayTheSameObjectsAndEmptyEntriesAreDropped)
{
	Meshes source(nullptr);
	const Eigen::Matrix4d owner = translation(0, 2, 0);
	Meshes destination(&owner);
	source.set("m", namedMesh("m"));
	source["n"];
	// Ownership moves with the entry, so this pointer stays valid after the assignment and proves
	// that the mesh was not copied.
	Mesh* mesh = source.at("m").value().get();
	StoreRecorder<std::unique_ptr<Mesh>> dst(destination, "dst ");
	Log::ScopedCapture capture;
	destination = std::move(source);
	EXPECT_EQ(dst.events, std::vector<std::string>{"dst added m m"});
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Trying to copy invalid entry n to new KeyValueStore"});
	EXPECT_FALSE(destination.contains("n"));
	ASSERT_EQ(destination.at("m").value().get(), mesh);
	EXPECT_EQ(destination.at("m").localValue()(1, 3), -2);
	// The destination must now be the store following the mesh: 5 minus the owner's shift of 2
	// gives the local 3.
	mesh->setMatrixToWorld(translation(0, 5, 0));
	EXPECT_EQ(destination.at("m").localValue()(1, 3), 3);
}

// A deformation that was never set already holds a usable identity, so it is carried over and
// valid, where a mesh entry without an object would be dropped.
TEST(KeyValueStoreMove, DeformationsCarryTheIdentityOfAnEmptyEntry)
{
	KeyValueStore<AnatomicalStructureDeformation> source(nullptr);
	KeyValueStore<AnatomicalStructureDeformation> destination(nullptr);
	source["d"];
	Log::ScopedCapture capture;
	destination = std::move(source);
	ASSERT_TRUE(destination.contains("d"));
	EXPECT_TRUE(destination.at("d").isValid());
	EXPECT_EQ(destination.at("d").value().linearPart().translation(), Eigen::Vector3d::Zero());
}

TEST(KeyValueStoreMove, SelfAssignmentAndEmptySources)
{
	Points store(nullptr);
	store["a"].set({1, 1, 1});
	StoreRecorder<Eigen::Vector3d> recorder(store);
	Points& alias = store;
	// Assignment clears the destination before taking entries over, so without special treatment
	// of this case the store would lose its own content.
	store = std::move(alias);
	EXPECT_TRUE(recorder.events.empty());
	EXPECT_EQ(store.at("a").value(), Eigen::Vector3d(1, 1, 1));

	Points empty(nullptr);
	// An empty source still replaces the content, so "a" is removed and announced.
	store = std::move(empty);
	EXPECT_EQ(recorder.events, std::vector<std::string>{"removed a (1 1 1)"});
}

TEST(KeyValueStoreRemoveMissing, TakesOutOfTheOtherStore)
{
	Points reference(nullptr);
	// The key alone counts; that its value was never set does not matter for the comparison.
	reference["b"];
	Points other(nullptr);
	for (const char* key : {"a", "b", "c"})
		other[key].set({1, 1, 1});
	StoreRecorder<Eigen::Vector3d> recorder(other);
	// The argument is the store that loses entries: "a" and "c" are unknown to reference and go,
	// with signals in key order, while reference itself is unchanged.
	reference.removeEntriesMissingIn(other);
	EXPECT_EQ(recorder.events, (std::vector<std::string>{"removed a (1 1 1)", "removed c (1 1 1)"}));
	EXPECT_EQ(other.keys(), std::set<std::string>{"b"});
	EXPECT_EQ(reference.keys(), std::set<std::string>{"b"});
}
}
