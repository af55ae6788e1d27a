// Collection and set blocks in the native data file.
#include "IoFixture.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/io/ASCIoAlgorithm.h"
#include "anatomy/io/ASCKestrionFileUtils.h"
#include "host/lib/algorithm/KestrionFileIoAlgorithm.h"
#include "anatomy/structures/ASCSet.h"
#include "anatomy/structures/DependentKeypointStore.h"
#include "tests/support/LogCapture.h"
#include "host/core/Properties.h"
#include "tests/support/TestProgress.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/data/UnrestoredDataComponents.h"
#include "host/lib/io/BuiltInSerializers.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "host/lib/io/KestrionFileSerializer.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HostileDataFiles.h"
#include "host/core/TemporaryDirectory.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <iterator>
#include <sstream>

namespace Kestrion
{
namespace
{
using namespace Testing;
using CollectionBlock = FileBlocks;

// Log categories the tests filter by: failures of the collection block are reported under the
// first, those of the set block under the second. textsOf compares them exactly, so a category
// renamed on one side shows up as an empty message list.
const char* const factoryCategory = "AnatomicalPlugin.AnatomicalStructureFactory";
const char* const setCategory = "AnatomyPlugin.ASCSetKestrionFilePlugin";

// Keeps the order of logging and drops records below level 3, so that the tests can compare whole
// lists. A surplus message then fails a test just as a missing one does.
std::vector<std::string> textsOf(const Log::ScopedCapture& capture, const std::string& category)
{
	std::vector<std::string> out;
	for (const Log::Record& r : capture.records())
		if (r.category == category && r.level >= 3)
			out.push_back(r.text);
	return out;
}

/// A collection block's payload with the given tree, as a stream with trailing bytes after it.
std::string nestedFile(std::unique_ptr<Properties> tree, const DataList& data = {})
{
	// The returned string is exactly the saved file. Tests that check where a reader stops append
	// their own trailing bytes to it.
	std::vector<char> bytes;
	KestrionFile file(bytes);
	// The file takes ownership of the tree. A null tree gives a file without properties, which the
	// tests use to reach the "Failed to load properties" errors.
	file.setProperties(std::move(tree));
	// EXPECT rather than ASSERT, because an ASSERT macro returns without a value and so does not
	// compile in a function that returns a string.
	EXPECT_TRUE(file.save(data));
	return std::string(bytes.begin(), bytes.end());
}

/// A valid collection tree of `count` generic structures, each with one keypoint.
std::unique_ptr<Properties> collectionTree(int count)
{
	GenericASC collection;
	for (int i = 0; i < count; ++i)
	{
		auto s = std::make_unique<GenericAnatomicalStructure>();
		// The index goes into the x coordinate, so S2 holds its keypoint at (2, 0, 0).
		s->keypoints()["K"].set(Eigen::Vector3d(i, 0, 0));
		collection.addAnatomicalStructure("S" + std::to_string(i), std::move(s));
	}
	auto tree = std::make_unique<Properties>();
	// The root of the tree carries the header and the collection's own data; each structure
	// follows in a block of its own named "as_" and its number. The cases in the tests below edit
	// these names, so they have to match what the reader looks up.
	tree->setParam("Version", 0);
	tree->setParam("NAnatomicalStructures", count);
	// The list is dropped on return and only the tree survives. A test that needs objects in the
	// nested file hands its own list to nestedFile.
	DataList list;
	ASCKestrionFileUtils::saveAnatomicalStructure(list, collection, tree.get(), collection);
	for (int i = 0; i < count; ++i)
	{
		Properties* block = tree->addSubProperties("as_" + std::to_string(i));
		ASCKestrionFileUtils::saveAnatomicalStructure(list, collection.anatomicalStructure(i), block, collection);
		// The identifier is set apart from the rest of the structure's data. A block without it
		// still loads, with an empty identifier, as the "no identifier" case shows.
		block->setParam("Identifier", collection.anatomicalStructure(i).identifier());
	}
	return tree;
}

// Lists what each structure reports as its identifier, in stored order. Comparing the whole list
// checks count, order and names at once.
std::vector<std::string> identifiers(const AnatomicalStructureCollection& collection)
{
	std::vector<std::string> out;
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		out.push_back(collection.anatomicalStructure(i).identifier());
	return out;
}

// Saves a collection and a set into one file, loads it and saves again. Equal bytes show that the
// load lost nothing the first save wrote; the checks of single values after that catch data which
// the first save itself had left out.
TEST_F(CollectionBlock, RichCollectionsAndSetsGiveTheSameBytesAgain)
{
	auto collection = richCollection();
	// A store of dependent keypoints that a module keeps in the structure's attributes.
	KeyValueStore<DependentKeypoint> dependent(nullptr);
	DependentKeypoint keypoint;
	keypoint.addOrSetPoint("Kestrion.Liver", DependentKeypoint::DataType::Keypoint, "Kestrion.Liver.Top", 0, 1.0);
	dependent["Kestrion.Liver.Center"].exchange(keypoint);
	// The sub-block's name is chosen here, and the check after the load has to ask for the same
	// "dependent".
	ASCKestrionFileUtils::saveDependentKeypoints(dependent, *collection->anatomicalStructure(0).attributes().addSubProperties("dependent"));
	collection->components().get<ASCDisplayOptions>()->meshAlpha.setValue(0.25);

	ASCSet set;
	set.add(richCollection());
	// An empty collection must survive as a member too, which is why the loaded set is expected to
	// have size 2.
	set.add(std::make_unique<GenericASC>(false));
	// The focus does not come back: it is 1 here and -1 in the loaded set, and the bytes still
	// match.
	set.setFocus(1);

	const std::vector<char> first = saveToBytes({collection.get(), &set});
	ASSERT_FALSE(first.empty());
	std::optional<OwningDataList> list = loadFromBytes(first);
	ASSERT_TRUE(list);
	ASSERT_EQ(list->size(), 2u);
	EXPECT_EQ(saveToBytes(list->dataList()), first);

	const auto* back = dynamic_cast<const GenericASC*>(list->get(0));
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->name(), "Patient 7");
	EXPECT_EQ(identifiers(*back), (std::vector<std::string>{"Kestrion.Liver", "Kestrion.Spine.Vertebra"}));
	EXPECT_TRUE(back->matrixToWorld().isApprox(collection->matrixToWorld()));
	EXPECT_TRUE(back->anatomicalStructure(0).matrixToWorld().isApprox(collection->anatomicalStructure(0).matrixToWorld()));
	EXPECT_EQ(back->keypoints().at("Kestrion.Position").value(), Eigen::Vector3d(9, 9, 9));
	const auto* options = back->components().get<ASCDisplayOptions>();
	ASSERT_NE(options, nullptr);
	EXPECT_EQ(options->meshAlpha.value(), 0.25);
	KeyValueStore<DependentKeypoint> dependentBack(nullptr);
	// Looked up as a pointer and checked before use, since a block that was not restored would
	// otherwise be dereferenced as null.
	const Properties* dependentBlock = back->anatomicalStructure(0).attributes().subProperties("dependent");
	ASSERT_NE(dependentBlock, nullptr);
	ASSERT_TRUE(ASCKestrionFileUtils::loadDependentKeypoints(dependentBack, *dependentBlock));
	EXPECT_TRUE(dependentBack.contains("Kestrion.Liver.Center"));

