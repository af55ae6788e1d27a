#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/processing/ConvertToMultiLabelMap.h"
#include "anatomy/processing/GenericASCFromMultiLabelMap.h"
#include "anatomy/structures/ASCSet.h"
#include "host/lib/image/LabelDataComponent.h"
#include "tests/anatomy/processing/LabelMapFixtures.h"
#include "tests/anatomy/processing/ModuleLog.h"
#include "tests/anatomy/structures/StructureFixtures.h"
#include "tests/support/LabelNoise.h"
#include "tests/support/TestProgress.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Kestrion;
using namespace Kestrion::LabelMapFixtures;
using AnatomicalStructureProcessing::ConvertToMultiLabelMap;
using AnatomicalStructureProcessing::GenericASCFromMultiLabelMap;

namespace
{
/// An unsigned 8-bit label map with the label-map modality and the named labels.
std::unique_ptr<SharedImageSet> labelMap(const Eigen::Vector3i& dims, const std::function<int(int, int, int)>& value,
	const std::map<int, std::string>& names)
{
	auto set = std::make_unique<SharedImageSet>();
	set->setModality(Data::LabelMapModality);
	ImageDescriptor d(PixelType::UnsignedByte, dims, 1);
	d.setSpacing(Eigen::Vector3d(1.0, 0.8, 1.2), true);
	auto image = std::make_shared<SharedImage>(d);
	auto& memory = dynamic_cast<TypedImage<unsigned char>&>(*image->mem());
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
				memory.at(x, y, z) = static_cast<unsigned char>(value(x, y, z));
	set->add(image);
	if (!names.empty())
	{
		auto* labels = set->components().add(std::make_unique<LabelDataComponent>());
		for (const auto& [v, name] : names)
			labels->setLabelConfig(v, {name, Eigen::Vector4d(v / 10.0, 0.5, 0.25, 1)});
	}
	return set;
}

/// Labels 1 to 4 in four slabs along x, 3 voxels each, with a background margin.
int slabs(int x, int y, int z)
{
	return y == 0 || z == 0 || y == 4 || z == 4 || x == 0 || x > 12 ? 0 : 1 + (x - 1) / 3;
}

std::unique_ptr<AnatomicalStructureCollection> run(GenericASCFromMultiLabelMap& algorithm, int status = Algorithm::Success)
{
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), status);
	auto list = algorithm.takeOutput();
	return list.extractFirst<AnatomicalStructureCollection>();
}

std::vector<std::string> meshKeys(const AnatomicalStructure& structure)
{
	std::vector<std::string> out;
	for (const auto& [key, entry] : structure.meshes().entries)
		out.push_back(key);
	return out;
}

/// The mesh keys of the collection's structure of that identifier; "<no structure>" when the
/// collection or the structure is missing, so that a fault fails the test instead of crashing it.
std::vector<std::string> meshKeys(const std::unique_ptr<AnatomicalStructureCollection>& collection, const std::string& identifier)
{
	const AnatomicalStructure* structure = collection ? collection->anatomicalStructureByIdentifier(identifier) : nullptr;
	return structure ? meshKeys(*structure) : std::vector<std::string>{"<no structure>"};
}

/// The identifiers of a collection that may be missing ("<no collection>").
std::vector<std::string> identifiers(const std::unique_ptr<AnatomicalStructureCollection>& collection)
{
	return collection ? LabelMapFixtures::identifiers(*collection) : std::vector<std::string>{"<no collection>"};
}
}

