/*
 * Exercises a keypoint whose position is computed from weighted points on other structures, found
 * by structure id, data type and key. Evaluation sums the weighted world positions, adds the
 * offset turned by the evaluated structure's matrix, and divides by the weight sum unless that is
 * zero. A failed lookup gives an empty result and one logged error. Points enter through
 * addOrSetPoint or through configure, which reads the Properties layout that configuration writes.
 * The last test shows that a KeyValueStore and its transform helpers leave such keypoints
 * untouched.
 */
#include "StructureFixtures.h"

#include "anatomy/structures/DependentKeypoint.h"
#include "anatomy/structures/DependentKeypointStore.h"
#include "tests/support/LogCapture.h"
#include "host/core/Properties.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;
using Type = DependentKeypoint::DataType;

namespace
{
/// Evaluates and returns the error texts logged on the way.
std::optional<Eigen::Vector3d> evaluateLogged(const DependentKeypoint& keypoint, const AnatomicalStructure& structure,
	std::vector<std::string>& errors)
{
	// The capture has to exist before evaluate runs, or its records would be missed. Each record
	// must be an error of this category, so a stray warning fails the calling test too. Texts are
	// appended, hence callers pass a fresh vector.
	Log::ScopedCapture capture;
	auto result = keypoint.evaluate(structure);
	for (const auto& record : capture.records())
	{
		EXPECT_EQ(record.category, "AnatomyPlugin.DependentKeypoint");
		EXPECT_EQ(record.level, Log::Error);
		errors.push_back(record.text);
	}
	return result;
}

/// A structure "S" turned by 90° about z and moved away, holding a triangle mesh "m" (placed by
/// its own matrix), a cloud "c" and a keypoint "k".
std::unique_ptr<GenericAnatomicalStructure> makeReference()
{
	auto structure = std::make_unique<GenericAnatomicalStructure>("S");
	structure->setMatrixToWorld(similarity(EIGEN_PI / 2, {0, 0, 1}, {100, 200, 300}), true);
	// This matrix alone places the vertices in the world: (1, 0, 0) becomes (11, 0, 0), and the
	// structure's own translation does not enter.
	Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
	shift(0, 3) = 10;
	auto mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
	mesh->setMatrixToWorld(shift);
	structure->meshes().set("m", std::move(mesh));
	structure->pointclouds().set("c", makePointCloud({{1, 1, 1}, {2, 2, 2}}));
	setKeypoint(*structure, "k", {0, 0, 4});
	return structure;
}

/// A stored keypoint with one point on structure "A": data of the given type text on key "m".
Properties storedOnePoint(const std::string& type)
{
	Properties stored;
	// The counts say how many numbered blocks follow, starting at 0. No offset is stored here, so
	// a test that needs one adds it.
	stored.setParam("nAnatStructs", 1);
	Properties* block = stored.addSubProperties("anatStruct0");
	block->setParam("id", std::string("A"));
	block->setParam("nData", 1);
	Properties* data = block->addSubProperties("data0");
	// Written as raw text, so that a test can store a type no 32-bit int holds.
	data->setParamText("type", type);
	data->setParam("key", std::string("m"));
	data->setParam("pointIds", std::vector<int>{1});
	data->setParam("weights", std::vector<double>{1.0});
	return stored;
}
}

TEST(DependentKeypoint, EmptyKeypointIsTheTurnedOffset)
{
	DependentKeypoint keypoint;
	// Without points the weight sum is zero, so nothing is divided and the turned offset alone
	// remains: (1, 0, 0) turned by 90° about z is (0, 1, 0).
	keypoint.setOffset({1, 0, 0});
	auto reference = makeReference();
	auto result = keypoint.evaluate(*reference);
	ASSERT_TRUE(result);
	EXPECT_TRUE(result->isApprox(Eigen::Vector3d(0, 1, 0))) << "turned, never translated";
	GenericAnatomicalStructure identity("x");
	EXPECT_TRUE(keypoint.evaluate(identity)->isApprox(Eigen::Vector3d(1, 0, 0)));
}