	const auto* setBack = dynamic_cast<const ASCSet*>(list->get(1));
	ASSERT_NE(setBack, nullptr);
	ASSERT_EQ(setBack->size(), 2);
	EXPECT_EQ(setBack->get(0)->numAnatomicalStructures(), 2);
	EXPECT_EQ(setBack->focus(), -1);
}

TEST_F(CollectionBlock, ANestedCollectionKeepsItsStructures)
{
	// A collection held as a structure of another: its structures and their objects come back.
	auto inner = std::make_unique<GenericASC>(false);
	inner->addAnatomicalStructure("Kestrion.Liver", richStructure("Kestrion.Liver"));
	auto innermost = std::make_unique<GenericASC>(false);
	innermost->addAnatomicalStructure("Kestrion.Spine", richStructure("Kestrion.Spine"));
	inner->addAnatomicalStructure("Kestrion.Deeper", std::move(innermost));
	// A collection is itself a structure, so it has keypoints of its own besides those of its
	// members. They must come back from the nested level as well.
	inner->keypoints()["Kestrion.Position"].set(Eigen::Vector3d(1, 2, 3));
	auto collection = richCollection();
	collection->addAnatomicalStructure("Kestrion.Abdomen", std::move(inner));

	const std::vector<char> first = saveToBytes({collection.get()});
	ASSERT_FALSE(first.empty());
	std::optional<OwningDataList> list = loadFromBytes(first);
	ASSERT_TRUE(list);
	const auto* back = dynamic_cast<const GenericASC*>(list->get(0));
	ASSERT_NE(back, nullptr);
	// The nested collection is listed as "GenericASC", not as the "Kestrion.Abdomen" it was added
	// under. The same happens one level further down, where "Kestrion.Deeper" is expected as
	// "GenericASC".
	ASSERT_EQ(identifiers(*back), (std::vector<std::string>{"Kestrion.Liver", "Kestrion.Spine.Vertebra", "GenericASC"}));
	const auto* innerBack = dynamic_cast<const GenericASC*>(&back->anatomicalStructure(2));
	ASSERT_NE(innerBack, nullptr);
	EXPECT_EQ(innerBack->keypoints().at("Kestrion.Position").value(), Eigen::Vector3d(1, 2, 3));
	ASSERT_EQ(identifiers(*innerBack), (std::vector<std::string>{"Kestrion.Liver", "GenericASC"}));
	EXPECT_EQ(innerBack->anatomicalStructure(0).meshes().size(), 2u);
	EXPECT_EQ(innerBack->anatomicalStructure(0).images().size(), 1u);
	const auto* deeperBack = dynamic_cast<const GenericASC*>(&innerBack->anatomicalStructure(1));
	ASSERT_NE(deeperBack, nullptr);
	ASSERT_EQ(identifiers(*deeperBack), (std::vector<std::string>{"Kestrion.Spine"}));
	EXPECT_EQ(deeperBack->anatomicalStructure(0).meshes().size(), 2u);
	// Run while the collection is still valid; the structure added below makes each later save of
	// it fail.
	EXPECT_EQ(saveToBytes(list->dataList()), first);

	// A nested structure its load would refuse fails the save, as one of the collection's own does.
	auto bad = std::make_unique<GenericASC>(false);
	auto singular = std::make_unique<GenericAnatomicalStructure>();
	// An all-zero matrix has determinant 0 and cannot be inverted, so the save has to refuse it.
	singular->setMatrixToWorld(Eigen::Matrix4d::Zero(), false);
	bad->addAnatomicalStructure("Kestrion.Bad", std::move(singular));
	// The bad structure lies two levels down, in "Kestrion.Outer" of the outer collection. The
	// error is expected to name the structure at fault, "Kestrion.Bad", and to appear once, not
	// again for each level around it.
	collection->addAnatomicalStructure("Kestrion.Outer", std::move(bad));
	Log::ScopedCapture capture;
	EXPECT_TRUE(saveToBytes({collection.get()}).empty());
	EXPECT_EQ(textsOf(capture, ASCKestrionFileUtils::fileUtilsLogCategory),
		std::vector<std::string>{"Failed to save the structure \"Kestrion.Bad\": its matrix is singular or not affine"});
}

TEST_F(CollectionBlock, ProgressReachesTheCollectionsDataAndACancelStopsThere)
{
	// The outer file holds one block; the collection's objects lie in the nested file, so the
	// cancel must be heard there, and the buffer keeps its bytes.
	const std::unique_ptr<GenericASC> collection = richCollection();
	// Filled beforehand so that a cancelled save can be told from one that cleared or partly wrote
	// the buffer.
	std::vector<char> bytes = {'o', 'l', 'd'};
	TestProgress cancelSave(2, "Saving data");
	KestrionFile writer(bytes);
	writer.setProgress(&cancelSave);
	Log::ScopedCapture capture;
	EXPECT_FALSE(writer.save({collection.get()}));
	// A cancel heard in the nested file is the outer file's cancel too, not a block that failed:
	// the user's choice, with no error line.
	EXPECT_TRUE(cancelSave.canceled());
	EXPECT_TRUE(writer.canceled());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
	EXPECT_EQ(bytes, (std::vector<char>{'o', 'l', 'd'}));
	// The outer file has a single block, so a step count of 5 under the same description must come
	// from the nested file. Without this check the test could pass on a cancel heard only in the
	// outer file.
	bool nested = false;
	for (const TestProgress::Event& e : cancelSave.events())
		nested = nested || (e.description == "Saving data" && e.steps == 5);
	EXPECT_TRUE(nested) << "the nested file of five objects reported";

	// The cancelled save left only the three old bytes, so the load part needs a complete file of
	// its own.
	bytes = saveToBytes({collection.get()});
	TestProgress cancelLoad(500, "Loading data");
	KestrionFile reader(bytes);
	reader.setProgress(&cancelLoad);
	// Empties the capture so that the final check sees only what the load logs.
	capture.clear();
	EXPECT_FALSE(reader.load());
	EXPECT_TRUE(cancelLoad.canceled());
	EXPECT_TRUE(reader.canceled());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
}

// Pins the byte layout of the writer: a change in the order or form of what is saved fails here
// even when the new files load well.
TEST_F(CollectionBlock, AStoredFileStillReadsAndWritesBackTheSameBytes)
{
	// Written by an earlier build: files already out there must keep loading unchanged.
	std::ifstream in(std::string(BuildPaths::fixturesDir) + "/io/collection.kvx", std::ios::binary);
	// The extra parentheses around the first iterator keep this from being parsed as a function
	// declaration.
	const std::vector<char> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// A file that could not be opened reads as an empty vector, so a wrong fixture path stops the
	// test here rather than in the loader.
	ASSERT_FALSE(stored.empty());
	std::optional<OwningDataList> list = loadFromBytes(stored);
	ASSERT_TRUE(list);
	ASSERT_EQ(list->size(), 2u);
	const auto* collection = dynamic_cast<const GenericASC*>(list->get(0));
	ASSERT_NE(collection, nullptr);
	EXPECT_EQ(identifiers(*collection), (std::vector<std::string>{"Kestrion.Liver", "Kestrion.Spine.Vertebra"}));
	EXPECT_EQ(saveToBytes(list->dataList()), stored);
}

TEST_F(CollectionBlock, SavedCollectionsAreTypedSecondIdAndBothIdsLoad)
{
	GenericASCKestrionFilePlugin plugin;
	GenericASC collection;
	// Two type ids are accepted for loading but only 624004 is written. Both must go on working,
	// since the loop below loads the same payload under each of them.
	EXPECT_EQ(plugin.saveType(&collection), 624004u);
	// Type 0 is the plugin's answer for data it does not save. The temporary mesh lives until the
	// end of the full expression, so the reference stays valid during the call.
	EXPECT_EQ(plugin.saveType(&static_cast<Data&>(*std::make_unique<Mesh>())), 0u);
	for (const std::uint32_t type : {626004u, 624004u})
	{
		std::unique_ptr<Data> instance(plugin.loadInstance(type, 0));
		ASSERT_NE(dynamic_cast<GenericASC*>(instance.get()), nullptr);
		// A new instance has its display options before anything has been read into it.
		EXPECT_NE(instance->components().get<ASCDisplayOptions>(), nullptr);
		std::istringstream in(nestedFile(collectionTree(2)));
		EXPECT_TRUE(plugin.load(type, instance.get(), in, nullptr));
		EXPECT_EQ(identifiers(static_cast<GenericASC&>(*instance)), (std::vector<std::string>{"S0", "S1"}));
	}
	// 628004 belongs to sets, so this plugin creates nothing for it. The set plugin turns down
	// 624004 in the same way.
	EXPECT_EQ(plugin.loadInstance(628004, 0), nullptr);
	std::istringstream in("x");
	EXPECT_FALSE(plugin.load(626004, &static_cast<Data&>(*std::make_unique<Mesh>()), in, nullptr));
}

// Each case alters a valid tree of three structures and states the outcome in full. Unreadable or
// absent structures are skipped with a message while the load still returns true; of these cases
// only the absent count makes it return false.
TEST_F(CollectionBlock, HeaderVersionsCountsAndSkippedStructures)
{
	struct Case
	{
		std::string name;
		// Applied to the root of the tree before it is saved, so the nested file itself stays well
		// formed and only its content is odd.
		std::function<void(Properties&)> edit;
		bool result;
		std::vector<std::string> identifiers;
		// Texts of level 3 and above in the order they were logged, from all categories, because
		// the factory's messages are not the only ones expected here.
		std::vector<std::string> messages;
	};
	const std::vector<Case> cases = {
		{"newer", [](Properties& t) { t.setParam("Version", 1); }, true, {"S0", "S1", "S2"},
			{"GenericASC has version: 1 which is newer than your software supports: 0. Attemption to load anyway"}},
		{"older", [](Properties& t) { t.setParam("Version", -1); }, true, {"S0", "S1", "S2"},
			{"GenericASC has version: -1 which is older than what your software supports: 0. Attemption to load anyway"}},
		{"unregistered", [](Properties& t) { t.subProperties("as_2")->setParam("serializationID", std::string("kestrion.Unknown")); }, true,
			{"S0", "S1"},
			{"kestrion.Unknown is not a registered item.", "Failed to find registered AnatomicalStructure for type kestrion.Unknown",
				"Failed to construct anatomical structure #2, attempting to skip"}},
		{"no identifier", [](Properties& t) { t.subProperties("as_1")->removeParam("Identifier"); }, true, {"S0", "", "S2"}, {}},
		{"no keypoints", [](Properties& t) { t.subProperties("as_0")->removeSubProperties("keypoints"); }, true, {"S1", "S2"},
			{"Failed loading anatomical structure 0, no keypoints provided"}},
		{"missing block", [](Properties& t) { t.removeSubProperties("as_1"); }, true, {"S0", "S2"},
			{"Skipping the structure count 3: the collection block holds 2 structure blocks", "Failed loading anatomical structure 1"}},
		// Missing at the end as in the middle: the count says the blocks were written.
		{"missing last blocks", [](Properties& t) { t.removeSubProperties("as_1"), t.removeSubProperties("as_2"); }, true, {"S0"},
			{"Skipping the structure count 3: the collection block holds 1 structure blocks", "Failed loading anatomical structure 1"}},
		// An untrusted count: the blocks present bound the loop, and the gap after them is said once.
		{"huge count", [](Properties& t) { t.setParam("NAnatomicalStructures", std::uint64_t(1) << 62); }, true, {"S0", "S1", "S2"},
			{"Skipping the structure count 4611686018427387904: the collection block holds 3 structure blocks",
				"Failed loading anatomical structure 3"}},
		// A count below the blocks present loses none of them: they are what the file holds.
		{"small count", [](Properties& t) { t.setParam("NAnatomicalStructures", 1); }, true, {"S0", "S1", "S2"},
			{"Skipping the structure count 1: the collection block holds 3 structure blocks"}},
		// Neither a huge count nor a block numbered far beyond the others makes the reader walk the gap.
		{"far block",
			[](Properties& t) {
				// The count is 2^62 = 4611686018427387904 and the blocks are 0, 1, 2 and
				// 4611686018427387000. Two gaps result, from 3 up to the far block and from
				// 4611686018427387001 up to the count, and each is reported once under its first
				// number.
				t.setParam("NAnatomicalStructures", std::uint64_t(1) << 62);
				auto far = std::make_unique<Properties>(*t.subProperties("as_2"));
				// The far block is a copy of as_2. Only its name and identifier change, so it
				// loads like the others and ends up last as S9.
				far->setName("as_4611686018427387000");
				far->setParam("Identifier", std::string("S9"));
				t.addSubProperties(std::move(far));
			},
			true, {"S0", "S1", "S2", "S9"},
			{"Skipping the structure count 4611686018427387904: the collection block holds 4 structure blocks",
				"Failed loading anatomical structure 3", "Failed loading anatomical structure 4611686018427387001"}},
		// The last number a block may have ends no gap after it.
		{"last number",
			[](Properties& t) {
				// 18446744073709551615 is 2^64 - 1, the largest 64-bit unsigned value, so the
				// number after it would wrap round to 0. The count of 3 matches the three blocks,
				// which leaves the gap at 2 as the one message.
				t.subProperties("as_2")->setName("as_18446744073709551615");
				// The block has to be looked up under its new name, as "as_2" no longer exists.
				t.subProperties("as_18446744073709551615")->setParam("Identifier", std::string("S9"));
			},
			true, {"S0", "S1", "S9"}, {"Failed loading anatomical structure 2"}},
		{"no count", [](Properties& t) { t.removeParam("NAnatomicalStructures"); }, false, {},
			{"Failed to load the anatomical structures: the collection block has no NAnatomicalStructures"}},
	};
	GenericASCKestrionFilePlugin plugin;
	for (const Case& c : cases)
	{
		// Built anew for each case: the edit changes the tree and nestedFile consumes it.
		auto tree = collectionTree(3);
		c.edit(*tree);
		std::istringstream in(nestedFile(std::move(tree)));
		GenericASC collection;
		Log::ScopedCapture capture;
		EXPECT_EQ(plugin.load(624004, &collection, in, nullptr), c.result) << c.name;
		EXPECT_EQ(identifiers(collection), c.identifiers) << c.name;
		std::vector<std::string> messages;
		for (const Log::Record& r : capture.records())
			if (r.level >= 3)
				messages.push_back(r.text);
		EXPECT_EQ(messages, c.messages) << c.name;
	}
}

// The same damage as in the "no keypoints" case, where the plugin's own load returns true. The
// stricter answer comes from the readers of the whole file, which must turn the skipped structure
// into a failure.
TEST_F(CollectionBlock, AnImportFailsWhereTheBlockSkippedAStructureItCouldNotRead)
{
	// The block reads the others and goes on; the import of the file, asked for all of it, fails,
	// and so does the host's own reader of data files (its open dialog): neither hands out the
	// collection without the structure.
	auto tree = collectionTree(2);
	tree->subProperties("as_0")->removeSubProperties("keypoints");
	const Filesystem::TemporaryDirectory folder;
	const std::string file = (folder.path() / "skipping.kvx").string();
	// The stream is a temporary and closes at the end of the statement, so the file is complete on
	// disk before a reader opens it.
	std::ofstream(file, std::ios::binary) << Testing::dataFileOfBlocks({{GenericASCKestrionFilePlugin::secondTypeId, 0, nestedFile(std::move(tree))}});
	ASCIoAlgorithm import;
	KestrionFileIoAlgorithm hostReader;
	for (IoAlgorithm* reader : std::initializer_list<IoAlgorithm*>{&import, &hostReader})
	{
		reader->setLocation(file);
		Log::ScopedCapture capture;
		reader->compute();
		EXPECT_EQ(reader->status(), Algorithm::Failed);
		EXPECT_TRUE(reader->takeOutput().empty());
		// The error is expected twice: as the block logs it, and again as the cause in the
		// reader's line with the file's path.
		EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{"Failed loading anatomical structure 0, no keypoints provided",
												 "Failed to read " + file + ": Failed loading anatomical structure 0, no keypoints provided"}));
	}
}

