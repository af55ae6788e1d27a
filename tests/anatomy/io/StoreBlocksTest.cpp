// Value-store, data-store and transform sub-blocks.
#include "IoFixture.h"

#include "anatomy/io/ASCKestrionFileUtils.h"
#include "anatomy/keys/KeyValueStore.h"
#include "anatomy/similarity/ScaledIso3.h"
#include "tests/support/LogCapture.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"

namespace Kestrion
{
namespace
{
using namespace ASCKestrionFileUtils;
using Testing::triangleMesh;

// Lists the keys in the order the store iterates them, entries without a value included, so the
// expected lists below have to be in key order.
template <typename T>
std::vector<std::string> names(const KeyValueStore<T>& store)
{
	std::vector<std::string> out;
	for (const auto& [key, entry] : store.entries)
		out.push_back(key);
	return out;
}

std::vector<std::string> subBlockNames(const Properties& block)
{
	std::vector<std::string> out;
	for (const Properties* sub : block.subPropertiesAll())
		out.push_back(sub->name());
	return out;
}

TEST(StoreBlocks, ValueStoresWriteInKeyOrderAndReadBack)
{
	KeyValueStore<Eigen::Vector3d> store(nullptr);
	// K1 is set before K0 on purpose of the check: the block must follow key order, not insertion
	// order. K0 takes position 0 and K1 position 1, so the attributes of K1 land in
	// "Attributes_1".
	store["K1"].set(Eigen::Vector3d(1, 2, 3));
	store["K0"].set(Eigen::Vector3d(4, 5, 6));
	store["K1"].modifyAttributes([](Properties& a) { a.setParam("weight", 2); });
	Properties block;
	saveValueStore(store, block);
	EXPECT_EQ(subBlockNames(block), (std::vector<std::string>{"Attributes_0", "Attributes_1"}));
	EXPECT_EQ(block.optionalParam<std::vector<std::string>>("Names"), (std::vector<std::string>{"K0", "K1"}));
	EXPECT_EQ(block.paramText("Values"), "4 5 6, 1 2 3");
	EXPECT_EQ(block.subProperties("Attributes_1")->optionalParam<int>("weight"), 2);

	KeyValueStore<Eigen::Vector3d> back(nullptr);
	ASSERT_TRUE(loadValueStore(back, block));
	EXPECT_EQ(back.at("K0").value(), Eigen::Vector3d(4, 5, 6));
	EXPECT_EQ(back.at("K1").attributes(), store.at("K1").attributes());

	// An empty store: both lists empty, nothing else; reading it changes nothing.
	Properties empty;
	saveValueStore(KeyValueStore<Eigen::Vector4d>(nullptr), empty);
	EXPECT_EQ(empty.paramText("Names"), "");
	EXPECT_EQ(empty.paramText("Values"), "");
	EXPECT_EQ(empty.numSubProperties(), 0u);
	EXPECT_TRUE(loadValueStore(back, empty));
	// The two entries read earlier are still there: loading adds to a store and does not clear it
	// first.
	EXPECT_EQ(back.size(), 2u);
}

TEST(StoreBlocks, ValueStoreReadingRules)
{
	struct Case
	{
		std::string names, values;
		bool result;
		std::vector<std::string> keys;
	};
	const std::vector<Case> cases = {
		{"\"K0\"", "", false, {}},                                      // lengths differ
		{"\"a\", \"b\"", "1 2 3, 4 5 6, 7 8 9", false, {}},             // lengths differ
		{"\"kestrion.bodyCenter\"", "1 2 3", true, {"Kestrion.Spine.Vertebra.Body.Center"}},
		{"\"A\", \"A\"", "1 1 1, 2 2 2", true, {"A"}},                  // the later position wins
		{"\"A\", \"B\"", "nan 0 0, 2 2 2", true, {"A", "B"}},           // a keypoint without value stays, empty
		{"\"kestrion.liver\", \"Kestrion.Liver\"", "1 1 1, 2 2 2", true, {"Kestrion.Liver", "kestrion.liver"}},
	};
	for (const Case& c : cases)
	{
		Properties block;
		block.setParamText("Names", c.names);
		// An empty text leaves "Values" out of the block altogether, so the first case has one
		// name and no list of values to go with it.
		if (!c.values.empty())
			block.setParamText("Values", c.values);
		KeyValueStore<Eigen::Vector3d> store(nullptr);
		int changed = 0;
		// Connected before loading, so that every change signalled during the load is counted.
		store.signalEntryChanged.connect(&store, [&changed](const std::string&, const Eigen::Vector3d&, auto&) { ++changed; });
		Log::ScopedCapture capture;
		EXPECT_EQ(loadValueStore(store, block), c.result) << c.names;
		// Keys compare by character code, and capitals come before small letters, so
		// "Kestrion.Liver" is expected ahead of "kestrion.liver".
		EXPECT_EQ(names(store), c.keys) << c.names;
		if (c.names == "\"A\", \"A\"")
		{
			EXPECT_EQ(store.at("A").value(), Eigen::Vector3d(2, 2, 2));
			// Two positions name the same key, yet the signal fires once: listeners do not see the
			// value 1 1 1 that is overruled.
			EXPECT_EQ(changed, 1);
		}
		if (c.values.rfind("nan", 0) == 0)
		{
			// One component that is not a number is enough to leave the keypoint without a value,
			// and this happens without a warning.
			EXPECT_FALSE(store.at("A").isValid());
			EXPECT_TRUE(capture.texts(Log::Warning).empty());
		}
		// A legacy name beside its current key keeps its own entry, and says so.
		if (c.names.rfind("\"kestrion.liver\"", 0) == 0)
		{
			EXPECT_EQ(store.at("Kestrion.Liver").value(), Eigen::Vector3d(2, 2, 2));
			EXPECT_EQ(store.at("kestrion.liver").value(), Eigen::Vector3d(1, 1, 1));
			EXPECT_EQ(capture.texts(Log::Warning), std::vector<std::string>{"Keeping kestrion.liver under its own name: the store also holds Kestrion.Liver"});
		}
	}
	// Planes are not tested: the same value is taken.
	Properties planes;
	planes.setParamText("Names", "\"P\"");
	planes.setParamText("Values", "nan 0 0 1");
	KeyValueStore<Eigen::Vector4d> planeStore(nullptr);
	EXPECT_TRUE(loadValueStore(planeStore, planes));
	EXPECT_TRUE(planeStore.contains("P"));
}

TEST(StoreBlocks, DataStoresReferToListPositions)
{
	KeyValueStore<std::unique_ptr<Mesh>> store(nullptr);
	store["M1"].set(triangleMesh(1));
	store["M0"].set(triangleMesh(0));
	store["M0"].modifyAttributes([](Properties& a) { a.setParam("tag", 7); });
	Mesh a, b, c;
	// Three objects already occupy positions 0 to 2, so the saved meshes are appended at 3 and 4,
	// in key order: M0 first, then M1.
	DataList list{&a, &b, &c};
	Properties block;
	std::vector<std::string> hooked;
	saveDataStore(store, list, block, [&hooked](Properties& attributes, const std::string& key) {
		hooked.push_back(attributes.name() + " " + key);
	});
	EXPECT_EQ(block.paramText("Indexes"), "3 4");
	// Here the number in the sub-block name is the list position, not the position in the store as
	// with value stores. The hook runs once for each entry, with the block already named.
	EXPECT_EQ(hooked, (std::vector<std::string>{"Attributes_3 M0", "Attributes_4 M1"}));
	// The list refers to the very mesh in the store, which goes on owning it; the store therefore
	// has to outlive the use of the list.
	EXPECT_EQ(list.get(3), store.at("M0").value().get());

	// Read back from an owning list laid out the same way.
	OwningDataList owning;
	// Placeholders for positions 0 to 2, so that the indexes 3 and 4 in the block point at the
	// meshes.
	for (int i = 0; i < 3; ++i)
		owning.add(std::make_unique<PointCloud>());
	owning.add(triangleMesh(0));
	owning.add(triangleMesh(1));
	KeyValueStore<std::unique_ptr<Mesh>> back(nullptr);
	ASSERT_TRUE(loadDataStore(back, owning, block));
	EXPECT_EQ(names(back), (std::vector<std::string>{"M0", "M1"}));
	EXPECT_EQ(back.at("M0").attributes().optionalParam<int>("tag"), 7);
	// Loading takes the mesh out of the list but leaves its slot empty. The size stays 5, so the
	// other indexes remain valid.
	EXPECT_EQ(owning.get(3), nullptr);
	EXPECT_EQ(owning.size(), 5u);
}

TEST(StoreBlocks, DataStoreReadingStopsAtAMissingOrForeignObject)
{
	struct Case
	{
		std::string names, indexes;
		std::vector<std::string> keys;
		std::string error;
	};
	// Entries read before the failing one stay in the store. With "0 1 2" A is kept, B fails at
	// the point cloud, and C is not reached although index 2 holds a mesh. With "0 0" the first
	// entry empties the slot that the second asks for. Lists of unequal length are refused before
	// anything is read, so no key appears.
	const std::vector<Case> cases = {
		{"\"A\", \"B\", \"C\"", "0 1 2", {"A"}, "Failed to load the mesh \"B\": data index 1 holds no mesh"}, // a point cloud there
		{"\"A\", \"B\"", "0 0", {"A"}, "Failed to load the mesh \"B\": data index 0 holds no mesh"},          // the slot is empty
		{"\"A\", \"B\"", "0 99", {"A"}, "Failed to load B: data index 99 is outside the 3 objects of the file"},
		{"\"A\", \"B\"", "-1 0", {}, "Failed to load A: data index -1 is outside the 3 objects of the file"},
		{"\"A\", \"B\"", "0", {}, "Failed to load the meshes: the block's \"Names\" and \"Indexes\" do not pair up"},
	};
	for (const Case& c : cases)
	{
		// Built anew for each case, because successful entries take their objects out of the list.
		OwningDataList list;
		list.add(triangleMesh(0));
		list.add(std::make_unique<PointCloud>());
		list.add(triangleMesh(2));
		Properties block;
		block.setParamText("Names", c.names);
		block.setParamText("Indexes", c.indexes);
		KeyValueStore<std::unique_ptr<Mesh>> store(nullptr);
		Log::ScopedCapture capture;
		EXPECT_FALSE(loadDataStore(store, list, block)) << c.indexes;
		EXPECT_EQ(names(store), c.keys) << c.indexes;
		EXPECT_EQ(capture.texts(Log::Error), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
		// A refused object is not taken: the point cloud stays in its slot.
		EXPECT_NE(list.get(1), nullptr);
	}
}

TEST(StoreBlocks, TransformsWithAndWithoutCentre)
{
	Properties plain;
	ScaledIso3 identity = ScaledIso3::identity();
	identity.translation() = Eigen::Vector3d(1, 2, 3);
	saveScaledIso3(identity, plain);
	// A transform without a centre writes no parameter for it, which is how the reader can tell
	// the two kinds apart.
	EXPECT_EQ(plain.paramNames(), (std::vector<std::string>{"orthogonal", "scale", "translation"}));
	ScaledIso3 back = ScaledIso3::identity();
	loadScaledIso3(back, plain);
	EXPECT_FALSE(back.center());
	EXPECT_EQ(back.translation(), Eigen::Vector3d(1, 2, 3));

	Properties centred;
	saveScaledIso3(ScaledIso3(Eigen::Vector3d(1, 2, 3), Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 2.0), centred);
	// The three parameters above plus the centre.
	EXPECT_EQ(centred.numParams(), 4u);
	// The target is reused and has no centre at this point, so the centre checked below can only
	// come from the block.
	loadScaledIso3(back, centred);
	EXPECT_EQ(back.center(), Eigen::Vector3d(1, 2, 3));
	EXPECT_EQ(back.scale(), 2.0);

	// A missing field keeps what the caller set.
	Properties noScale;
	noScale.setParam("translation", Eigen::Vector3d(0, 0, 1));
	// Starts from the identity, so the scale of 1 checked below is the caller's value, while the
	// translation is replaced by the one in the block.
	ScaledIso3 prepared = ScaledIso3::identity();
	loadScaledIso3(prepared, noScale);
	EXPECT_EQ(prepared.scale(), 1.0);
	EXPECT_EQ(prepared.translation(), Eigen::Vector3d(0, 0, 1));
}
}
}
