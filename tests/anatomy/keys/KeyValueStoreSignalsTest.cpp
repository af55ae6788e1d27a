/*
 * Runs actions on a KeyValueStore and compares the signals and error texts they cause with exact,
 * ordered lists. The first tests are tables: runCases builds a store for each row, lets a fixture
 * fill it, and then attaches the recorder and the log capture, so the fixture's own signals stay
 * out of the comparison. Keypoints and meshes refuse invalid input, while planes and deformations
 * go untested. The last two tests drive a store directly because they move the owner matrix or
 * block signals between steps.
 */
#include "StoreRecorder.h"

#include "tests/support/LogCapture.h"
#include "host/core/SignalBlocker.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace Kestrion;
using namespace Kestrion::Testing;

namespace
{
const double nan = std::numeric_limits<double>::quiet_NaN();

// One row of a table. Both lists are compared whole and in order, so an empty list asserts silence
// and an extra signal fails the row.
template <typename T>
struct SignalCase
{
	const char* name;
	std::function<void(KeyValueStore<T>&)> action;
	std::vector<std::string> events;
	std::vector<std::string> errors;
};

/// Runs each case on a fresh store made by `fixture`, comparing the signals and the level-4 texts.
template <typename T>
void runCases(const std::function<void(KeyValueStore<T>&)>& fixture, const std::vector<SignalCase<T>>& cases,
			  const Eigen::Matrix4d* owner = nullptr)
{
	for (const auto& c : cases)
	{
		// A new store per row keeps an action such as take or clear from affecting the rows after
		// it.
		KeyValueStore<T> store(owner);
		fixture(store);
		// Must follow the fixture: attached earlier, the recorder would also hold "added a (1 2
		// 3)" from the setup.
		StoreRecorder<T> recorder(store);
		Log::ScopedCapture capture;
		c.action(store);
		// The expectation does not stop the loop, so the row name is what identifies a failing
		// case.
		EXPECT_EQ(recorder.events, c.events) << c.name;
		EXPECT_EQ(capture.texts(Log::Error), c.errors) << c.name;
	}
}

// Keypoints: "a" valid at (1 2 3), "b" made by operator[] and never set.
void keypointFixture(KeyValueStore<Eigen::Vector3d>& store)
{
	store["a"].set(Eigen::Vector3d(1, 2, 3));
	store["b"];
}

// A changed signal from set or exchange carries the value before the change, whereas modify edits
// in place and signals afterwards, so it carries the new one. Refused input yields an error text
// and no signal, and the entry keeps its value.
TEST(KeyValueStoreSignals, Keypoints)
{
	using Store = KeyValueStore<Eigen::Vector3d>;
	// A uniform scale by 2 gives "a" the local value (0.5 1 1.5). As the owner stays put, world
	// from local computes (1 2 3) again, yet the change is still announced.
	const Eigen::Matrix4d owner = Eigen::Vector4d(2, 2, 2, 1).asDiagonal();
	runCases<Eigen::Vector3d>(
		keypointFixture,
		{
			{"operator[] alone", [](Store& s) { s["c"]; }, {}, {}},
			{"first set", [](Store& s) { s["c"].set({4, 5, 6}); }, {"added c (4 5 6)"}, {}},
			{"second set passes the previous value", [](Store& s) { s["a"].set({7, 8, 9}); }, {"changed a (1 2 3)"}, {}},
			{"set on an empty entry", [](Store& s) { s["b"].set({0, 0, 0}); }, {"added b (0 0 0)"}, {}},
			{"infinite component refused by set",
			 [](Store& s) { EXPECT_FALSE(s["a"].set({std::numeric_limits<double>::infinity(), 0, 0})); },
			 {},
			 {"Attempted to insert invalid entry (nullptr/NaN) into KeyValueStore!"}},
			{"NaN refused by set",
			 [](Store& s) { EXPECT_FALSE(s["a"].set({1, nan, 1})); },
			 {},
			 {"Attempted to insert invalid entry (nullptr/NaN) into KeyValueStore!"}},
			{"NaN refused by exchange",
			 [](Store& s) { EXPECT_TRUE(s["a"].exchange({nan, 0, 0}).hasNaN()); },
			 {},
			 {"Attempting to insert invalid entry (nullptr/NaN) into KeyValueStore"}},
			{"exchange returns the previous value",
			 [](Store& s) { EXPECT_EQ(s["a"].exchange({0, 0, 1}), Eigen::Vector3d(1, 2, 3)); },
			 {"changed a (1 2 3)"},
			 {}},
			{"modify passes the current value",
			 [](Store& s) {
				 auto& e = s["a"];
				 // The callback writes through the entry's own value, so by the time the signal is
				 // sent x is already 5 and the text reads (5 2 3).
				 e.modify([&] { e.value().x() = 5; });
			 },
			 {"changed a (5 2 3)"},
			 {}},
			{"modify to NaN keeps it and still announces",
			 [](Store& s) {
				 auto& e = s["a"];
				 // modify checks the value after the callback and does not roll back: the NaN
				 // stays, the entry remains valid, and both an error and a signal result.
				 e.modify([&] { e.value().y() = nan; });
				 EXPECT_TRUE(e.isValid());
			 },
			 {"changed a (1 nan 3)"},
			 {"Modification of entry resulted in invalid value"}},
			{"modify of an empty entry is refused",
			 [](Store& s) { s["b"].modify([] { ADD_FAILURE() << "called"; }); },
			 {},
			 {"Attempting to modify invalid entry"}},
			{"modifyAttributes announces the unchanged value",
			 [](Store& s) { s["a"].modifyAttributes([](Properties& p) { p.setParam("tag", 1); }); },
			 {"changed a (1 2 3)"},
			 {}},
			{"attributes of an empty entry",
			 [](Store& s) { EXPECT_EQ(s["b"].attributes().numParams(), 0u); },
			 {},
			 {"Invalid entry (nullptr/NaN) present in KeyValueStore"}},
			{"take", [](Store& s) { EXPECT_EQ(s.take("a"), Eigen::Vector3d(1, 2, 3)); }, {"removed a (1 2 3)"}, {}},
			{"take of a never-set entry", [](Store& s) { s.take("b"); }, {"removed b (nan nan nan)"}, {}},
			{"take of a missing key", [](Store& s) { EXPECT_TRUE(s.take("zz").hasNaN()); }, {}, {}},
			{"clear", [](Store& s) { s.clear(); }, {"removed a (1 2 3)", "removed b (nan nan nan)"}, {}},
			{"world from local", [](Store& s) { s.updateWorldFromLocal(); }, {"changed a (1 2 3)", "changed b (nan nan nan)"}, {}},
			{"local from world", [](Store& s) { s.updateLocalFromWorld(); }, {}, {}},
			{"at of a missing key",
			 [](Store& s) { s.at("zz"); },
			 {},
			 {"Attempted to access missing element with key zz"}},
		},
		&owner);
}

// Meshes: "m" holds mesh m1, "n" made by operator[] and never set.
void meshFixture(KeyValueStore<std::unique_ptr<Mesh>>& store)
{
	store.set("m", namedMesh("m1"));
	store["n"];
}

// Null means different things by level: the store's set treats it as a removal, silent for a
// missing key, while an entry's set refuses it with an error. A replacement is announced with the
// old mesh, hence "changed m m1" when m2 arrives.
TEST(KeyValueStoreSignals, Meshes)
{
	using Store = KeyValueStore<std::unique_ptr<Mesh>>;
	runCases<std::unique_ptr<Mesh>>(
		meshFixture,
		{
			{"store-level set of a new key", [](Store& s) { EXPECT_TRUE(s.set("x", namedMesh("x1"))); }, {"added x x1"}, {}},
			{"store-level set replaces", [](Store& s) { s.set("m", namedMesh("m2")); }, {"changed m m1"}, {}},
			{"store-level set with null removes",
			 [](Store& s) { EXPECT_EQ(s.set("m", nullptr), nullptr); },
			 {"removed m m1"},
			 {}},
			{"store-level set with null on a missing key", [](Store& s) { s.set("zz", nullptr); }, {}, {}},
			{"null refused by set",
			 [](Store& s) { EXPECT_FALSE(s["n"].set(nullptr)); },
			 {},
			 {"Attempted to insert invalid entry (nullptr/NaN) into KeyValueStore!"}},
			{"take of an entry without object erases silently",
			 [](Store& s) {
				 // There is no mesh to hand to a receiver, so no removed signal is sent, but the
				 // key must still disappear.
				 EXPECT_EQ(s.take("n"), nullptr);
				 EXPECT_FALSE(s.contains("n"));
			 },
			 {},
			 {}},
			{"clear skips the entry without object", [](Store& s) { s.clear(); }, {"removed m m1"}, {}},
			{"modify that drops the object announces nothing",
			 [](Store& s) {
				 auto& e = s["m"];
				 // Resetting the pointer leaves an entry that has been set but owns no mesh.
				 // Without an object there is nothing to pass along, so only the error appears.
				 e.modify([&] { e.value().reset(); });
			 },
			 {},
			 {"Modification of entry resulted in invalid value"}},
			{"exchange on a valid entry without object announces an addition",
			 [](Store& s) {
				 auto& e = s["m"];
				 e.modify([&] { e.value().reset(); });
				 // With no previous mesh to return or announce, the exchange gives null and counts
				 // as an addition rather than a change.
				 EXPECT_EQ(e.exchange(namedMesh("m3")), nullptr);
			 },
			 {"added m m3"},
			 {"Modification of entry resulted in invalid value"}},
			{"a matrix change of the mesh is no store signal",
			 [](Store& s) { s.at("m").value()->setMatrixToWorld(Eigen::Matrix4d::Identity() * 3); },
			 {},
			 {}},
			{"world from local", [](Store& s) { s.updateWorldFromLocal(); }, {}, {}},
		});
}

// The NaN and emptiness checks of keypoints do not apply to these two types: a NaN plane is
// stored, and modify runs on an entry that was never set.
TEST(KeyValueStoreSignals, PlanesAndDeformationsAreNeverTested)
{
	using Planes = KeyValueStore<Eigen::Vector4d>;
	runCases<Eigen::Vector4d>([](Planes& s) { s["p"]; },
							  {
								  {"NaN plane accepted", [](Planes& s) { EXPECT_TRUE(s["p"].set({nan, 0, 0, 1})); }, {"added p (nan 0 0 1)"}, {}},
								  {"modify of an empty plane runs", [](Planes& s) { s["p"].modify([] {}); }, {"changed p (nan nan nan nan)"}, {}},
								  {"attributes of an empty plane", [](Planes& s) { s["p"].attributes(); }, {}, {}},
							  });

	using Deformations = KeyValueStore<AnatomicalStructureDeformation>;
	runCases<AnatomicalStructureDeformation>(
		[](Deformations& s) { s["d"]; },
		{
			{"first exchange", [](Deformations& s) {
				 AnatomicalStructureDeformation d;
				 // This 2 is what the expected text "shift 2" shows; an entry that was never set
				 // reports shift 0.
				 d.linearPart().translation().x() = 2;
				 s["d"].exchange(std::move(d));
			 },
			 {"added d shift 2"}, {}},
			{"take of the empty deformation", [](Deformations& s) { s.take("d"); }, {"removed d shift 0"}, {}},
		});
}

TEST(KeyValueStoreSignals, SplinesFollowTheirOwnerWithTheSameObject)
{
	using Store = KeyValueStore<std::unique_ptr<Spline>>;
	Eigen::Matrix4d owner = Eigen::Matrix4d::Identity();
	// The store keeps the address of the matrix, so the write to owner below reaches it without
	// another call, and the matrix has to outlive the store.
	Store store(&owner);
	store.set("s", std::make_unique<Spline>(std::vector<Eigen::Vector3d>{{1, 0, 0}, {2, 0, 0}}));
	store["empty"];
	// Remembered to prove that the update moves the points inside the existing spline instead of
	// replacing the object.
	const Spline* object = store.at("s").value().get();
	StoreRecorder<std::unique_ptr<Spline>> recorder(store);
	// Shifts the owner by 10 along x, which takes the second point from (2 0 0) to (12 0 0) once
	// the update runs.
	owner(0, 3) = 10;
	store.updateWorldFromLocal();
	// The entry without object is skipped, also by the signal.
	EXPECT_EQ(recorder.events, std::vector<std::string>{"changed s spline[2]"});
	EXPECT_EQ(store.at("s").value().get(), object);
	EXPECT_EQ(object->getPoints()[1], Eigen::Vector3d(12, 0, 0));
}

TEST(KeyValueStoreSignals, BlockedSignalsDeliverNothingButTheStoreChanges)
{
	KeyValueStore<Eigen::Vector3d> store(nullptr);
	StoreRecorder<Eigen::Vector3d> recorder(store);
	{
		// Both blockers last until the inner scope ends and so cover the four calls. No key is set
		// twice, so no changed signal is due.
		SignalBlocker added(store.signalEntryAdded);
		SignalBlocker removed(store.signalEntryRemoved);
		store["a"].set({1, 1, 1});
		store["b"].set({2, 2, 2});
		store.take("a");
		// Only "b" is left here, so removal is exercised once through take and once through clear.
		store.clear();
	}
	EXPECT_TRUE(store.empty());
	EXPECT_TRUE(recorder.events.empty());
}
}