TEST_F(CollectionBlock, AnImportFailsWhereAStoreOfABlockCouldNotBeRead)
{
	// A damaged store block stops its reader; the structure keeps what was read, and the import,
	// asked for all of the file, fails and says which entry or store it lost.
	struct Case
	{
		std::string name;
		std::function<void(Properties&)> edit;
		// The text as the block logs it. The import repeats it after "Failed to read" and the
		// path, so each case expects two errors.
		std::string error;
	};
	// S0 has one keypoint and no planes. Removing "Values" leaves the keypoint's name without a
	// value, and naming a plane "P" gives one name against none; both break the rule that the two
	// lists pair up.
	const std::vector<Case> cases = {
		{"keypoint values missing", [](Properties& s) { s.subProperties("keypoints")->removeParam("Values"); },
			"Failed to load the keypoints of structure \"S0\": the block's \"Names\" and \"Values\" do not pair up"},
		{"plane lists of two lengths", [](Properties& s) { s.subProperties("planes")->setParamText("Names", "\"P\""); },
			"Failed to load the planes of structure \"S0\": the block's \"Names\" and \"Values\" do not pair up"},
		{"a mesh index without object", [](Properties& s) {
			 // Both names point at index 0, and the file holds one mesh. M0 takes it, so M1 finds
			 // nothing left at that index and is the one named in the error.
			 s.subProperties("meshes")->setParamText("Names", "\"M0\", \"M1\"");
			 s.subProperties("meshes")->setParamText("Indexes", "0 0");
		 }, "Failed to load the mesh \"M1\" of structure \"S0\": data index 0 holds no mesh"},
	};
	for (const Case& c : cases)
	{
		auto tree = collectionTree(1);
		c.edit(*tree->subProperties("as_0"));
		Mesh mesh;
		// Stored in every case although only the last refers to it. The other two expect no
		// further error, so an object that no structure uses is not reported.
		mesh.setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
		const Filesystem::TemporaryDirectory folder;
		const std::string file = (folder.path() / "damaged.kvx").string();
		std::ofstream(file, std::ios::binary) << Testing::dataFileOfBlocks(
			{{GenericASCKestrionFilePlugin::secondTypeId, 0, nestedFile(std::move(tree), DataList{&mesh})}});
		ASCIoAlgorithm import;
		import.setLocation(file);
		Log::ScopedCapture capture;
		import.compute();
		EXPECT_EQ(import.status(), Algorithm::Failed) << c.name;
		EXPECT_TRUE(import.takeOutput().empty()) << c.name;
		const std::vector<std::string> errors = capture.texts(Log::Error);
		EXPECT_EQ(errors, (std::vector<std::string>{c.error, "Failed to read " + file + ": " + c.error})) << c.name;
	}
}

