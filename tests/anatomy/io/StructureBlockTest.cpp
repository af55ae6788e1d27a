// Structure blocks: the seven stores, identity, matrix, deformations, splines, dependent keypoints.
#include "IoFixture.h"

#include "anatomy/io/ASCKestrionFileUtils.h"
#include "anatomy/structures/DependentKeypointStore.h"
#include "tests/support/LogCapture.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"

#include <limits>
#include <map>

namespace Kestrion
{
namespace
{
using namespace ASCKestrionFileUtils;
using namespace Testing;

/// The objects a save appended, as the owning list a reader gets.
OwningDataList cloned(const DataList& list)
{
	// Saves the list and reads it straight back. Bytes that do not load give an empty list, not a
	// failure here, so a broken save shows up in the caller's own load and lookups.
	std::vector<char> bytes = saveToBytes(list);
	std::optional<OwningDataList> loaded = loadFromBytes(bytes);
	return loaded ? std::move(*loaded) : OwningDataList();
}

TEST(StructureBlock, AnEmptyStructureWritesItsSkeleton)
{
	// The note is the one attribute set, so the comparison of attributes after loading has
	// something to lose.
	GenericAnatomicalStructure structure("Kestrion.Liver");
	structure.attributes().setParam("note", std::string("x"));
	GenericASC collection;
	Properties block;
	DataList list;
	saveAnatomicalStructure(list, structure, &block, collection);
	std::vector<std::string> names;
	for (const Properties* sub : block.subPropertiesAll())
		names.push_back(sub->name());
	// Both sides are ordered vectors, so this pins the order of the sub-blocks as well as their
	// names. Every store block is written even when its store is empty. Deformations are the
	// exception: with none in the structure, no deformation block appears.
	EXPECT_EQ(names, (std::vector<std::string>{"keypoints", "planes", "splines", "images", "meshes", "pointclouds", "graphs",
						 "attributes", "parameters"}));
	EXPECT_EQ(block.paramNames(), (std::vector<std::string>{"Matrix", "serializationID"}));
	// The identifier sits in the "parameters" sub-block, not beside "Matrix" and "serializationID"
	// at the top level.
	EXPECT_EQ(block.subProperties("parameters")->optionalParam<std::string>("identifier"), "Kestrion.Liver");

	// Built without an identifier, so the name checked below can only have come from the block.
	GenericAnatomicalStructure back;
	// A structure without images, meshes, point clouds or graphs refers to no objects, so an empty
	// list is enough to read it.
	OwningDataList none;
	Log::ScopedCapture capture;
	ASSERT_TRUE(loadSingleAnatomicalStructure(none, &back, &block, "0", true));
	EXPECT_EQ(back.identifier(), "Kestrion.Liver");
	EXPECT_EQ(back.attributes(), structure.attributes());
	EXPECT_TRUE(capture.texts(Log::Warning).empty());
}

TEST(StructureBlock, EveryStoreAndTheMatrixComeBack)
{
	auto structure = richStructure("Kestrion.Liver");
	GenericASC collection;
	Properties block;
	DataList list;
	saveAnatomicalStructure(list, *structure, &block, collection);
	// The five are the two meshes, the image, the point cloud and the graph looked up below.
	// Keypoints, planes, splines and deformations add nothing to the list: they travel inside the
	// block.
	EXPECT_EQ(list.size(), 5u);
	// The loader takes its objects from an owning list. Going through bytes gives it separate
	// copies, so the original structure stays whole for the comparisons.
	OwningDataList objects = cloned(list);

	GenericAnatomicalStructure back;
	ASSERT_TRUE(loadSingleAnatomicalStructure(objects, &back, &block, "0", true));
	// The comparisons from here on are exact, without a tolerance, so writing and reading must not
	// round a coordinate or a matrix entry.
	EXPECT_EQ(back.matrixToWorld(), structure->matrixToWorld());
	EXPECT_EQ(back.keypoints().at("Kestrion.Liver.Top").value(), Eigen::Vector3d(1, 2, 3));
	EXPECT_EQ(back.keypoints().at("Kestrion.Liver.Top").attributes(), structure->keypoints().at("Kestrion.Liver.Top").attributes());
	EXPECT_EQ(back.planes().at("Kestrion.Spine.Vertebra.SuperiorEndPlate").value(), Eigen::Vector4d(0, 0, 1, -2));
	EXPECT_EQ(back.splines().at("Kestrion.Spine").value()->getPoints(), structure->splines().at("Kestrion.Spine").value()->getPoints());
	EXPECT_EQ(back.splines().at("Kestrion.Spine").attributes(), structure->splines().at("Kestrion.Spine").attributes());
	EXPECT_EQ(back.meshes().at("Kestrion.Liver").value()->vertices(), structure->meshes().at("Kestrion.Liver").value()->vertices());
	// The colour layer is gone again, the mesh's own colour stays.
	EXPECT_EQ(back.meshes().at("Kestrion.Liver").attributes(), Properties());
	EXPECT_EQ(back.meshes().at("Kestrion.Liver.Lesion").attributes(), structure->meshes().at("Kestrion.Liver.Lesion").attributes());
	EXPECT_EQ(back.images().at("Kestrion.Segmentation").value()->size(), 1);
	EXPECT_EQ(back.pointclouds().at("Kestrion.Skeleton").value()->size(), 2);
	EXPECT_EQ(back.graphs().at("Kestrion.Aorta").value()->numEdges(), 1);

	// The deformation has two layers that must both survive: a linear part for the whole
	// structure, and a nonlinear part filed under the key of each mesh it bends.
	const AnatomicalStructureDeformation& deformation = back.deformations().at("Kestrion.Liver").value();
	EXPECT_EQ(deformation.linearPart().center(), Eigen::Vector3d(1, 1, 1));
	EXPECT_EQ(deformation.linearPart().scale(), 1.5);
	// An assertion, not an expectation, so that the lookup by mesh key in the next line is not
	// reached with an empty map.
	ASSERT_EQ(deformation.meshDeformations().size(), 1u);
	EXPECT_EQ(deformation.meshDeformations().at("Kestrion.Liver").nonlinearPart()->size(), 3u);
	// Written before and read back now.
	EXPECT_EQ(back.deformations().at("Kestrion.Liver").attributes().optionalParam<std::string>("source"), "registration");
}

TEST(StructureBlock, EntriesThatReceiversTakeOutAreLeftAlone)
{
	auto structure = richStructure("Kestrion.Liver");
	GenericASC collection;
	Properties block;
	DataList list;
	saveAnatomicalStructure(list, *structure, &block, collection);
	OwningDataList objects = cloned(list);

	// Entries taken out as they are announced added, and a mesh taken out at its second change
	// (the first replaces its attributes, the second removes the colour layer).
	GenericAnatomicalStructure back;
	// The entry disappears while the loader is still filling the store, before or between the
	// steps that give it content. The loader therefore cannot rely on a key being there after
	// announcing it, nor on a reference obtained earlier.
	back.keypoints().signalEntryAdded.connect([&back](const std::string& key, auto&) {
		if (key == "Kestrion.Liver.Top")
			back.keypoints().take(key);
	});
	// Without a test on the key, this takes out every spline, so the store has to end up empty.
	back.splines().signalEntryAdded.connect([&back](const std::string& key, auto&) { back.splines().take(key); });
	// This covers the removal of a mesh on being added. The handler for changes further down
	// covers removal halfway through the later steps.
	back.meshes().signalEntryAdded.connect([&back](const std::string& key, auto&) {
		if (key == "Kestrion.Liver.Lesion")
			back.meshes().take(key);
	});
	// Counted per key, since changes of the two meshes arrive at the same handler.
	std::map<std::string, int> changes;
	back.meshes().signalEntryChanged.connect([&back, &changes](const std::string& key, auto&&, auto&) {
		// The count is raised before it is compared: the first change leaves 1 and the mesh stays,
		// the second leaves 2 and the mesh is taken out.
		if (++changes[key] == 2)
			back.meshes().take(key);
	});
	ASSERT_TRUE(loadSingleAnatomicalStructure(objects, &back, &block, "0", true));
	EXPECT_FALSE(back.keypoints().contains("Kestrion.Liver.Top"));
	// A neighbour in the same store still gets its value, so one removal does not stop the loop
	// over the remaining keypoints.
	EXPECT_EQ(back.keypoints().at("Kestrion.Position").value(), Eigen::Vector3d(-1, 0.5, 8));
	EXPECT_TRUE(back.splines().empty());
	// One mesh went on being added, the other at its second change.
	EXPECT_TRUE(back.meshes().empty());
	// Exactly 2 also means that no further change was announced for the key once its mesh was
	// gone.
	EXPECT_EQ(changes["Kestrion.Liver"], 2);
	// A store without any handler is read as usual, although entries of other stores were removed
	// on the way.
	EXPECT_EQ(back.images().size(), 1u);
}

TEST(StructureBlock, ReadingRulesAndMessages)
{
	GenericAnatomicalStructure structure("S");
	GenericASC collection;
	Properties block;
	DataList list;
	saveAnatomicalStructure(list, structure, &block, collection);
	OwningDataList none;
	Log::ScopedCapture capture;

	// A null block is refused before anything is read. The fourth argument only labels the
	// structure in messages, which is why "4" turns up in the text.
	EXPECT_FALSE(loadSingleAnatomicalStructure(none, &structure, nullptr, "4", true));
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed loading anatomical structure 4"});

	capture.clear();
	// Each case below edits its own copy, so that the block as saved stays the common starting
	// point.
	Properties foreign = block;
	foreign.setParam("serializationID", std::string("kestrion.Other"));
	// A foreign type is worth a warning but does not stop the load.
	EXPECT_TRUE(loadSingleAnatomicalStructure(none, &structure, &foreign, "0", true));
	EXPECT_EQ(capture.texts(Log::Warning),
		std::vector<std::string>{"Type of structure does not match expected type! expected:kestrion.GenericAnatomicalStructure found:kestrion.Other"});

	capture.clear();
	Properties noKeypoints = block;
	noKeypoints.removeSubProperties("keypoints");
	// Marks the attributes, to show how far the refused load below gets.
	noKeypoints.subProperties("attributes")->setParam("configured", true);
	GenericAnatomicalStructure refused;
	EXPECT_FALSE(loadSingleAnatomicalStructure(none, &refused, &noKeypoints, "2", true));
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed loading anatomical structure 2, no keypoints provided"});
	// The attributes are read before the missing keypoints are noticed. A refused load thus leaves
	// its target partly filled, and callers must not take false to mean that nothing changed.
	EXPECT_TRUE(refused.attributes().hasParam("configured"));
	// The same block is accepted when the last argument is false: that flag decides whether
	// keypoints are required.
	EXPECT_TRUE(loadSingleAnatomicalStructure(none, &refused, &noKeypoints, "GenericASC", false));

	// Without "Matrix" the matrix stays.
	GenericAnatomicalStructure moved;
	// A matrix other than the default, so that a load which reset it would be noticed.
	moved.setMatrixToWorld(placement(1, {1, 1, 1}), false);
	Properties noMatrix = block;
	noMatrix.removeParam("Matrix");
	EXPECT_TRUE(loadSingleAnatomicalStructure(none, &moved, &noMatrix, "0", true));
	EXPECT_EQ(moved.matrixToWorld(), placement(1, {1, 1, 1}));
}

TEST(StructureBlock, FaceLabelsFromHalfedgeRedsAreClamped)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Red value and expected label. Cutting off 0.5 * 255 = 127.5 would give 127, so 128 rules
	// that out. NaN and values outside 0 to 1 must be dealt with before the conversion, because
	// C++ leaves converting an unrepresentable float to an integer undefined.
	const std::vector<std::pair<float, unsigned>> cases = {{0.5f, 128}, {1.f, 255}, {0.f, 0}, {nan, 0}, {-0.5f, 0}, {3.f, 255}};
	GenericAnatomicalStructure structure("S");
	auto mesh = std::make_unique<Mesh>();
	std::vector<Eigen::Vector3d> vertices;
	std::vector<Mesh::Face> faces;
	for (std::size_t i = 0; i < cases.size(); ++i)
	{
		// Index of the first of three new vertices. For i = 2 there are already six, so the face
		// is {6, 7, 8}; no two faces share a vertex or an edge, and their colours cannot mix.
		const auto v = static_cast<Mesh::Index>(vertices.size());
		vertices.insert(vertices.end(), {{double(i), 0, 0}, {double(i) + 1, 0, 0}, {double(i), 1, 0}});
		faces.push_back({v, v + 1, v + 2});
	}
	mesh->setGeometry(vertices, faces);
	// Colours one half-edge per face, picked by the face's first vertex and the face index. Only
	// red differs between the cases.
	for (std::size_t i = 0; i < cases.size(); ++i)
		mesh->setHalfedgeColor(faces[i][0], static_cast<Mesh::Index>(i), Eigen::Vector4f(cases[i].first, 0, 0, 1));
	structure.meshes()["M"].set(std::move(mesh));
	GenericASC collection;
	Properties block;
	DataList list;
	saveAnatomicalStructure(list, structure, &block, collection);
	// As older writers left it: labels only in the half-edge colours.
	ASSERT_TRUE(block.subProperties("meshes")->removeParam("FaceLabelsAsStored"));
	OwningDataList objects = cloned(list);