// The offset joins the sum before the division, so larger weights shrink its share. Weight 2 on
// vertex 1 gives (2 * (11, 0, 0) + (0, 2, 0)) / 2 = (11, 1, 0). Weights 1 and -1 sum to zero, so
// (1, -1, 0) + (0, 2, 0) = (1, 1, 0) is returned undivided.
TEST(DependentKeypoint, WeightedMeanWithTheOffsetInTheSum)
{
	auto reference = makeReference();
	struct Case
	{
		const char* name;
		std::vector<std::pair<int, double>> meshPoints;
		Eigen::Vector3d expected;
	};
	// Mesh vertex 1 is (11, 0, 0) and vertex 2 (10, 1, 0) in the world; L·offset = (0, 2, 0).
	const std::vector<Case> cases = {
		{"one vertex, weight 2", {{1, 2.0}}, Eigen::Vector3d(11, 0, 0) + Eigen::Vector3d(0, 2, 0) / 2},
		{"weights summing to zero divide nothing", {{1, 1.0}, {2, -1.0}}, Eigen::Vector3d(0, 2, 0) + Eigen::Vector3d(1, -1, 0)},
	};
	for (const Case& c : cases)
	{
		DependentKeypoint keypoint;
		keypoint.setOffset({2, 0, 0});
		for (const auto& [id, weight] : c.meshPoints)
			keypoint.addOrSetPoint("S", Type::Mesh, "m", id, weight);
		auto result = keypoint.evaluate(*reference);
		ASSERT_TRUE(result) << c.name;
		EXPECT_TRUE(result->isApprox(c.expected)) << c.name << ": " << result->transpose();
	}
}

TEST(DependentKeypoint, PointCloudsAndKeypoints)
{
	auto reference = makeReference();
	DependentKeypoint keypoint;
	keypoint.addOrSetPoint("S", Type::PointCloud, "c", 1, 1.0);
	// A keypoint has a single position, so the id 17 is not used as an index and only the weight
	// counts. Weights 1 and 3 give the divisor 4 expected below.
	keypoint.addOrSetPoint("S", Type::Keypoint, "k", 17, 3.0);
	// Goes through the matrix the stored cloud reports, so the expectation does not depend on what
	// placing it in the structure did to that matrix.
	const Eigen::Vector3d cloudPoint = (reference->pointclouds().at("c").value()->matrixToWorld() * Eigen::Vector4d(2, 2, 2, 1)).head<3>();
	const Eigen::Vector3d k = reference->keypoints().at("k").value();
	auto result = keypoint.evaluate(*reference);
	ASSERT_TRUE(result);
	EXPECT_TRUE(result->isApprox((cloudPoint + 3 * k) / 4));
}

TEST(DependentKeypoint, FailuresAreReportedOnceWithAnEmptyResult)
{
	auto reference = makeReference();
	// The index operator creates the entry but puts nothing in it. Such a key must fail with the
	// same message as a missing one.
	reference->meshes()["hollow"];
	reference->keypoints()["unset"];
	struct Case
	{
		const char* name;
		std::string structureId;
		Type type;
		std::string key;
		std::vector<int> ids;
		std::string message;
	};
	// Ids run from 0 to the count minus one: the mesh has three vertices, so 3 fails as -1 does,
	// and the cloud of two points refuses 2. A keypoint with two ids is reported as if it were
	// missing, since it takes one weight only.
	const std::vector<Case> cases = {
		{"unknown structure", "T", Type::Mesh, "m", {0}, "evaluate(): No anatomical structure 'T' in 'S'."},
		{"missing mesh", "S", Type::Mesh, "x", {0}, "evaluate(): No mesh 'x' in 'S'."},
		{"mesh entry without mesh", "S", Type::Mesh, "hollow", {0}, "evaluate(): No mesh 'hollow' in 'S'."},
		{"missing cloud", "", Type::PointCloud, "x", {0}, "evaluate(): No point cloud 'x' in ''."},
		{"vertex id at the count", "S", Type::Mesh, "m", {3}, "evaluate(): Invalid point id '3' for mesh 'm' in 'S'."},
		{"negative vertex id", "S", Type::Mesh, "m", {-1}, "evaluate(): Invalid point id '-1' for mesh 'm' in 'S'."},
		{"cloud id past the end", "S", Type::PointCloud, "c", {2}, "evaluate(): Invalid point id '2' for point cloud 'c' in 'S'."},
		{"two keypoint weights", "S", Type::Keypoint, "k", {0, 1}, "evaluate(): No keypoint 'k' in 'S'."},
		{"keypoint never set", "S", Type::Keypoint, "unset", {0}, "evaluate(): No keypoint 'unset' in 'S'."},
	};
	for (const Case& c : cases)
	{
		DependentKeypoint keypoint;
		for (int id : c.ids)
			keypoint.addOrSetPoint(c.structureId, c.type, c.key, id, 1.0);
		std::vector<std::string> errors;
		EXPECT_FALSE(evaluateLogged(keypoint, *reference, errors)) << c.name;
		EXPECT_EQ(errors, std::vector<std::string>{c.message}) << c.name;
	}

	DependentKeypoint unexpected;
	// A type outside the enumeration gives an empty result without a log record, unlike the
	// failures above. configure refuses such types when reading, and there the error is logged.
	unexpected.addOrSetPoint("S", static_cast<Type>(7), "m", 0, 1.0);
	std::vector<std::string> errors;
	EXPECT_FALSE(evaluateLogged(unexpected, *reference, errors));
	EXPECT_TRUE(errors.empty());
}