// Tells two failures apart: bytes that are no data file at all, and a readable file that has no
// properties. Each has its own message, and the load returns false for both.
TEST_F(CollectionBlock, UnreadableNestedFilesAndTheStreamPosition)
{
	GenericASCKestrionFilePlugin plugin;
	GenericASC collection;
	Log::ScopedCapture capture;
	std::istringstream garbage("not a data file");
	EXPECT_FALSE(plugin.load(624004, &collection, garbage, nullptr));
	EXPECT_EQ(textsOf(capture, factoryCategory), std::vector<std::string>{"Failed to load KestrionFile data."});

	capture.clear();
	std::istringstream noTree(nestedFile(nullptr));
	EXPECT_FALSE(plugin.load(624004, &collection, noTree, nullptr));
	EXPECT_EQ(textsOf(capture, factoryCategory), std::vector<std::string>{"Failed to load properties"});

	// The reader stops right after the nested file.
	const std::string payload = nestedFile(collectionTree(1));
	std::istringstream in(payload + "TRAILER");
	EXPECT_TRUE(plugin.load(624004, &collection, in, nullptr));
	// The enclosing file goes on reading from this position, so the load may not consume a byte of
	// the trailer. tellg gives -1 on a failed stream, so this also shows that the stream is still
	// usable.
	EXPECT_EQ(in.tellg(), std::streampos(payload.size()));
}