TEST(GenericASCFromMultiLabelMap, LabelNamesChooseStructuresAndMeshKeys)
{
	const auto labels = labelMap({14, 5, 5}, slabs, {{1, "A/K1"}, {2, "A/K2"}, {3, "B"}, {4, "C/D/E"}});
	Log::ScopedCapture capture;
	GenericASCFromMultiLabelMap algorithm(*labels, nullptr, std::nullopt);
	algorithm.addMissing.setValue(false);
	const auto collection = run(algorithm);
	ASSERT_TRUE(collection);
	EXPECT_EQ(identifiers(collection), (std::vector<std::string>{"A", "B", "C/D"}));
	EXPECT_EQ(meshKeys(collection, "A"), (std::vector<std::string>{"K1", "K2"}));
	EXPECT_EQ(meshKeys(collection, "B"), std::vector<std::string>{"Kestrion.Segmentation"});
	EXPECT_EQ(meshKeys(collection, "C/D"), std::vector<std::string>{"E"});
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Warning),
		std::vector<std::string>{"More than one '/' in label config name, concatenating all except last into identifier"});
	Eigen::Vector4d color;
	const AnatomicalStructure* b = collection->anatomicalStructureByIdentifier("B");
	ASSERT_NE(b, nullptr);
	ASSERT_TRUE(b->meshes().at("Kestrion.Segmentation").attributes().param("color", color));
	// Kept in single precision on the way.
	EXPECT_TRUE(color.isApprox(Eigen::Vector4d(0.3, 0.5, 0.25, 1), 1e-6));
}

TEST(GenericASCFromMultiLabelMap, AnOnlyMeshIsReplacedUnderItsKeyAndAColourAttributeStays)
{
	const auto labels = labelMap({14, 5, 5}, slabs, {{1, "A/K"}, {3, "B"}});
	auto target = boxes({{"B", "old", {0, 0, 0}}, {"A", "K", {0, 0, 0}}});
	target->anatomicalStructure(1).meshes().at("K").attributes().setParam("color", Eigen::Vector4d(1, 0, 0, 1));
	const Mesh* before = target->anatomicalStructure(0).meshes().at("old").value().get();
	GenericASCFromMultiLabelMap algorithm(*labels, target.get(), std::nullopt);
	EXPECT_EQ(run(algorithm), nullptr) << "structures added to the caller's collection are not handed out";
	EXPECT_EQ(meshKeys(target->anatomicalStructure(0)), std::vector<std::string>{"old"});
	EXPECT_NE(target->anatomicalStructure(0).meshes().at("old").value().get(), before);
	Eigen::Vector4d color;
	ASSERT_TRUE(target->anatomicalStructure(1).meshes().at("K").attributes().param("color", color));
	EXPECT_EQ(color, Eigen::Vector4d(1, 0, 0, 1));
	// "addMissing" looks for the label's full name, which no structure bears.
	EXPECT_EQ(identifiers(*target), (std::vector<std::string>{"B", "A", "A/K"}));
}

// A stored deformation with one displacement per vertex of the mesh (shape model modes, a stored
// registration result) would no longer fit the label's surface: that label is skipped, named, and
// the mesh stays; the other labels are filed all the same.
TEST(GenericASCFromMultiLabelMap, AMeshWithPerVertexDisplacementsIsNotReplaced)
{
	const auto labels = labelMap({14, 5, 5}, slabs, {{1, "A"}, {3, "B"}});
	auto target = boxes({{"B", "old", {0, 0, 0}}, {"A", "K", {0, 0, 0}}});
	AnatomicalStructure& b = target->anatomicalStructure(0);
	const Mesh* before = b.meshes().at("old").value().get();
	const std::size_t vertices = before->vertices().size();
	AnatomicalStructureDeformation mode(ScaledIso3::identity());
	mode.meshDeformations()["old"] = AnatomicalStructurePointwiseDeformation(
		ScaledIso3::identity(), std::vector<Eigen::Vector3d>(vertices, Eigen::Vector3d(1, 0, 0)));
	b.deformations()["pca_0"].set(std::move(mode));
	const Mesh* other = target->anatomicalStructure(1).meshes().at("K").value().get();
	GenericASCFromMultiLabelMap algorithm(*labels, target.get(), std::nullopt);
	Log::ScopedCapture capture;
	run(algorithm, Algorithm::Failed);
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Error),
		std::vector<std::string>{"The structure B holds the deformation pca_0 with per-vertex displacements of the mesh old, which the mesh "
								 "of label 3 (B) would no longer fit: the mesh of label 3 was skipped"});
	ASSERT_EQ(b.meshes().at("old").value().get(), before);
	EXPECT_EQ(b.meshes().at("old").value()->vertices().size(), vertices);
	EXPECT_NE(target->anatomicalStructure(1).meshes().at("K").value().get(), other);
}