	GenericAnatomicalStructure back;
	int changes = 0;
	// Connected before loading, so that the changes made while the mesh is being read are counted
	// too.
	back.meshes().signalEntryChanged.connect(&back.meshes(), [&changes](const std::string&, Mesh&, auto&) { ++changes; });
	ASSERT_TRUE(loadSingleAnatomicalStructure(objects, &back, &block, "0", true));
	const Mesh& labelled = *back.meshes().at("M").value();
	for (std::size_t i = 0; i < cases.size(); ++i)
		EXPECT_EQ(labelled.faceLabel(static_cast<Mesh::Index>(i)), cases[i].second) << cases[i].first;
	// Deriving the labels does not use up the colours they came from.
	EXPECT_TRUE(labelled.hasHalfedgeColors());
	// One for the attributes read, one for the colour-layer step.
	EXPECT_EQ(changes, 2);
}

TEST(StructureBlock, StoredFaceLabelsAndClosedSplinesComeBackAsTheyWere)
{
	GenericAnatomicalStructure structure("S");
	auto labelled = triangleMesh(0);
	// The label 7 and the red 0.2 disagree on purpose. A label derived from the colour would be
	// near 0.2 * 255 = 51, so reading 7 proves that the stored label won.
	labelled->setFaceLabels({7});
	labelled->setHalfedgeColors(std::vector<Eigen::Vector4f>(3, Eigen::Vector4f(0.2f, 0, 0, 1)));
	structure.meshes()["Labelled"].set(std::move(labelled));
	// Colours without labels. The block says that labels are as stored, so the loader must not
	// make any up from the reds.
	auto coloured = triangleMesh(1);
	coloured->setHalfedgeColors(std::vector<Eigen::Vector4f>(3, Eigen::Vector4f(0.2f, 0, 0, 1)));
	structure.meshes()["Coloured"].set(std::move(coloured));
	structure.splines()["Ring"].set(std::make_unique<Spline>(std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, true));
	// Indexing creates the entry and leaves it without a value. Such entries must neither be
	// dropped nor make the load fail.
	structure.splines()["Unset"];
	structure.meshes()["Unset"];
	structure.planes()["Unset"];
	structure.deformations()["Unset"];
	GenericASC collection;
	Properties block;
	DataList list;
	saveAnatomicalStructure(list, structure, &block, collection);
	OwningDataList objects = cloned(list);

	GenericAnatomicalStructure back;
	ASSERT_TRUE(loadSingleAnatomicalStructure(objects, &back, &block, "0", true));
	EXPECT_EQ(back.meshes().at("Labelled").value()->faceLabel(0), 7u);
	EXPECT_FALSE(back.meshes().at("Coloured").value()->hasFaceLabels());
	EXPECT_TRUE(back.splines().at("Ring").value()->isClosed());
	// Entries without an object stay, without one.
	EXPECT_FALSE(back.splines().at("Unset").isValid());
	EXPECT_FALSE(back.meshes().at("Unset").isValid());
	EXPECT_FALSE(back.planes().at("Unset").isValid()) << "planes have no value test: the empty one is named apart";
	EXPECT_FALSE(back.deformations().at("Unset").isValid());
	// "Ring" and "Unset", with no extra entry created on the way.
	EXPECT_EQ(back.splines().size(), 2u);
}

TEST(StructureBlock, DeformationBlocksByName)
{
	Properties block;
	// Even an empty keypoints block satisfies the loader, which is called below with keypoints
	// required.
	block.addSubProperties("keypoints");
	// The key is whatever follows the prefix "deformation_". Here that is nothing, so the
	// deformation is filed under the empty key.
	block.addSubProperties("deformation_")->setParam("scale", 2.0);
	// Lacks the underscore and is therefore no deformation block. Its scale of 3 must not replace
	// the 2 under the empty key.
	block.addSubProperties("deformation")->setParam("scale", 3.0);
	Properties* withMeshes = block.addSubProperties("deformation_K");
	// Commas separate the vectors and blanks their coordinates, so this text holds two
	// displacements.
	withMeshes->addSubProperties("mesh_deformation_M")->setParamText("nonlinear", "1 0 0, 0 1 0");
	withMeshes->addSubProperties("mesh_deformation_N");
	// One letter and the underscore short of the prefix: it must be skipped, not cut at a position
	// past its end.
	withMeshes->addSubProperties("mesh_deformatio");
	GenericAnatomicalStructure structure;
	OwningDataList none;
	ASSERT_TRUE(loadSingleAnatomicalStructure(none, &structure, &block, "0", true));
	EXPECT_EQ(structure.deformations().size(), 2u);
	EXPECT_EQ(structure.deformations().at("").value().linearPart().scale(), 2.0);
	const auto& meshes = structure.deformations().at("K").value().meshDeformations();
	ASSERT_EQ(meshes.size(), 2u);
	EXPECT_EQ(meshes.at("M").nonlinearPart()->size(), 2u);
	EXPECT_FALSE(meshes.at("N").nonlinearPart());
}

TEST(StructureBlock, SplinesUnderLegacyNamesAndMissingPoints)
{
	Properties block;
	// The old lower-case name is stored under today's key "Kestrion.Spine", while the points are
	// still looked up under the name as written, with an underscore in front. Attributes go by
	// position in the list: the first name has "Attributes_0".
	block.setParamText("Names", "\"kestrion.spine\"");
	block.setParamText("_kestrion.spine", "0 0 0, 1 0 0");
	block.addSubProperties("Attributes_0")->setParam("kind", 1);
	KeyValueStore<std::unique_ptr<Spline>> store(nullptr);
	ASSERT_TRUE(loadSplineStore(store, block));
	EXPECT_EQ(store.at("Kestrion.Spine").value()->getPoints().size(), 2u);
	EXPECT_EQ(store.at("Kestrion.Spine").attributes().optionalParam<int>("kind"), 1);

	Properties empty;
	saveSplineStore(KeyValueStore<std::unique_ptr<Spline>>(nullptr), empty);
	// An empty store still writes "Names", with an empty text. That is what separates it from a
	// block without "Names", which is refused below.
	EXPECT_EQ(empty.paramText("Names"), "");
	EXPECT_TRUE(loadSplineStore(store, empty));

	Log::ScopedCapture capture;
	Properties missing;
	// Names a spline "A" for which there is no "_A" with points.
	missing.setParamText("Names", "\"A\"");
	EXPECT_FALSE(loadSplineStore(store, missing));
	EXPECT_FALSE(loadSplineStore(store, Properties()));
	EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{"Failed to load Spline points", "Failed to load Spline points"}));
}