TEST(DependentKeypoint, NonFiniteResultsAreErrors)
{
	auto reference = makeReference();
	DependentKeypoint keypoint;
	// The lookup succeeds, so only a check of the result can catch this. Vertex 0 lies at (10, 0,
	// 0): its x becomes infinite, y and z become NaN as infinity times zero, and dividing by the
	// infinite weight sum turns x into NaN as well.
	keypoint.addOrSetPoint("S", Type::Mesh, "m", 0, std::numeric_limits<double>::infinity());
	std::vector<std::string> errors;
	EXPECT_FALSE(evaluateLogged(keypoint, *reference, errors));
	EXPECT_EQ(errors, std::vector<std::string>{"evaluate(): Non-finite result in 'S'."});
}

TEST(DependentKeypoint, StructuresAreFoundInACollection)
{
	auto collection = makeThreeStructureCollection();
	DependentKeypoint keypoint;
	// One weight of 1 and no offset, so the result is the position of the keypoint itself.
	keypoint.addOrSetPoint("Kestrion.Spine.L1", Type::Keypoint, "tip", 0, 1.0);
	auto result = keypoint.evaluate(*collection);
	ASSERT_TRUE(result);
	EXPECT_TRUE(result->isApprox(Eigen::Vector3d(1, 2, 3)));

	// The collection's own identifier, or the empty id, names the collection itself.
	setKeypoint(*collection, "own", {5, 5, 5});
	for (const char* id : {"GenericASC", ""})
	{
		DependentKeypoint own;
		own.addOrSetPoint(id, Type::Keypoint, "own", 0, 1.0);
		ASSERT_TRUE(own.evaluate(*collection)) << id;
		EXPECT_TRUE(own.evaluate(*collection)->isApprox(Eigen::Vector3d(5, 5, 5)));
	}

	// Another id against a single structure has nowhere to look.
	std::vector<std::string> errors;
	// L2 belongs to the collection, yet evaluation does not go back up to find its sibling L1. The
	// collection itself has to be passed for that.
	EXPECT_FALSE(evaluateLogged(keypoint, collection->anatomicalStructure(1), errors));
	EXPECT_EQ(errors, std::vector<std::string>{"evaluate(): No anatomical structure 'Kestrion.Spine.L1' in 'Kestrion.Spine.L2'."});
}

TEST(DependentKeypoint, EditingThePointMap)
{
	DependentKeypoint keypoint;
	keypoint.addOrSetPoint("A", Type::Mesh, "m", 1, 0.5);
	// The same structure, type, key and id replace the weight instead of adding to it: 0.5 becomes
	// 0.7, not 1.2.
	keypoint.addOrSetPoint("A", Type::Mesh, "m", 1, 0.7);
	keypoint.addOrSetPoint("A", Type::Keypoint, "k", 4, 1.0);
	EXPECT_EQ(keypoint.pointWeight("A", Type::Mesh, "m", 1), 0.7);
	// A lookup that misses returns no value and must not create an entry, or the map would not be
	// empty at the end of this test.
	EXPECT_FALSE(keypoint.pointWeight("B", Type::Mesh, "m", 1));
	EXPECT_FALSE(keypoint.pointWeight("A", Type::PointCloud, "m", 1));

	// Id 2 was never added, so this removes nothing and point 1 stays.
	keypoint.removePoint("A", Type::Mesh, "m", 2);
	EXPECT_TRUE(keypoint.pointWeight("A", Type::Mesh, "m", 1));
	// The id is ignored for keypoints: the point was added with id 4, and removing id 99 still
	// takes it away.
	keypoint.removePoint("A", Type::Keypoint, "k", 99);
	EXPECT_FALSE(keypoint.pointWeight("A", Type::Keypoint, "k", 4));
	keypoint.removePoint("A", Type::Mesh, "m", 1);
	EXPECT_TRUE(keypoint.map().empty()) << "the last point takes its structure entry along";
}