// A cancel while the surfaces are made is the user's, not a label map that cannot be converted;
// nothing was filed yet, so the target is as it was.
TEST(GenericASCFromMultiLabelMap, ACancelWhileTheSurfacesAreMadeIsReportedAsACancel)
{
	const auto labels = labelMap({14, 5, 5}, slabs, {{1, "A/K"}, {3, "B"}});
	auto target = boxes({{"B", "old", {0, 0, 0}}});
	const Mesh* before = target->anatomicalStructure(0).meshes().at("old").value().get();
	GenericASCFromMultiLabelMap algorithm(*labels, target.get(), std::nullopt);
	TestProgress cancelling(0, "Extracting surfaces");
	algorithm.setProgress(&cancelling);
	Log::ScopedCapture capture;
	run(algorithm, Algorithm::Failed);
	EXPECT_TRUE(emptyCategoryTexts(capture, Log::Error).empty());
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Info), std::vector<std::string>{"Conversion of the label map to structures cancelled"});
	EXPECT_EQ(identifiers(*target), std::vector<std::string>{"B"});
	EXPECT_EQ(target->anatomicalStructure(0).meshes().at("old").value().get(), before);
	EXPECT_EQ(cancelling.openTasks(), 0);
}

TEST(GenericASCFromMultiLabelMap, MissingStructuresBearTheFullLabelNames)
{
	// Only label 1 has voxels: its mesh goes to A under K, and every label, A/K included, leaves
	// a structure of its full name.
	const auto labels = labelMap({14, 5, 5}, [](int x, int y, int z) { return slabs(x, y, z) == 1 ? 1 : 0; },
		{{0, "Background"}, {1, "A/K"}, {2, "A/L"}, {3, "C/M"}, {4, ""}});
	Log::ScopedCapture capture;
	GenericASCFromMultiLabelMap algorithm(*labels, nullptr, std::nullopt);
	const auto collection = run(algorithm);
	EXPECT_EQ(identifiers(collection), (std::vector<std::string>{"A", "Background", "A/K", "A/L", "C/M", "Anatomical Structure 4"}));
	EXPECT_EQ(meshKeys(collection, "A"), std::vector<std::string>{"K"});
	EXPECT_TRUE(meshKeys(collection, "C/M").empty());
}

TEST(GenericASCFromMultiLabelMap, AMissingStructureTheTargetRefusesFailsTheRun)
{
	// No voxel bears label 1, so only the missing structures are asked of the target, which keeps none.
	const auto labels = labelMap({14, 5, 5}, [](int, int, int) { return 0; }, {{0, "Background"}, {1, "A"}});
	StructureFixtures::BareCollection target;
	Log::ScopedCapture capture;
	GenericASCFromMultiLabelMap algorithm(*labels, &target, std::nullopt);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_FALSE(capture.texts(Log::Error).empty());
}