// The registry of serialisers is shared by the whole process. The mesh one removed here must be
// put back before the test ends, or later tests in the same run could not save meshes.
TEST_F(CollectionBlock, AFailedNestedSaveIsReported)
{
	// Without the mesh serialiser the nested file cannot hold the structure's meshes.
	ASSERT_TRUE(KestrionFileSerializer::remove(KestrionFileFormat::MeshBlock));
	GenericASCKestrionFilePlugin plugin;
	auto collection = richCollection();
	std::ostringstream out;
	Log::ScopedCapture capture;
	// The checks up to the restoring loop are EXPECT on purpose: a failed ASSERT would return at
	// once and leave the registry without the mesh serialiser.
	EXPECT_FALSE(plugin.save(collection.get(), out, nullptr));
	EXPECT_EQ(textsOf(capture, factoryCategory), std::vector<std::string>{"Failed to save KestrionFile data."});
	capture.clear();
	EXPECT_TRUE(saveToBytes({collection.get()}).empty());
	// create() makes a full new set; only the mesh serialiser is moved into the registry and the
	// others are destroyed with the temporary list. The last check confirms that meshes can be
	// saved again.
	for (auto& serializer : BuiltInSerializers::create())
		if (serializer->typeId() == KestrionFileFormat::MeshBlock)
			KestrionFileSerializer::add(std::move(serializer));
	EXPECT_FALSE(saveToBytes({collection.get()}).empty());
}