TEST(DependentKeypoint, CopyAndMove)
{
	DependentKeypoint source;
	source.addOrSetPoint("A", Type::Mesh, "m", 1, 0.5);
	source.setOffset({1, 2, 3});
	DependentKeypoint copy(source);
	EXPECT_EQ(copy.map(), source.map());
	DependentKeypoint moved(std::move(source));
	EXPECT_EQ(moved.map(), copy.map());
	// A move empties the map of the source but leaves its offset, so a moved-from keypoint does
	// not equal a new one.
	EXPECT_TRUE(source.map().empty());
	EXPECT_EQ(source.offset(), Eigen::Vector3d(1, 2, 3));
	// Assigns the object to itself through a reference. An assignment that cleared the map before
	// copying would lose the points here.
	DependentKeypoint& same = moved;
	moved = same;
	EXPECT_EQ(moved.map(), copy.map());
}

TEST(DependentKeypoint, ConfigurationRoundTripAndLayout)
{
	DependentKeypoint source;
	source.addOrSetPoint("A", Type::Mesh, "m", 3, 0.25);
	// Shares structure, type and key with the point before it, so both go into one data block and
	// nData is 1.
	source.addOrSetPoint("A", Type::Mesh, "m", 1, 0.75);
	source.addOrSetPoint("B", Type::Keypoint, "k", 0, 1.0);
	source.setOffset({1, 2, 3});
	Properties stored;
	source.configuration(&stored);

	int count = 0;
	EXPECT_TRUE(stored.param("nAnatStructs", count));
	EXPECT_EQ(count, 2);
	const Properties* first = stored.subProperties("anatStruct0");
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->optionalParam<std::string>("id"), "A");
	EXPECT_EQ(first->optionalParam<int>("nData"), 1);
	const Properties* data = first->subProperties("data0");
	ASSERT_NE(data, nullptr);
	// The type is stored as its number, so renumbering the enumeration would change the meaning of
	// stored configurations.
	EXPECT_EQ(data->optionalParam<int>("type"), 0);
	EXPECT_EQ(data->optionalParam<std::string>("key"), "m");
	// Ids come out ascending, not in the order they were added. Weights are paired by position: id
	// 1 has 0.75 and id 3 has 0.25.
	EXPECT_EQ(data->optionalParam<std::vector<int>>("pointIds"), (std::vector<int>{1, 3}));
	EXPECT_EQ(data->optionalParam<std::vector<double>>("weights"), (std::vector<double>{0.75, 0.25}));
	EXPECT_NE(stored.subProperties("anatStruct1"), nullptr);
	EXPECT_EQ(stored.optionalParam<Eigen::Vector3d>("offset"), Eigen::Vector3d(1, 2, 3));

	DependentKeypoint restored;
	restored.configure(&stored);
	EXPECT_EQ(restored.map(), source.map());
	EXPECT_EQ(restored.offset(), source.offset());
}

TEST(DependentKeypoint, ConfigureMergesAndFailsWhole)
{
	DependentKeypoint keypoint;
	keypoint.addOrSetPoint("A", Type::Mesh, "m", 1, 0.5);
	keypoint.setOffset({1, 1, 1});

	Properties none;
	none.setParam("nAnatStructs", 0);
	// A block with zero structures is valid and keeps the points already there. The offset is not
	// merged: a block without one sets it to zero, which drops (1, 1, 1).
	keypoint.configure(&none);
	EXPECT_TRUE(keypoint.pointWeight("A", Type::Mesh, "m", 1));
	EXPECT_EQ(keypoint.offset(), Eigen::Vector3d::Zero());

	Properties emptyEntry;
	emptyEntry.setParam("nAnatStructs", 1);
	Properties* block = emptyEntry.addSubProperties("anatStruct0");
	block->setParam("id", std::string("Z"));
	// Even with no data blocks, the structure gets an entry in the map.
	block->setParam("nData", 0);
	keypoint.configure(&emptyEntry);
	EXPECT_EQ(keypoint.map().count("Z"), 1u);
	GenericAnatomicalStructure other("other");
	std::vector<std::string> errors;
	// Neither A nor Z is found in this structure, but evaluation stops at the first failure, so
	// there is one error and not two.
	EXPECT_FALSE(evaluateLogged(keypoint, other, errors)) << "an entry without content still has to be found";
	EXPECT_EQ(errors, std::vector<std::string>{"evaluate(): No anatomical structure 'A' in 'other'."});

	Properties mismatched;
	mismatched.setParam("nAnatStructs", 1);
	block = mismatched.addSubProperties("anatStruct0");
	block->setParam("id", std::string("A"));
	block->setParam("nData", 1);
	Properties* data = block->addSubProperties("data0");
	data->setParam("type", 0);
	data->setParam("key", std::string("m"));
	// Two ids cannot be paired with one weight. The failure clears the whole map, including the
	// earlier entries for A and Z, and the offset (4, 4, 4) of the block is not taken over.
	data->setParam("pointIds", std::vector<int>{1, 2});
	data->setParam("weights", std::vector<double>{1.0});
	mismatched.setParam("offset", Eigen::Vector3d(4, 4, 4));
	keypoint.configure(&mismatched);
	EXPECT_TRUE(keypoint.map().empty());
	EXPECT_EQ(keypoint.offset(), Eigen::Vector3d::Zero());

	keypoint.addOrSetPoint("A", Type::Mesh, "m", 1, 0.5);
	// Null clears the points, unlike a block with zero structures, which keeps them.
	keypoint.configure(nullptr);
	EXPECT_TRUE(keypoint.map().empty());
}