TEST(GenericASCFromMultiLabelMap, MeshNamesThatGiveNoUsableValueAreSkipped)
{
	// The map's own labels name the meshes; given labels choose which values are meshed. A name
	// whose first own value is negative falls back to the text after its first five characters.
	struct Case
	{
		std::string name;
		std::string error;
		int level;
		int status;
	};
	// A mesh skipped with an error fails the run; the others still get their structures.
	const std::vector<Case> cases = {
		{"Abc", "Failed to convert mesh name to int: ", Log::Error, Algorithm::Failed},
		{"Label99999999999", "Failed to convert mesh name to int: 99999999999", Log::Error, Algorithm::Failed},
		{"Label-4", "Skipping mesh Label-4: its label value -4 lies outside 0..255", Log::Warning, Algorithm::Success},
		{"Label300", "Skipping mesh Label300: its label value 300 lies outside 0..255", Log::Warning, Algorithm::Success},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto labels = labelMap({14, 5, 5}, slabs, {{-3, c.name}, {2, c.name}});
		LabelDataComponent given;
		given.setLabelConfig(2, {"Liver", Eigen::Vector4d::Ones()});
		Log::ScopedCapture capture;
		GenericASCFromMultiLabelMap algorithm(*labels, nullptr, std::cref(given));
		algorithm.addMissing.setValue(false);
		const auto collection = run(algorithm, c.status);
		ASSERT_TRUE(collection);
		EXPECT_EQ(collection->numAnatomicalStructures(), 0);
		EXPECT_EQ(emptyCategoryTexts(capture, c.level), std::vector<std::string>{c.error});
	}
	// A plain "Label" + value name, without own labels, gives the value.
	auto unnamed = labelMap({14, 5, 5}, slabs, {});
	LabelDataComponent given;
	given.setLabelConfig(4, {"Liver", Eigen::Vector4d::Ones()});
	GenericASCFromMultiLabelMap algorithm(*unnamed, nullptr, std::cref(given));
	EXPECT_EQ(identifiers(run(algorithm)), std::vector<std::string>{"Liver"});
}

TEST(GenericASCFromMultiLabelMap, MissingOrRepeatedNamesStopBeforeAnyStructure)
{
	const auto unnamed = labelMap({4, 4, 4}, [](int, int, int) { return 1; }, {});
	const auto repeated = labelMap({4, 4, 4}, [](int, int, int) { return 1; }, {{1, "A"}, {2, "A"}});
	for (const auto& [labels, error] : {std::pair{unnamed.get(), "LabelDataComponent not found"}, std::pair{repeated.get(), "Label name is not unique: A"}})
	{
		auto target = boxes({});
		Log::ScopedCapture capture;
		GenericASCFromMultiLabelMap algorithm(*labels, target.get(), std::nullopt);
		run(algorithm, Algorithm::Failed);
		EXPECT_EQ(emptyCategoryTexts(capture, Log::Error), std::vector<std::string>{error});
		EXPECT_EQ(target->numAnatomicalStructures(), 0);
	}
}

TEST(GenericASCFromMultiLabelMap, ARunAfterTakeOutputFillsANewCollection)
{
	const auto labels = labelMap({14, 5, 5}, slabs, {{1, "A"}});
	GenericASCFromMultiLabelMap algorithm(*labels, nullptr, std::nullopt);
	const auto first = run(algorithm);
	const auto second = run(algorithm);
	ASSERT_TRUE(first && second);
	EXPECT_NE(first.get(), second.get());
	EXPECT_EQ(identifiers(first), std::vector<std::string>{"A"});
	EXPECT_EQ(identifiers(second), std::vector<std::string>{"A"});
	EXPECT_EQ(first->anatomicalStructure(0).meshes().size(), 1u);
}

TEST(GenericASCFromMultiLabelMap, TakesOneNonEmptyByteLabelMapAndAtMostOneCollection)
{
	const auto labels = labelMap({2, 2, 2}, [](int, int, int) { return 0; }, {});
	const auto other = labelMap({2, 2, 2}, [](int, int, int) { return 0; }, {});
	SharedImageSet empty;
	empty.setModality(Data::LabelMapModality);
	SharedImageSet shorts;
	shorts.setModality(Data::LabelMapModality);
	shorts.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, 2, 2, 2)));
	const auto a = boxes({});
	const auto b = boxes({});
	EXPECT_TRUE(GenericASCFromMultiLabelMap::createCompatible(DataList{labels.get()}, nullptr));
	EXPECT_FALSE(GenericASCFromMultiLabelMap::createCompatible(DataList{&empty}, nullptr));
	EXPECT_FALSE(GenericASCFromMultiLabelMap::createCompatible(DataList{&shorts}, nullptr));
	EXPECT_FALSE(GenericASCFromMultiLabelMap::createCompatible(DataList{labels.get(), other.get()}, nullptr));
	EXPECT_FALSE(GenericASCFromMultiLabelMap::createCompatible(DataList{a.get(), b.get()}, nullptr));
	EXPECT_FALSE(GenericASCFromMultiLabelMap::createCompatible(DataList{labels.get(), a.get(), b.get()}, nullptr));
	Algorithm* created = nullptr;
	ASSERT_TRUE(GenericASCFromMultiLabelMap::createCompatible(DataList{a.get(), labels.get()}, &created));
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_EQ(owned->parameter("addMissing")->name(), "addMissing");
}