TEST_F(CollectionBlock, ASaveRefusesContentItsLoadWouldRefuse)
{
	// Each of these used to save, and the load then dropped it or refused the file. (A spline
	// refuses an infinite point itself.)
	const double inf = std::numeric_limits<double>::infinity();
	const auto graph = [inf] {
		auto g = std::make_unique<Graph>();
		Graph::NodeInfo node;
		node.position = Eigen::Vector3d(0, inf, 0);
		g->addNode(node);
		return g;
	};
	struct Case
	{
		// Takes the common base, so one function can fill either a structure or the collection
		// itself.
		std::function<void(AnatomicalStructure&)> fill;
		std::string problem;
	};
	const std::vector<Case> cases = {
		// The store refuses an infinite keypoint; an edit can still leave one (with its error).
		{[&](AnatomicalStructure& s) {
			 // set() would refuse the infinite value, so a finite one is set first and then
			 // altered in place through modify().
			 auto& k = s.keypoints()["K"];
			 k.set(Eigen::Vector3d::Zero());
			 k.modify([&] { k.value().x() = inf; });
		 },
			"the keypoint \"K\" has a coordinate that is not finite"},
		{[&](AnatomicalStructure& s) { s.planes()["P"].set(Eigen::Vector4d(0, 0, 1, -inf)); }, "the plane \"P\" has a coordinate that is not finite"},
		{[&](AnatomicalStructure& s) {
			 auto mesh = triangleMesh(0);
			 std::vector<Eigen::Vector3d> vertices = mesh->vertices();
			 // Only vertex 2 is changed, and the message must name that index.
			 vertices[2].z() = inf;
			 mesh->setGeometry(vertices, mesh->faces());
			 s.meshes()["M"].set(std::move(mesh));
		 },
			"the mesh \"M\": vertex 2 has a coordinate that is not finite"},
		{[&](AnatomicalStructure& s) { s.pointclouds()["P"].set(std::make_unique<PointCloud>(std::vector<Eigen::Vector3d>{{inf, 0, 0}}, nullptr, nullptr, "")); },
			"the point cloud \"P\": point 0 has a coordinate that is not finite"},
		{[&](AnatomicalStructure& s) { s.graphs()["G"].set(graph()); }, "the graph \"G\": node 0 has a position or radius that is not finite"},
		{[&](AnatomicalStructure& s) {
			 s.deformations()["D"].set(AnatomicalStructureDeformation(ScaledIso3({0, 0, 0}, Eigen::Matrix3d::Identity(), {inf, 0, 0}, 1.0)));
		 },
			"the deformation \"D\": its transform is not finite"},
		{[&](AnatomicalStructure& s) { s.setMatrixToWorld(Eigen::Matrix4d::Zero(), false); }, "its matrix is singular or not affine"},
	};
	// Each problem is tried in a member structure and in the collection's own data, because both
	// are saved and the error has to say which one it was.
	for (const Case& c : cases)
		for (const bool inStructure : {true, false})
		{
			auto collection = std::make_unique<GenericASC>(false);
			auto structure = std::make_unique<GenericAnatomicalStructure>();
			Log::ScopedCapture capture;
			// The two branches have different types, so the cast brings them to the base class.
			// The filling comes before the structure is moved into the collection, since the
			// pointer is empty after that.
			c.fill(inStructure ? static_cast<AnatomicalStructure&>(*structure) : *collection);
			collection->addAnatomicalStructure("S", std::move(structure));
			// Filling can log an error by itself, as the infinite keypoint does; clearing leaves
			// only the output of the save.
			capture.clear();
			EXPECT_TRUE(saveToBytes({collection.get()}).empty()) << c.problem;
			const std::string expected = (inStructure ? "Failed to save the structure \"S\": " : "Failed to save the collection: ") + c.problem;
			EXPECT_EQ(textsOf(capture, ASCKestrionFileUtils::fileUtilsLogCategory), std::vector<std::string>{expected});
		}
	// Values the load takes as they are still save: a keypoint without value, a plane of NaN.
	GenericASC collection(false);
	// Indexing creates the entry without giving it a value.
	collection.keypoints()["K"];
	// The contrast to the plane case above: an infinite coordinate is refused, while a plane made
	// up of NaN still saves.
	collection.planes()["P"].set(Eigen::Vector4d::Constant(std::nan("")));
	EXPECT_FALSE(saveToBytes({&collection}).empty());
}

