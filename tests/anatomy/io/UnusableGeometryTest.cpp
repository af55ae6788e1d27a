// Content of a collection file whose geometry cannot be used (a singular placement, a coordinate
// that is not finite) is refused on reading, with the structure and the key named.
#include "IoFixture.h"

#include "anatomy/io/ASCKestrionFileUtils.h"
#include "anatomy/io/NestedDataFile.h"
#include "tests/support/HostileDataFiles.h"
#include "tests/support/LogCapture.h"
#include "host/lib/data/DataList.h"

#include <functional>
#include <limits>
#include <sstream>

namespace Kestrion
{
namespace
{
using namespace Testing;
using UnusableGeometry = FileBlocks;

constexpr double inf = std::numeric_limits<double>::infinity();
const char* const fileUtilsCategory = "AnatomyPlugin.ASCKestrionFile";

// Checks the key before asking for the entry, and counts an entry without a value as not held. A
// reader may therefore drop the entry or leave it empty; both pass.
template <typename Store>
bool holds(const Store& store, const char* key)
{
	return store.contains(key) && store.at(key).isValid();
}

/// The file of the collection as its blocks hold it: a save refuses such content, other writers
/// need not. `spoilBlock` edits each structure's block after it is written, for content that
/// the host objects themselves refuse.
std::vector<char> fileOfBlocks(const AnatomicalStructureCollection& collection,
	const std::function<void(const std::string&, Properties&)>& spoilBlock = {})
{
	// The root carries the version and the number of structures, and below it one block per
	// structure, named "as_0", "as_1" and so on.
	auto tree = std::make_unique<Properties>();
	tree->setParam("Version", GenericASCKestrionFilePlugin::pluginVersion);
	tree->setParam("NAnatomicalStructures", collection.numAnatomicalStructures());
	// One list serves all the saves below, so the objects of the collection and of its structures
	// end up in the same nested file.
	DataList list;
	// The collection is itself saved as a structure, directly into the root, before its members
	// get their blocks.
	ASCKestrionFileUtils::saveAnatomicalStructure(list, collection, tree.get(), collection);
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
	{
		Properties* block = tree->addSubProperties(fmt::format("as_{}", i));
		ASCKestrionFileUtils::saveAnatomicalStructure(list, collection.anatomicalStructure(i), block, collection);
		block->setParam("Identifier", collection.anatomicalStructure(i).identifier());
		if (spoilBlock)
			spoilBlock(collection.anatomicalStructure(i).identifier(), *block);
	}
	std::ostringstream nested;
	// Hands over the tree, so the blocks have to be complete by now. An expectation is used
	// because the fatal assertions of GoogleTest return without a value and do not compile in a
	// function that returns one.
	EXPECT_TRUE(NestedDataFile::save(nested, std::move(tree), list, "", nullptr));
	// Wraps the nested file as a single block under the plugin's type id and version, the form in
	// which the reader finds it.
	const std::string file =
		dataFileOfBlocks({{GenericASCKestrionFilePlugin::secondTypeId, GenericASCKestrionFilePlugin::pluginVersion, nested.str()}});
	return std::vector<char>(file.begin(), file.end());
}

// The given vertex comes first, so a message about it names vertex 0. The other two are finite and
// complete the triangle.
std::unique_ptr<Mesh> meshWithVertex(const Eigen::Vector3d& vertex)
{
	auto mesh = std::make_unique<Mesh>();
	mesh->setGeometry({vertex, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	return mesh;
}

TEST_F(UnusableGeometry, EveryStoreRefusesWhatCannotBePlaced)
{
	using Spoil = std::function<void(GenericAnatomicalStructure&)>;
	// One kind of damage and what the reader must make of it. Every case spoils the structure
	// "Kestrion.Liver" and nothing else.
	struct Case
	{
		std::string label;
		Spoil spoil;
		/// Whether the spoiled entry (or structure) is still there after reading.
		std::function<bool(const AnatomicalStructure*)> present;
		// Level of the one expected message: 4 where a whole object or structure is refused, 3
		// where only a keypoint's value is skipped.
		int level;
		// Positions in the messages count from zero: in a cloud whose second point is infinite, it
		// is point 1 that gets named.
		std::string message;
		// Empty except for the spline, whose damage can only be put into the written block.
		std::function<void(const std::string&, Properties&)> spoilBlock = {};
	};
	// Squashes z to nothing. The last row is that of a proper affine matrix, so only the zero
	// determinant gives it away, which the all-zero matrix alone would not test.
	const Eigen::Matrix4d flat = Eigen::Vector4d(1, 1, 0, 1).asDiagonal();
	const std::string of = " of structure \"Kestrion.Liver\": ";
	const std::vector<Case> cases = {
		{"mesh with zero matrix", [](auto& s) { s.meshes()["Kestrion.Liver"].value()->setMatrix(Eigen::Matrix4d::Zero()); },
			[](auto* s) { return s && holds(s->meshes(), "Kestrion.Liver"); }, 4,
			"Failed to load the mesh \"Kestrion.Liver\"" + of + "its matrix is singular or not affine"},
		{"mesh with flat matrix", [flat](auto& s) { s.meshes()["Kestrion.Liver"].value()->setMatrix(flat); },
			[](auto* s) { return s && holds(s->meshes(), "Kestrion.Liver"); }, 4,
			"Failed to load the mesh \"Kestrion.Liver\"" + of + "its matrix is singular or not affine"},
		{"mesh with infinite vertex", [](auto& s) { s.meshes()["Kestrion.Liver"].set(meshWithVertex({0, -inf, 0})); },
			[](auto* s) { return s && holds(s->meshes(), "Kestrion.Liver"); }, 4,
			"Failed to load the mesh \"Kestrion.Liver\"" + of + "vertex 0 has a coordinate that is not finite"},
		{"point cloud with infinite point",
			[](auto& s) {
				// The first point is sound, so the reader has to look beyond it to find the
				// infinite one.
				s.pointclouds()["Kestrion.Skeleton"].set(
					std::make_unique<PointCloud>(std::vector<Eigen::Vector3d>{{1, 1, 1}, {inf, 1, 1}}, nullptr, nullptr, "c"));
			},
			[](auto* s) { return s && holds(s->pointclouds(), "Kestrion.Skeleton"); }, 4,
			"Failed to load the point cloud \"Kestrion.Skeleton\"" + of + "point 1 has a coordinate that is not finite"},
		{"point cloud with zero matrix", [](auto& s) { s.pointclouds()["Kestrion.Skeleton"].value()->setMatrix(Eigen::Matrix4d::Zero()); },
			[](auto* s) { return s && holds(s->pointclouds(), "Kestrion.Skeleton"); }, 4,
			"Failed to load the point cloud \"Kestrion.Skeleton\"" + of + "its matrix is singular or not affine"},
		{"graph with zero matrix", [](auto& s) { s.graphs()["Kestrion.Aorta"].value()->setMatrix(Eigen::Matrix4d::Zero()); },
			[](auto* s) { return s && holds(s->graphs(), "Kestrion.Aorta"); }, 4,
			"Failed to load the graph \"Kestrion.Aorta\"" + of + "its matrix is singular or not affine"},
		{"graph with infinite radius", [](auto& s) { s.graphs()["Kestrion.Aorta"].value()->addNode({Eigen::Vector3d(1, 0, 0), inf}); },
			[](auto* s) { return s && holds(s->graphs(), "Kestrion.Aorta"); }, 4,
			"Failed to load the graph \"Kestrion.Aorta\"" + of + "node 2 has a position or radius that is not finite"},
		// A spline refuses an infinite point itself: the file gets it in the spline's block.
		{"spline with infinite point",
			[](auto& s) { s.splines()["Kestrion.Spine"].set(std::make_unique<Spline>(std::vector<Eigen::Vector3d>{{0, 0, 0}, {0, 0, 1}})); },
			[](auto* s) { return s && holds(s->splines(), "Kestrion.Spine"); }, 4,
			"Failed to load the spline \"Kestrion.Spine\"" + of + "point 1 has a coordinate that is not finite",
			[](const std::string& identifier, Properties& block) {
				// The callback runs for the block of every structure, hence the test on the
				// identifier. The spline was saved with finite points, so its name is already
				// listed and only the points under "_Kestrion.Spine" are replaced.
				if (identifier == "Kestrion.Liver")
					block.subProperties("splines")->setParam("_Kestrion.Spine", std::vector<Eigen::Vector3d>{{0, 0, 0}, {0, 0, inf}});
			}},
		// The store refuses an infinite keypoint; an edit can still leave one (with its error).
		{"keypoint with infinite coordinate",
			[](auto& s) {
				// Edits the value in place through modify, because setting it would be refused.
				auto& k = s.keypoints()["Kestrion.Liver.Top"];
				k.modify([&] { k.value() = Eigen::Vector3d(inf, 0, 0); });
			},
			[](auto* s) { return s && holds(s->keypoints(), "Kestrion.Liver.Top"); }, 3,
			"Skipping the value of the keypoint \"Kestrion.Liver.Top\" of structure \"Kestrion.Liver\": a coordinate is not finite"},
		{"structure with zero matrix", [](auto& s) { s.setMatrixToWorld(Eigen::Matrix4d::Zero(), false); },
			[](auto* s) { return s != nullptr; }, 4,
			"Failed loading anatomical structure Kestrion.Liver: its matrix is singular or not affine"},
	};
	for (const Case& c : cases)
	{
		// Declared outside the inner scope so that the silencing capture ends before the one that
		// records the reader's messages begins.
		std::vector<char> bytes;
		{
			// What a structure says about its own spoiled content is not what this test reads.
			const Log::ScopedCapture silence;
			// A fresh collection for each case, so that damage does not add up from one to the
			// next.
			auto collection = richCollection();
			// The cast is unchecked and relies on the structure being a
			// GenericAnatomicalStructure.
			c.spoil(static_cast<GenericAnatomicalStructure&>(*collection->anatomicalStructureByIdentifier("Kestrion.Liver")));
			bytes = fileOfBlocks(*collection, c.spoilBlock);
		}
		ASSERT_FALSE(bytes.empty()) << c.label;
		Log::ScopedCapture capture;
		std::optional<OwningDataList> list = loadFromBytes(bytes);
		// The collection as a whole still loads, as the only object in the file, whatever was
		// wrong inside it.
		ASSERT_TRUE(list && list->size() == 1) << c.label;
		const auto* back = dynamic_cast<const AnatomicalStructureCollection*>(list->get(0));
		ASSERT_NE(back, nullptr);
		// The pointer is null when the structure itself was refused, which is why every check in
		// the table tests it before using a store.
		EXPECT_FALSE(c.present(back->anatomicalStructureByIdentifier("Kestrion.Liver"))) << c.label;
		// The rest of the collection is read as it was written.
		EXPECT_TRUE(back->anatomicalStructureByIdentifier("Kestrion.Spine.Vertebra")) << c.label;
		std::vector<std::string> messages;
		for (const Log::Record& r : capture.records())
			if (r.level >= 3)
				messages.push_back(fmt::format("[{} {}] {}", r.level, r.category, r.text));
		// Compares the whole list, so a second message about the same damage fails as surely as a
		// missing one. Level and category are compared along with the text.
		EXPECT_EQ(messages, (std::vector<std::string>{fmt::format("[{} {}] {}", c.level, fileUtilsCategory, c.message)})) << c.label;
	}
}

TEST_F(UnusableGeometry, UnusableDeformationsAreLeftOut)
{
	auto collection = richCollection();
	auto& liver = *collection->anatomicalStructureByIdentifier("Kestrion.Liver");
	// Both linear parts are the identity, so the infinite displacement is the only thing wrong
	// with this deformation.
	AnatomicalStructureDeformation bad(ScaledIso3::identity());
	bad.meshDeformations().emplace("Kestrion.Liver",
		AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), std::vector<Eigen::Vector3d>{{0, 0, 0}, {inf, 0, 0}, {0, 0, 0}}));
	// Filed under the lesion while bending the mesh of the liver: the two different keys show that
	// the message names both, each in its place.
	liver.deformations()["Kestrion.Liver.Lesion"].set(bad);
	const std::vector<char> bytes = fileOfBlocks(*collection);
	Log::ScopedCapture capture;
	std::optional<OwningDataList> list = loadFromBytes(bytes);
	ASSERT_TRUE(list);
	const auto* back = dynamic_cast<const AnatomicalStructureCollection*>(list->get(0));
	ASSERT_NE(back, nullptr);
	const AnatomicalStructure* liverBack = back->anatomicalStructureByIdentifier("Kestrion.Liver");
	ASSERT_NE(liverBack, nullptr);
	// The deformation is left out as a whole, its usable linear part included. The one that was
	// there before is still read, and so is the structure.
	EXPECT_EQ(liverBack->deformations().keys(), (std::set<std::string>{"Kestrion.Liver"}));
	// A deformation that cannot be used is reported as a warning, where an unusable mesh or matrix
	// in the test above has the higher level 4.
	EXPECT_EQ(capture.texts(Log::Warning),
		(std::vector<std::string>{"Failed to load the deformation \"Kestrion.Liver.Lesion\" of structure \"Kestrion.Liver\": its mesh "
								  "\"Kestrion.Liver\": displacement 1 has a coordinate that is not finite"}));
}
}
}