TEST(GenericASCFromMultiLabelMap, LabelMapsComeBackVoxelForVoxelThroughCollections)
{
	struct Case
	{
		const char* name;
		Eigen::Vector3i dims;
		std::function<int(int, int, int)> label;
		int labels;
	};
	const std::vector<Case> cases = {
		{"spheres, a cube and a single voxel", {24, 14, 12},
			[](int x, int y, int z) {
				return std::hypot(x - 5.0, y - 6.5, z - 5.5) < 4.5 ? 1
					   : std::hypot(x - 13.0, y - 6.5, z - 5.5) < 4.5 ? 2
					   : x >= 18 && x < 22 && y >= 2 && y < 6 && z >= 3 && z < 7 ? 3
					   : x == 20 && y == 10 && z == 8 ? 4 : 0;
			}, 4},
		{"touching labels on the border, in noise", {10, 9, 8}, Testing::noisyLabels({10, 9, 8}, 3, 5), 3},
		{"120 touching labels", {20, 24, 3}, [](int x, int y, int) { return 1 + x / 2 + 10 * (y / 2); }, 120},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::map<int, std::string> names{{0, "Background"}};
		for (int v = 1; v <= c.labels; ++v)
			names[v] = "S" + std::to_string(v % 7) + "/k" + std::to_string(v);
		const auto labels = labelMap(c.dims, c.label, names);
		GenericASCFromMultiLabelMap toCollection(*labels, nullptr, std::nullopt);
		toCollection.addMissing.setValue(false);
		const auto collection = run(toCollection);
		ASSERT_TRUE(collection);
		ConvertToMultiLabelMap back(*labels, *collection, std::cref(*labels->components().get<LabelDataComponent>()));
		back.compute();
		ASSERT_EQ(back.status(), Algorithm::Success);
		const auto map = back.takeOutput().extractFirstImage();
		ASSERT_TRUE(map);
		EXPECT_EQ(labelValues(*map), labelValues(*labels));
	}
}

TEST(GenericASCFromMultiLabelMap, CollectionsComeBackWithTheirIdentifiersAndMeshKeys)
{
	const auto grid = reference({40, 20, 20});
	const auto collection = boxes({{"A", "K", {-10, 0, 0}}, {"B", "Kestrion.Segmentation", {0, 0, 0}}, {"A", "L", {10, 0, 0}}});
	LabelDataComponent given;
	given.setLabelConfig(1, {"A/K", Eigen::Vector4d::Ones()});
	given.setLabelConfig(2, {"B", Eigen::Vector4d::Ones()});
	given.setLabelConfig(3, {"A/L", Eigen::Vector4d::Ones()});
	// Both A structures give meshes to the first A; the map names the labels as given.
	ConvertToMultiLabelMap toMap(*grid, *collection, std::cref(given));
	toMap.compute();
	const auto labels = toMap.takeOutput().extractFirstImage();
	ASSERT_TRUE(labels);
	GenericASCFromMultiLabelMap back(*labels, nullptr, std::nullopt);
	const auto result = run(back);
	// "addMissing" adds a structure for every full label name no structure bears.
	EXPECT_EQ(identifiers(result), (std::vector<std::string>{"A", "B", "A/K", "A/L"}));
	EXPECT_EQ(meshKeys(result, "A"), (std::vector<std::string>{"K", "L"}));
	EXPECT_EQ(meshKeys(result, "B"), std::vector<std::string>{"Kestrion.Segmentation"});

	// Generated labels round-trip the identifiers.
	ConvertToMultiLabelMap generated(*grid, *collection, std::nullopt);
	generated.compute();
	const auto generatedLabels = generated.takeOutput().extractFirstImage();
	ASSERT_TRUE(generatedLabels);
	GenericASCFromMultiLabelMap again(*generatedLabels, nullptr, std::nullopt);
	again.addMissing.setValue(false);
	EXPECT_EQ(identifiers(run(again)), (std::vector<std::string>{"A", "B"}));
}