TEST_F(CollectionBlock, LegacyDisplayOptionsMoveIntoTheCollectionsOptions)
{
	GenericASC collection;
	// The old options stand between two other components, so the checks can show that only the
	// middle one is taken out and that the rest keep their order.
	Properties components;
	components.addSubProperties("Other")->setParam("a", 1);
	components.addSubProperties("SpineDataDisplayOptions")->setParam("meshAlpha", 0.5);
	components.addSubProperties("Third")->setParam("b", 2);
	collection.components().configure(&components);
	// Removes the options so that the move has to create them. The next test covers the case where
	// they already exist.
	collection.components().remove<ASCDisplayOptions>();

	GenericASCKestrionFilePlugin plugin;
	EXPECT_TRUE(plugin.loadCustomProperties(&collection, nullptr));
	const auto* options = collection.components().get<ASCDisplayOptions>();
	ASSERT_NE(options, nullptr);
	EXPECT_EQ(options->meshAlpha.value(), 0.5);
	const auto* kept = collection.components().get<UnrestoredDataComponents>();
	ASSERT_NE(kept, nullptr);
	ASSERT_EQ(kept->pairs().size(), 2u);
	EXPECT_EQ(kept->pairs()[0].first, "Other");
	EXPECT_EQ(kept->pairs()[1].first, "Third");
	// A second run finds no old options left to move and must still succeed.
	EXPECT_TRUE(plugin.loadCustomProperties(&collection, nullptr));
}