TEST(StructureBlock, DependentKeypointsRoundTrip)
{
	KeyValueStore<DependentKeypoint> store(nullptr);
	DependentKeypoint keypoint;
	keypoint.addOrSetPoint("Kestrion.Liver", DependentKeypoint::DataType::Mesh, "Kestrion.Liver", 2, 0.5);
	keypoint.setOffset(Eigen::Vector3d(0, 0, 1));
	// Stored as B before A, yet B is written as block 1: the numbering follows the order of the
	// keys, not the order of insertion.
	store["B"].exchange(keypoint);
	// A keypoint without any points is legitimate content and must come back, unlike the damaged
	// one at the end of this test.
	store["A"].exchange(DependentKeypoint());
	Properties block;
	saveDependentKeypoints(store, block);
	EXPECT_EQ(block.optionalParam<int>("nDepKeypoints"), 2);
	EXPECT_EQ(block.subProperties("depKeypoint1")->optionalParam<std::string>("name"), "B");

	KeyValueStore<DependentKeypoint> back(nullptr);
	ASSERT_TRUE(loadDependentKeypoints(back, block));
	EXPECT_EQ(back.at("B").value().pointWeight("Kestrion.Liver", DependentKeypoint::DataType::Mesh, "Kestrion.Liver", 2), 0.5);
	EXPECT_EQ(back.at("B").value().offset(), Eigen::Vector3d(0, 0, 1));

	// A block without a name is filed under its own name; a missing block stops the load.
	Properties unnamed;
	// Announces five but supplies only block 0, so the load stops when it looks for block 1.
	unnamed.setParam("nDepKeypoints", 5);
	unnamed.addSubProperties("depKeypoint0");
	KeyValueStore<DependentKeypoint> partial(nullptr);
	Log::ScopedCapture capture;
	EXPECT_FALSE(loadDependentKeypoints(partial, unnamed));
	// What was read before the gap stays in the store although the load reports failure.
	EXPECT_TRUE(partial.contains("depKeypoint0"));
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to load dependent keypoints"});
	Properties zero;
	zero.setParam("nDepKeypoints", 0);
	EXPECT_TRUE(loadDependentKeypoints(partial, zero));

	// A keypoint whose block names points it cannot hold is not taken for an empty one.
	Properties damaged = block;
	// Block 1 is B, as checked above, and it has a single structure with a single data entry.
	Properties* points = damaged.subProperties("depKeypoint1")->subProperties("anatStruct0")->subProperties("data0");
	// Two weights for the one point that was saved, so weights and points no longer pair up.
	points->setParam("weights", std::vector<double>{0.5, 0.25});
	KeyValueStore<DependentKeypoint> loaded(nullptr);
	capture.clear();
	EXPECT_FALSE(loadDependentKeypoints(loaded, damaged));
	// A comes first and is kept. B is not stored at all, because an entry without its points would
	// look like a deliberately empty keypoint.
	EXPECT_TRUE(loaded.contains("A"));
	EXPECT_FALSE(loaded.contains("B"));
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to load the dependent keypoint \"B\": its points cannot be read"});
}
}
}