TEST(GenericASCFromMultiLabelMap, ALabelMapOfSeveralFramesConvertsTheFocusedOneOrSaysItTookTheFirst)
{
	// A set of two frames painted into one label map of two frames, each frame its structure.
	const auto grid = reference({40, 20, 20}, 2);
	ASCSet set;
	set.add(boxes({{"A", "m", {-10, 0, 0}}}));
	set.add(boxes({{"B", "m", {10, 0, 0}}}));
	ConvertToMultiLabelMap toMap(*grid, set, std::nullopt);
	toMap.compute();
	const auto labels = toMap.takeOutput().extractFirstImage();
	ASSERT_TRUE(labels && labels->size() == 2);
	ASSERT_LT(labels->focus(), 0);

	// Without a focused frame the first is converted, and the others are named as left out.
	{
		Log::ScopedCapture capture;
		GenericASCFromMultiLabelMap back(*labels, nullptr, std::nullopt);
		back.addMissing.setValue(false);
		EXPECT_EQ(identifiers(run(back)), std::vector<std::string>{"A"});
		EXPECT_EQ(emptyCategoryTexts(capture, Log::Warning),
			std::vector<std::string>{"The label map holds 2 frames and none is focused: structures are made from the first frame only"});
	}
	// The focused frame is the one converted.
	labels->setFocus(1);
	GenericASCFromMultiLabelMap focused(*labels, nullptr, std::nullopt);
	focused.addMissing.setValue(false);
	EXPECT_EQ(identifiers(run(focused)), std::vector<std::string>{"B"});
}

TEST(GenericASCFromMultiLabelMap, LogsEachMessageWithItsCategory)
{
	using ModuleLog::Logged;
	struct Case
	{
		const char* name;
		std::map<int, std::string> names;
		int status;
		std::vector<Logged> expected;
	};
	const Case cases[] = {
		{"no labels", {}, Algorithm::Failed, {{Log::Error, "", "LabelDataComponent not found"}}},
		{"a repeated name", {{1, "A"}, {2, "A"}}, Algorithm::Failed, {{Log::Error, "", "Label name is not unique: A"}}},
		{"two slashes", {{1, "C/D/E"}}, Algorithm::Success,
			{{Log::Warning, "", "More than one '/' in label config name, concatenating all except last into identifier"}}},
		{"an empty name", {{1, ""}}, Algorithm::Failed, {{Log::Error, "", "Unsupported empty label name in label config"}}},
	};
	for (const Case& c : cases)
	{
		const auto labels = labelMap({14, 5, 5}, slabs, c.names);
		GenericASCFromMultiLabelMap algorithm(*labels, nullptr, std::nullopt);
		Log::ScopedCapture capture;
		run(algorithm, c.status);
		EXPECT_EQ(ModuleLog::moduleRecords(capture), c.expected) << c.name;
	}

	// The surfaces cannot be made from a map that is not 8-bit.
	SharedImageSet shorts;
	shorts.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, 4, 4, 4)));
	shorts.components().add(std::make_unique<LabelDataComponent>())->setLabelConfig(1, {"A", Eigen::Vector4d::Ones()});
	GenericASCFromMultiLabelMap algorithm(shorts, nullptr, std::nullopt);
	Log::ScopedCapture capture;
	run(algorithm, Algorithm::Failed);
	EXPECT_EQ(ModuleLog::moduleRecords(capture), (std::vector<Logged>{{Log::Error, "", "Failed to convert label map to mesh"}}));
}