TEST(DependentKeypoint, UnknownDataTypesAreRefusedWhenRead)
{
	// Read as any integer, such an entry made every later evaluation fail without a word.
	for (const char* text : {"3", "-1", "7", "2147483648"})
	{
		Properties stored = storedOnePoint(text);
		DependentKeypoint keypoint;
		// A point from before shows that a refusal clears the whole map, not just the entry being
		// read.
		keypoint.addOrSetPoint("B", Type::Keypoint, "k", 0, 1.0);
		Log::ScopedCapture capture;
		keypoint.configure(&stored);
		EXPECT_TRUE(keypoint.map().empty()) << text;
		// The message quotes the stored text, not a converted number: 2147483648 is one more than
		// a 32-bit int holds and must not show up wrapped to a negative value.
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to read dependent keypoint: data type '" + std::string(text) +
														   "' of structure 'A' is not one of 0 (mesh), 1 (point cloud), 2 (keypoint)."});
	}
}

TEST(DependentKeypoint, AnUnreadableOffsetFailsTheBlock)
{
	// Read as zero, the keypoint kept its points and stood elsewhere than stored, without a word.
	for (const char* text : {"1 2", "1 2 3 4", "a b c", ""})
	{
		Properties stored = storedOnePoint("0");
		// The rest of the block is valid, so the offset alone causes the failure. A missing offset
		// is different: it counts as zero and is no error.
		stored.setParamText("offset", text);
		DependentKeypoint keypoint;
		Log::ScopedCapture capture;
		keypoint.configure(&stored);
		EXPECT_TRUE(keypoint.map().empty()) << text;
		EXPECT_EQ(keypoint.offset(), Eigen::Vector3d::Zero()) << text;
		EXPECT_EQ(capture.texts(Log::Error),
			std::vector<std::string>{"Failed to read dependent keypoint: offset '" + std::string(text) + "' is not three numbers."});
	}
}

TEST(DependentKeypoint, StoreKeepsValuesWhateverTheOwner)
{
	const Eigen::Matrix4d owner = similarity(0.5, {0, 0, 1}, {1, 2, 3});
	KeyValueStore<DependentKeypoint> store(&owner);
	DependentKeypoint keypoint;
	keypoint.addOrSetPoint("A", Type::Mesh, "m", 1, 0.5);
	int added = 0;
	// Connected before the key is first used, so that its creation is counted. Creating the entry
	// and filling it must add up to one signal.
	store.signalEntryAdded.connect([&](const std::string&, KeyValueStore<DependentKeypoint>::Entry&) { ++added; });
	store["dk"].exchange(keypoint);
	EXPECT_EQ(added, 1);
	// Compares against the keypoint that was handed in, so exchange must leave its points in
	// place.
	EXPECT_EQ(store.at("dk").value().map(), keypoint.map());
	store.updateWorldFromLocal();
	EXPECT_EQ(store.at("dk").value().map(), keypoint.map());
	KeyValueStore<DependentKeypoint> copy = store.clone();
	EXPECT_EQ(copy.at("dk").value().map(), keypoint.map());

	DependentKeypoint out;
	// The nines mark the output: both helpers report success without writing to it, with an owner
	// matrix as with null. A caller cannot count on the output being filled for this type.
	out.setOffset({9, 9, 9});
	EXPECT_TRUE(TransformHelpers::localToWorld(keypoint, &owner, out));
	EXPECT_TRUE(TransformHelpers::worldToLocal(keypoint, nullptr, out));
	EXPECT_TRUE(out.map().empty());
	EXPECT_EQ(out.offset(), Eigen::Vector3d(9, 9, 9));
}