// A receiver of the options' new values may take the kept components out, or delete the whole
// collection: the move reads nothing of them afterwards.
TEST_F(CollectionBlock, LegacyDisplayOptionsMoveWhileReceiversTakeTheirSourceAway)
{
	for (const bool deleteCollection : {false, true})
	{
		SCOPED_TRACE(deleteCollection ? "collection deleted" : "kept components taken out");
		// Held by a plain pointer because the receiver below may delete it in the middle of the
		// call. Each of the two paths has to delete it exactly once.
		auto* collection = new GenericASC;
		Properties components;
		components.addSubProperties("SpineDataDisplayOptions")->setParam("meshAlpha", 0.5);
		collection->components().configure(&components);
		auto* options = collection->components().get<ASCDisplayOptions>();
		ASSERT_NE(options, nullptr);
		int deleted = 0;
		collection->signalDeleted.connect([&](const Data*) { ++deleted; });
		// Runs inside loadCustomProperties, at the moment the moved value of 0.5 is assigned. From
		// then on the source components, or the whole collection with its options, may be gone.
		options->meshAlpha.signalValueChanged.connect([&] {
			if (deleteCollection)
				delete collection;
			else
				collection->components().remove<UnrestoredDataComponents>();
		});
		GenericASCKestrionFilePlugin plugin;
		EXPECT_TRUE(plugin.loadCustomProperties(collection, nullptr));
		EXPECT_EQ(deleted, deleteCollection ? 1 : 0);
		// After the deletion both collection and options dangle, so the checks and the delete
		// below are for the other path only.
		if (deleteCollection)
			continue;
		EXPECT_EQ(options->meshAlpha.value(), 0.5);
		EXPECT_EQ(collection->components().get<UnrestoredDataComponents>(), nullptr);
		delete collection;
	}
}

// The objects in the nested file decide how many collections a set gets. The stored count is only
// compared with them, so a load without it still returns both collections and warns.
TEST_F(CollectionBlock, SetBlocksCountTheirCollections)
{
	ASCSetKestrionFilePlugin plugin;
	ASCSet set;
	EXPECT_EQ(plugin.saveType(&set), 628004u);
	EXPECT_EQ(plugin.loadInstance(624004, 0), nullptr);

	struct Case
	{
		std::string name;
		int collections;
		std::function<void(Properties&)> edit;
		std::vector<std::string> messages;
	};
	const std::vector<Case> cases = {
		{"empty", 0, [](Properties&) {}, {}},
		{"three", 3, [](Properties&) {}, {}},
		{"no count", 2, [](Properties& t) { t.removeParam("NAnatomicalStructureCollections"); },
			{"Number of anatomical structure collections not specified in properties.",
				"0 anatomical structure collections specified in properties but 2 could actually be loaded."}},
		{"newer", 1, [](Properties& t) { t.setParam("Version", 2); },
			{"ASCSet has newer version than your software supports: 2 > 0. Trying to load anyway."}},
		{"older", 1, [](Properties& t) { t.setParam("Version", -3); },
			{"ASCSet has older version than your software supports: -3 < 0. Trying to load anyway."}},
		{"no version", 1, [](Properties& t) { t.removeParam("Version"); }, {}},
	};
	for (const Case& c : cases)
	{
		// Owns the collections while the list holds plain pointers to them, so it has to outlive
		// the call to nestedFile.
		std::vector<std::unique_ptr<GenericASC>> collections;
		DataList list;
		for (int i = 0; i < c.collections; ++i)
		{
			collections.push_back(std::make_unique<GenericASC>(false));
			// The number in the name lets the loop after the load check the order as well as the
			// count.
			collections.back()->setName("frame " + std::to_string(i));
			list.add(collections.back().get());
		}
		auto tree = std::make_unique<Properties>();
		tree->setParam("Version", 0);
		tree->setParam("NAnatomicalStructureCollections", c.collections);
		// Applied after the version and count are set, so a case can overwrite or remove either of
		// them.
		c.edit(*tree);
		const std::string payload = nestedFile(std::move(tree), list);
		std::istringstream in(payload + "more");
		ASCSet loaded;
		Log::ScopedCapture capture;
		EXPECT_TRUE(plugin.load(628004, &loaded, in, nullptr)) << c.name;
		EXPECT_EQ(loaded.size(), c.collections) << c.name;
		for (int i = 0; i < loaded.size(); ++i)
			EXPECT_EQ(loaded.get(i)->name(), "frame " + std::to_string(i));
		EXPECT_EQ(textsOf(capture, setCategory), c.messages) << c.name;
		EXPECT_EQ(in.tellg(), std::streampos(payload.size()));
	}

	Log::ScopedCapture capture;
	std::istringstream garbage("nope");
	EXPECT_FALSE(plugin.load(628004, &set, garbage, nullptr));
	std::istringstream noTree(nestedFile(nullptr));
	EXPECT_FALSE(plugin.load(628004, &set, noTree, nullptr));
	// Both failures in the order of the two loads. The texts are compared in full, down to the
	// final full stop, which the collection's "Failed to load properties" does not have.
	EXPECT_EQ(textsOf(capture, setCategory), (std::vector<std::string>{"Failed to load KestrionFile data.", "Failed to load properties."}));
}
}
}