// The host may delete the label map or the target while it keeps the algorithm; either may go first.
TEST(GenericASCFromMultiLabelMap, FailsNamingTheInputDeletedBeforeTheRun)
{
	for (const bool deleteLabelMap : {true, false})
	{
		SCOPED_TRACE(deleteLabelMap ? "label map deleted" : "target deleted");
		auto labels = labelMap({14, 5, 5}, slabs, {{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}});
		auto target = std::make_unique<GenericASC>();
		GenericASCFromMultiLabelMap algorithm(*labels, target.get(), std::nullopt);
		if (deleteLabelMap)
			labels.reset();
		else
			target.reset();
		Log::ScopedCapture capture;
		EXPECT_EQ(run(algorithm, Algorithm::Failed), nullptr);
		EXPECT_EQ(emptyCategoryTexts(capture, Log::Error),
			std::vector<std::string>{deleteLabelMap ? "Failed to make structures from the label map: the label map was deleted"
													: "Failed to make structures from the label map: the target collection was deleted"});
		EXPECT_EQ(algorithm.changedInputs().empty(), !deleteLabelMap);
	}
	auto labels = labelMap({14, 5, 5}, slabs, {{1, "A"}});
	auto target = std::make_unique<GenericASC>();
	auto early = std::make_unique<GenericASCFromMultiLabelMap>(*labels, target.get(), std::nullopt);
	early.reset();
	target.reset();
	labels.reset();
}

// Two labels of one run may designate one structure: neither mesh may quietly replace the other.
TEST(GenericASCFromMultiLabelMap, LabelsOfOneStructureKeepEachTheirMesh)
{
	// Label 2 names A alone after A got the mesh of label 1: it has no only mesh of its own to
	// replace, so its mesh goes under the default key. Labels 3 and 4 name one mesh twice.
	const auto labels = labelMap({14, 5, 5}, slabs, {{1, "A/K"}, {2, "A"}, {3, "B"}, {4, "B//Kestrion.Segmentation"}});
	Log::ScopedCapture capture;
	GenericASCFromMultiLabelMap algorithm(*labels, nullptr, std::nullopt);
	algorithm.addMissing.setValue(false);
	const auto collection = run(algorithm, Algorithm::Failed);
	EXPECT_EQ(identifiers(collection), (std::vector<std::string>{"A", "B"}));
	EXPECT_EQ(meshKeys(collection, "A"), (std::vector<std::string>{"K", "Kestrion.Segmentation"}));
	ASSERT_EQ(meshKeys(collection, "B"), std::vector<std::string>{"Kestrion.Segmentation"});
	EXPECT_EQ(collection->anatomicalStructureByIdentifier("B")->meshes().at("Kestrion.Segmentation").value()->name(), "B");
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Error),
		std::vector<std::string>{"Labels 3 (B) and 4 (B//Kestrion.Segmentation) both name the mesh Kestrion.Segmentation of B: the mesh "
								 "of label 4 was skipped"});
}

// Each structure and mesh filed into the caller's collection is announced; a receiver may take
// the new structure out again, or delete the whole collection.
TEST(GenericASCFromMultiLabelMap, AReceiverOfTheTargetsSignalsMayTakeOutWhatItGets)
{
	const auto labels = labelMap({14, 5, 5}, slabs, {{1, "A"}, {2, "B"}});
	for (const bool deleteTarget : {false, true})
	{
		auto target = boxes({});
		SignalReceiver receiver;
		target->signalAnatomicalStructureAdded.connect(&receiver, [&](AnatomicalStructure* added) {
			if (deleteTarget)
				target.reset();
			else
				target->takeAnatomicalStructure(added).reset();
		});
		Log::ScopedCapture capture;
		GenericASCFromMultiLabelMap algorithm(*labels, target.get(), std::nullopt);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed) << deleteTarget;
		EXPECT_EQ(emptyCategoryTexts(capture, Log::Error),
			std::vector<std::string>{deleteTarget ? "Failed to make structures from the label map: the target collection was deleted"
												  : "Failed to add new anatomical structure with identifierA"})
			<< deleteTarget;
		if (target)
		{
			EXPECT_EQ(target->numAnatomicalStructures(), 0);
		}
	}
}

// The last structure the run adds, and the colour of its last mesh, are announced too: a receiver
// may delete the target there, after which nothing is left of the run's work.
TEST(GenericASCFromMultiLabelMap, ATargetDeletedByTheLastAnnouncementFailsTheRun)
{
	// Label 5 has no voxels: with "addMissing" its empty structure is the last one added.
	const auto labels = labelMap({14, 5, 5}, slabs, {{1, "A"}, {5, "Z"}});
	for (const bool addMissing : {false, true})
	{
		SCOPED_TRACE(addMissing ? "last structure added" : "last colour set");
		auto target = boxes({});
		SignalReceiver receiver;
		target->signalAnatomicalStructureAdded.connect(&receiver, [&](AnatomicalStructure* added) {
			if (added->identifier() == "Z")
				target.reset();
			else if (!addMissing)
				added->meshes().signalEntryChanged.connect(&receiver, [&](const std::string&, auto, auto&) { target.reset(); });
		});
		Log::ScopedCapture capture;
		GenericASCFromMultiLabelMap algorithm(*labels, target.get(), std::nullopt);
		algorithm.addMissing.setValue(addMissing);
		algorithm.compute();
		EXPECT_FALSE(target);
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_EQ(emptyCategoryTexts(capture, Log::Error),
			std::vector<std::string>{"Failed to make structures from the label map: the target collection was deleted"});
	}
}

// Filing a mesh announces it on the structure's mesh store; a receiver may take the structure out
// (and delete it) or delete the target meanwhile.
TEST(GenericASCFromMultiLabelMap, AReceiverOfAMeshStoreMayDeleteItsStructureOrTheTarget)
{
	const auto labels = labelMap({14, 5, 5}, slabs, {{1, "A"}, {2, "B"}});
	for (const bool deleteTarget : {false, true})
	{
		SCOPED_TRACE(deleteTarget ? "target deleted" : "structure taken out");
		auto target = boxes({});
		auto a = std::make_unique<GenericAnatomicalStructure>("A");
		AnatomicalStructure* structure = a.get();
		target->addAnatomicalStructure(std::move(a));
		SignalReceiver receiver;
		structure->meshes().signalEntryAdded.connect(&receiver, [&](const std::string&, auto&) {
			if (deleteTarget)
				target.reset();
			else
				target->takeAnatomicalStructure(structure).reset();
		});
		Log::ScopedCapture capture;
		GenericASCFromMultiLabelMap algorithm(*labels, target.get(), std::nullopt);
		algorithm.addMissing.setValue(false);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_EQ(emptyCategoryTexts(capture, Log::Error),
			std::vector<std::string>{deleteTarget ? "Failed to make structures from the label map: the target collection was deleted"
												  : "The structure A was deleted while the mesh of label 1 (A) was filed in it"});
		if (target)
		{
			EXPECT_EQ(LabelMapFixtures::identifiers(*target), std::vector<std::string>{"B"});
		}
	}
}

// A receiver of the target's signals may delete the label map while its meshes are filed: the
// meshes and label names the run took from it are its own by then.
TEST(GenericASCFromMultiLabelMap, ALabelMapDeletedWhileItsMeshesAreFiledLeavesTheRunWhole)
{
	auto labels = labelMap({14, 5, 5}, slabs, {{1, "A"}, {2, "B/k"}, {3, "C"}});
	auto target = boxes({});
	SignalReceiver receiver;
	target->signalAnatomicalStructureAdded.connect(&receiver, [&](AnatomicalStructure*) { labels.reset(); });
	GenericASCFromMultiLabelMap algorithm(*labels, target.get(), std::nullopt);
	algorithm.addMissing.setValue(false);
	Log::ScopedCapture capture;
	algorithm.compute();
	EXPECT_FALSE(labels);
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_EQ(LabelMapFixtures::identifiers(*target), (std::vector<std::string>{"A", "B", "C"}));
	EXPECT_EQ(meshKeys(*target->anatomicalStructureByIdentifier("B")), std::vector<std::string>{"k"});
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Error), std::vector<std::string>{});
}
