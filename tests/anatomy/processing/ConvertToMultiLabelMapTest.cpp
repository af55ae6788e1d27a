/*
 * Checks the painting of the meshes of anatomical structures into an 8-bit label map on the grid
 * of a reference image set. The tests place boxes at known spots, run the algorithm through
 * `convert`, then read single voxels, whole frames, label names and captured log lines. The first
 * part covers where label values, names and colours come from; the middle covers input that is
 * refused or only partly used. The last part lets a host cancel, or delete and replace inputs,
 * between construction and run or in the middle of it. Status, output and messages are checked
 * together, because some failures still hand out a partial result and others none.
 */
#include "anatomy/processing/ConvertToMultiLabelMap.h"
#include "anatomy/structures/ASCSet.h"
#include "host/lib/algorithm/MeshToLabelMapAlgorithm.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/image/LabelDataComponent.h"
#include "tests/anatomy/processing/LabelMapFixtures.h"
#include "tests/anatomy/processing/ModuleLog.h"
#include "tests/support/HostAtStep.h"
#include "tests/support/TestProgress.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::LabelMapFixtures;
using AnatomicalStructureProcessing::ConvertToMultiLabelMap;
using Config = LabelDataComponent::LabelConfig;

namespace
{
const Eigen::Vector3d left(-10, 0, 0), right(10, 0, 0), middle(0, 0, 0);

// Computes, checks the status and takes the first image set out of the output. The answer is null
// when the run left none, which several failure tests expect.
std::unique_ptr<SharedImageSet> convert(ConvertToMultiLabelMap& algorithm, int status = Algorithm::Success)
{
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), status);
	return algorithm.takeOutput().extractFirstImage();
}

// Collected in a map ordered by value, so comparisons do not depend on the order in which the
// labels were added.
std::map<int, std::string> names(const SharedImageSet& labels)
{
	std::map<int, std::string> out;
	for (const auto& [value, config] : labels.components().get<LabelDataComponent>()->labelConfigs())
		out[value] = config.name;
	return out;
}
}

TEST(ConvertToMultiLabelMap, GeneratedLabelsNumberDistinctIdentifiersAndPaintEveryMesh)
{
	const auto grid = reference({40, 20, 20});
	// A appears twice with B between: the second A shares value 1 instead of getting a 3.
	const auto collection = boxes({{"A", "m", left}, {"B", "m", middle}, {"A", "m", right}});
	ConvertToMultiLabelMap algorithm(*grid, *collection, std::nullopt);
	const auto labels = convert(algorithm);
	ASSERT_TRUE(labels);
	EXPECT_EQ(labels->modality(), Data::LabelMapModality);
	ASSERT_EQ(labels->size(), 1);
	const ImageDescriptor& d = labels->get(0)->descriptor();
	EXPECT_EQ(d.pixelType(), PixelType::UnsignedByte);
	EXPECT_TRUE(d.hasIdentityMapping());
	EXPECT_EQ(names(*labels), (std::map<int, std::string>{{0, "Background"}, {1, "A"}, {2, "B"}}));
	EXPECT_EQ(labelAt(*labels, left), 1);
	EXPECT_EQ(labelAt(*labels, middle), 2);
	EXPECT_EQ(labelAt(*labels, right), 1);
	// 8 mm up the z axis is above the middle box, which ends at 4.2.
	EXPECT_EQ(labelAt(*labels, {0, 0, 8}), 0);
	// Each box reaches 4.2 mm from its centre: 8 voxel centres (at half-integers) on each axis.
	const auto values = labelValues(*labels);
	// Two boxes carry the value of A, so it has 2 x 512 = 1024 voxels and B has 512. The exact
	// counts also catch stray voxels that the probes above would miss.
	EXPECT_EQ(std::count(values.begin(), values.end(), 1), 2 * 8 * 8 * 8);
	EXPECT_EQ(std::count(values.begin(), values.end(), 2), 8 * 8 * 8);
	EXPECT_EQ(labels->components().get<LabelDataComponent>()->labelConfig(0).color, Eigen::Vector4d::Zero());
	// No colour was given to B here, so it gets the default that belongs to its value.
	EXPECT_EQ(labels->components().get<LabelDataComponent>()->labelConfig(2).color, LabelDataComponent::defaultLabelConfig(2).color);
}

TEST(ConvertToMultiLabelMap, ASetGivesEveryFrameTheSameValuesAndWarnsForFramesWithoutCollection)
{
	const auto grid = reference({40, 20, 20}, 3);
	ASCSet set;
	set.add(boxes({{"A", "m", left}}));
	// B comes first in this collection but gets 2, and A keeps 1: numbering runs over the whole
	// set, not afresh per frame.
	set.add(boxes({{"B", "m", right}, {"A", "m", middle}}));
	Log::ScopedCapture capture;
	ConvertToMultiLabelMap algorithm(*grid, set, std::nullopt);
	const auto labels = convert(algorithm);
	ASSERT_EQ(labels->size(), 3);
	EXPECT_EQ(names(*labels), (std::map<int, std::string>{{0, "Background"}, {1, "A"}, {2, "B"}}));
	EXPECT_EQ(labelAt(*labels, left, 0), 1);
	EXPECT_EQ(labelAt(*labels, right, 1), 2);
	EXPECT_EQ(labelAt(*labels, middle, 1), 1);
	// The third frame has no collection: it stays background, with a warning.
	const auto third = labelValues(*labels, 2);
	EXPECT_TRUE(std::all_of(third.begin(), third.end(), [](unsigned char v) { return v == 0; }));
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Warning), std::vector<std::string>{"No anatomical structure collection for frame 2: it stays background"});
}

TEST(ConvertToMultiLabelMap, GivenLabelsChooseStructuresOrSingleMeshes)
{
	const auto grid = reference({40, 20, 20});
	const auto collection = boxes({{"A", "K", left}, {"A", "L", right}});
	LabelDataComponent perMesh;
	// A name with a slash labels one mesh of a structure, here mesh K of A; a plain identifier, as
	// in other tests, labels the structure.
	perMesh.setLabelConfig(1, {"A/K", Eigen::Vector4d::Ones()});
	Log::ScopedCapture capture;
	ConvertToMultiLabelMap algorithm(*grid, *collection, std::cref(perMesh));
	const auto labels = convert(algorithm);
	// Given labels are taken as they are: no Background entry is added, unlike with generated
	// ones.
	EXPECT_EQ(names(*labels), (std::map<int, std::string>{{1, "A/K"}}));
	EXPECT_EQ(labelAt(*labels, left), 1);
	EXPECT_EQ(labelAt(*labels, right), 0);
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Detail), std::vector<std::string>{"Skipping mesh A/L as it is not in the label data component."});

	// Labels attached to the collection are used when none are given.
	collection->components().add(perMesh.cloneDerived());
	ConvertToMultiLabelMap attached(*grid, *collection, std::nullopt);
	// Compared voxel by voxel with the first result, which was made from the same labels passed by
	// hand.
	EXPECT_EQ(labelValues(*convert(attached)), labelValues(*labels));
}

TEST(ConvertToMultiLabelMap, InconsistentOrOutOfRangeGivenLabelsStopWithStatusOne)
{
	const auto grid = reference({8, 8, 8});
	const auto collection = boxes({{"A", "K", middle}});
	struct Case
	{
		std::map<int, std::string> labels;
		std::string error;
	};
	// The first two cases name the same mesh or structure twice, which leaves its value ambiguous.
	// The other two sit just outside what a byte holds: 256 would wrap to 0 and -1 to 255.
	const std::vector<Case> cases = {
		{{{1, "A"}, {2, "A/K"}}, "Inconsistent LabelDataComponent: label name 'A/K' conflicts with existing label 'A'."},
		{{{1, "A"}, {3, "A"}}, "Inconsistent LabelDataComponent: duplicate label name 'A'."},
		{{{1, "A"}, {256, "B"}}, "Label value 256 of 'B' does not fit the 8-bit label map (0 to 255)"},
		{{{-1, "A"}}, "Label value -1 of 'A' does not fit the 8-bit label map (0 to 255)"},
	};
	for (const Case& c : cases)
	{
		LabelDataComponent given;
		// The map yields its values in ascending order, so in the first case A is already known
		// when A/K is met, and the message calls A the existing one.
		for (const auto& [value, name] : c.labels)
			given.setLabelConfig(value, {name, Eigen::Vector4d::Ones()});
		Log::ScopedCapture capture;
		ConvertToMultiLabelMap algorithm(*grid, *collection, std::cref(given));
		const auto labels = convert(algorithm, Algorithm::Failed);
		EXPECT_EQ(emptyCategoryTexts(capture, Log::Error), std::vector<std::string>{c.error});
		// What was built so far is handed out: the reference's grid without frames.
		ASSERT_TRUE(labels);
		// The set exists but has no frame, so a caller must look at the status and not merely at
		// whether there is an output.
		EXPECT_TRUE(labels->empty());
	}
	// Status 0 again on the next run that succeeds.
	LabelDataComponent fine;
	fine.setLabelConfig(1, {"A", Eigen::Vector4d::Ones()});
	ConvertToMultiLabelMap algorithm(*grid, *collection, std::cref(fine));
	convert(algorithm);
}

TEST(ConvertToMultiLabelMap, MoreIdentifiersThanEightBitsHoldStopInsteadOfWrapping)
{
	const auto grid = reference({4, 4, 4});
	auto collection = std::make_unique<GenericASC>();
	// Value 0 is the background, so S0 gets 1 and S254 gets 255, the last one that fits. S255 is
	// the first without a value, and S256 adds no second message.
	for (int i = 0; i < 257; ++i)
		collection->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("S" + std::to_string(i)));
	Log::ScopedCapture capture;
	ConvertToMultiLabelMap algorithm(*grid, *collection, std::nullopt);
	const auto labels = convert(algorithm, Algorithm::Failed);
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Error), std::vector<std::string>{"Too many labels for an 8-bit label map: S255 would get the value 256"});
	// The labels made before the stop are still handed out.
	EXPECT_EQ(names(*labels).at(255), "S254");
}

TEST(ConvertToMultiLabelMap, ColoursComeFromTheReferenceThenTheFirstMeshsVertexColour)
{
	auto grid = reference({40, 20, 20});
	auto* previous = grid->components().add(std::make_unique<LabelDataComponent>());
	// Generated values follow the order of the structures: A 1, B 2, C 3. C thus meets its own
	// entry in the reference and takes its colour without a warning.
	previous->setLabelConfig(3, {"C", Eigen::Vector4d(0.1, 0.2, 0.3, 1)});
	// A is 9 here but 1 by generation. The generated value wins, the run warns, and entry 9 stays,
	// so the name A stands at two values.
	previous->setLabelConfig(9, {"A", Eigen::Vector4d(1, 1, 1, 1)});
	const auto collection = boxes({{"A", "m", left}, {"B", "m", middle}, {"C", "m", right}});
	// Structure 1 is B, which the reference does not know, so its colour comes from its mesh. The
	// value 0.5 is exact in float and double, which allows the plain comparison below, and the
	// alpha of 0 is carried over too.
	collection->anatomicalStructure(1).meshes().at("m").value()->setVertexColor(0, Eigen::Vector4f(0, 0.5f, 0, 0));
	Log::ScopedCapture capture;
	ConvertToMultiLabelMap algorithm(*grid, *collection, std::nullopt);
	const auto labels = convert(algorithm);
	const auto* component = labels->components().get<LabelDataComponent>();
	EXPECT_EQ(component->labelConfig(3), (Config{"C", Eigen::Vector4d(0.1, 0.2, 0.3, 1)}));
	EXPECT_EQ(component->labelConfig(2).color, Eigen::Vector4d(0, 0.5, 0, 0));
	// The reference's other labels stay.
	EXPECT_EQ(component->labelConfig(9).name, "A");
	// Gathered by hand, since this warning has a category of its own and the helper for texts with
	// an empty category would not return it.
	std::vector<std::string> conflicts;
	for (const Log::Record& r : capture.records())
		if (r.category == "ConvertToMultiLabelMap" && r.level == Log::Warning)
			conflicts.push_back(r.text);
	EXPECT_EQ(conflicts, std::vector<std::string>{"Auto-generated label value 1 for A conflicts with value from reference image LabelDataComponent (9)"});
}

TEST(ConvertToMultiLabelMap, IdentifiersWithASlashAreNeverPaintedAndEmptyReferencesGiveNoFrames)
{
	const auto grid = reference({8, 8, 8});
	const auto collection = boxes({{"A/B", "m", middle}});
	Log::ScopedCapture capture;
	ConvertToMultiLabelMap algorithm(*grid, *collection, std::nullopt);
	const auto labels = convert(algorithm);
	// The identifier is listed with a value, but a slash is also what joins structure and mesh in
	// a label name. The lookup for its mesh, A/B/m, finds nothing and the mesh is skipped.
	EXPECT_EQ(names(*labels).at(1), "A/B");
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Detail), std::vector<std::string>{"Skipping mesh A/B/m as it is not in the label data component."});

	SharedImageSet none;
	ASCSet set;
	set.add(boxes({{"A", "m", middle}}));
	ConvertToMultiLabelMap empty(none, set, std::nullopt);
	const auto nothing = convert(empty);
	EXPECT_TRUE(nothing->empty());
	// Without frames no structure is converted, so A gets no label and the background stands
	// alone.
	EXPECT_EQ(names(*nothing), (std::map<int, std::string>{{0, "Background"}}));
}

TEST(ConvertToMultiLabelMap, PaintingWithinEachMeshsBoxMatchesTheWholeGrid)
{
	// A turned and shifted grid with unequal spacing: a mesh's box in world axes does not line up
	// with the voxels, so a wrong mapping of that box to voxel ranges would cut off part of the
	// mesh.
	Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
	placement.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.5, Eigen::Vector3d(1, 2, -1).normalized()).toRotationMatrix();
	placement.topRightCorner<3, 1>() << 3, -2, 1;
	const auto grid = reference({30, 24, 18}, 1, Eigen::Vector3d(0.8, 1.1, 1.7), placement);
	// A box reaching over the grid's border, and a later one overlapping the first.
	const auto collection = boxes({{"A", "m", {3, -2, 1}, 9.0}, {"B", "m", {-12, 0, 1}, 6.0}, {"C", "m", {10, 4, 2}, 5.0}});
	ConvertToMultiLabelMap algorithm(*grid, *collection, std::nullopt);
	const auto labels = convert(algorithm);

	// The expected map is built the slow way: each mesh is rasterised over the full grid and
	// written in order, so a later structure covers an earlier one where they overlap.
	std::vector<unsigned char> expected(grid->get(0)->descriptor().numberOfVoxels(), 0);
	for (int s = 0; s < 3; ++s)
	{
		MeshToLabelMapAlgorithm whole(collection->anatomicalStructure(s).meshes().at("m").value().get(), grid.get());
		whole.compute();
		const auto inside = labelValues(*whole.takeOutput().extractFirst<SharedImageSet>());
		for (std::size_t i = 0; i < expected.size(); ++i)
			if (inside[i])
				expected[i] = static_cast<unsigned char>(s + 1);
	}
	EXPECT_EQ(labelValues(*labels), expected);
	// Guards the comparison itself: the last structure must have painted something, or equal maps
	// would say little about it.
	EXPECT_GT(std::count(expected.begin(), expected.end(), 3), 0);
}

// With a null second argument `createCompatible` only answers whether the data fit. One reference
// and either a collection or a set are needed, in any order; both together are refused.
TEST(ConvertToMultiLabelMap, TakesAReferenceAndACollectionOrASet)
{
	const auto grid = reference({4, 4, 4});
	const auto collection = boxes({});
	ASCSet set;
	EXPECT_TRUE(ConvertToMultiLabelMap::createCompatible(DataList{grid.get(), collection.get()}, nullptr));
	EXPECT_TRUE(ConvertToMultiLabelMap::createCompatible(DataList{&set, grid.get()}, nullptr));
	EXPECT_FALSE(ConvertToMultiLabelMap::createCompatible(DataList{grid.get()}, nullptr));
	EXPECT_FALSE(ConvertToMultiLabelMap::createCompatible(DataList{collection.get(), &set}, nullptr));
	EXPECT_FALSE(ConvertToMultiLabelMap::createCompatible(DataList{grid.get(), collection.get(), &set}, nullptr));
	Algorithm* created = nullptr;
	ASSERT_TRUE(ConvertToMultiLabelMap::createCompatible(DataList{grid.get(), collection.get()}, &created));
	// The created algorithm belongs to the caller. Taking its output before a run yields an empty
	// list, not a failure.
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_NE(dynamic_cast<ConvertToMultiLabelMap*>(owned.get()), nullptr);
	EXPECT_TRUE(owned->takeOutput().empty());
}

TEST(ConvertToMultiLabelMap, ReferenceFramesWithoutElementsOrWithAbsurdCountsAreRefusedBeforeAnyWork)
{
	// Such descriptors hold no bytes, so a reader may accept them; a label map of their grid
	// would still take 1 GiB.
	struct Case
	{
		const char* name;
		Eigen::Vector3i dims;
		int channels;
		std::string error;
	};
	// 1024 cubed is 2^30 voxels. With 2^30 channels of one byte that makes 2^60 bytes, far over
	// the limit of 2^40. The other two cases multiply to zero elements, one by its channels and
	// one by its last axis.
	const Case cases[] = {
		{"no channels", Eigen::Vector3i::Constant(1024), 0,
			"Frame 1 of the reference image set cannot give the label map its grid: 1024x1024x1024 voxels with 0 channels hold no element"},
		{"absurd channels", Eigen::Vector3i::Constant(1024), 1 << 30,
			"Frame 1 of the reference image set cannot give the label map its grid: 1024x1024x1024 voxels with 1073741824 channels of 1 "
			"bytes exceed the limit of 1099511627776 bytes"},
		{"an empty axis", Eigen::Vector3i(1 << 20, 1 << 20, 0), 1,
			"Frame 1 of the reference image set cannot give the label map its grid: 1048576x1048576x0 voxels with 1 channels hold no element"},
	};
	const auto collection = boxes({{"A", "m", middle}});
	for (const Case& c : cases)
	{
		// Frame 0 is sound, so the refusal must come from looking at the later frames too, before
		// frame 0 is painted.
		auto grid = reference({8, 8, 8});
		grid->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, c.dims, c.channels)));
		ConvertToMultiLabelMap algorithm(*grid, *collection, std::nullopt);
		Log::ScopedCapture capture;
		// A refused reference gives no output at all, unlike inconsistent labels, which leave a
		// set without frames.
		EXPECT_EQ(convert(algorithm, Algorithm::Failed), nullptr) << c.name;
		EXPECT_EQ(emptyCategoryTexts(capture, Log::Error), std::vector<std::string>{c.error}) << c.name;
		// The check must work from the descriptor alone and not make the frame allocate its
		// pixels.
		EXPECT_FALSE(grid->get(1)->hasMem()) << c.name;
	}
}

TEST(ConvertToMultiLabelMap, LogsEachMessageWithItsCategory)
{
	using ModuleLog::Logged;
	const auto labelsOf = [](std::map<int, std::string> names) {
		auto component = std::make_unique<LabelDataComponent>();
		for (const auto& [value, name] : names)
			component->setLabelConfig(value, {name, Eigen::Vector4d::Ones()});
		return component;
	};
	// An empty `given` means that no labels are passed, and an empty `onReference` that the
	// reference has none. With `elements` false the reference is swapped for one whose frame has 0
	// channels.
	struct Case
	{
		const char* name;
		std::map<int, std::string> given;
		std::map<int, std::string> onReference;
		bool elements;
		int status;
		std::vector<Logged> expected;
	};
	const Case cases[] = {
		{"a generated value other than the reference's", {}, {{5, "A"}}, true, Algorithm::Success,
			{{Log::Warning, "ConvertToMultiLabelMap", "Auto-generated label value 1 for A conflicts with value from reference image LabelDataComponent (5)"}}},
		{"a repeated given name", {{1, "A"}, {2, "A"}}, {}, true, Algorithm::Failed,
			{{Log::Error, "", "Inconsistent LabelDataComponent: duplicate label name 'A'."}}},
		{"a given mesh label beside its structure's", {{1, "A"}, {2, "A/K"}}, {}, true, Algorithm::Failed,
			{{Log::Error, "", "Inconsistent LabelDataComponent: label name 'A/K' conflicts with existing label 'A'."}}},
		{"a mesh without label", {{1, "B"}}, {}, true, Algorithm::Success,
			{{Log::Detail, "", "Skipping mesh A/m as it is not in the label data component."}}},
		{"a reference without elements", {}, {}, false, Algorithm::Failed,
			{{Log::Error, "", "Frame 0 of the reference image set cannot give the label map its grid: 12x12x12 voxels with 0 channels hold no element"}}},
	};
	const auto collection = boxes({{"A", "m", middle}});
	for (const Case& c : cases)
	{
		auto grid = reference({12, 12, 12});
		if (!c.elements)
		{
			grid = std::make_unique<SharedImageSet>();
			grid->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 12, 12, 12, 0)));
		}
		if (!c.onReference.empty())
			grid->components().add(labelsOf(c.onReference));
		const auto given = labelsOf(c.given);
		// The labels go in by reference, so `given` is kept in a variable that outlives the run.
		ConvertToMultiLabelMap algorithm(*grid, *collection, c.given.empty() ? std::nullopt : ConvertToMultiLabelMap::Labels(std::cref(*given)));
		Log::ScopedCapture capture;
		convert(algorithm, c.status);
		// Level, category and text are compared as a complete list, so a second message of the
		// module would fail too.
		EXPECT_EQ(ModuleLog::moduleRecords(capture), c.expected) << c.name;
	}

	// A set with fewer collections than the reference has frames.
	const auto frames = reference({12, 12, 12}, 2);
	ASCSet set;
	set.add(boxes({{"A", "m", middle}}));
	ConvertToMultiLabelMap algorithm(*frames, set, std::nullopt);
	Log::ScopedCapture capture;
	convert(algorithm);
	EXPECT_EQ(ModuleLog::moduleRecords(capture), (std::vector<Logged>{{Log::Warning, "", "No anatomical structure collection for frame 1: it stays background"}}));

	// A set with more collections than the reference has frames: those past the last frame are
	// left out, and the run says so.
	const auto single = reference({12, 12, 12});
	// The same set now grows to three collections against a single frame. The message counts
	// collections from 0, so 1 to 2 means the two just added.
	set.add(boxes({{"B", "m", middle}}));
	set.add(boxes({{"C", "m", middle}}));
	ConvertToMultiLabelMap beyond(*single, set, std::nullopt);
	Log::ScopedCapture beyondCapture;
	convert(beyond);
	EXPECT_EQ(ModuleLog::moduleRecords(beyondCapture),
		(std::vector<Logged>{{Log::Warning, "", "The set holds 3 collections and the reference image set 1 frame: collections 1 to 2 have no frame and are not converted"}}));
}

// The host may delete any input while it keeps the algorithm; either may go first.
TEST(ConvertToMultiLabelMap, FailsNamingTheInputDeletedBeforeTheRun)
{
	// The label is attached to the collection, not passed in, so it dies with its owner.
	const auto withLabels = [] {
		auto collection = boxes({{"A", "m", left}});
		collection->components().add(std::make_unique<LabelDataComponent>())->setLabelConfig(7, {"A", Eigen::Vector4d::Ones()});
		return collection;
	};
	// `LabelledFrame` differs from `Set` in that the set object survives and only the collection
	// in it goes; the message then names that collection.
	enum Gone { Reference, Collection, Set, LabelledFrame };
	const std::vector<std::pair<Gone, std::string>> cases = {
		{Reference, "the reference image set"},
		{Collection, "the collection"},
		{Set, "the set"},
		{LabelledFrame, "collection 0 of the set, whose labels were to be used"},
	};
	for (const auto& [gone, named] : cases)
	{
		SCOPED_TRACE(named);
		auto grid = reference({40, 20, 20});
		auto collection = withLabels();
		auto set = std::make_unique<ASCSet>();
		set->add(withLabels());
		// The collection is used directly in one case alone; the others go through the set, whose
		// first collection carries the labels.
		std::unique_ptr<ConvertToMultiLabelMap> algorithm = gone == Collection
			? std::make_unique<ConvertToMultiLabelMap>(*grid, *collection, std::nullopt)
			: std::make_unique<ConvertToMultiLabelMap>(*grid, *set, std::nullopt);
		if (gone == Reference)
			grid.reset();
		else if (gone == Collection)
			collection.reset();
		else if (gone == Set)
			set.reset();
		else
			*set = ASCSet();  // deletes the set's collections, and their labels with them
		Log::ScopedCapture capture;
		// The run must notice the loss before it reads anything, so there is no partial output
		// here.
		EXPECT_EQ(convert(*algorithm, Algorithm::Failed), nullptr);
		EXPECT_EQ(emptyCategoryTexts(capture, Log::Error),
			std::vector<std::string>{"Failed to convert to a label map: " + named + " was deleted"});
		// What the algorithm says about its outputs must not depend on the inputs still being
		// there.
		EXPECT_EQ(algorithm->outputPrototypes().size(), 1u);
	}
	auto grid = reference({40, 20, 20});
	auto collection = withLabels();
	// The opposite order: the algorithm goes first and its inputs after it. Nothing is asserted;
	// the test passes if the deletions run through without touching the dead algorithm.
	auto early = std::make_unique<ConvertToMultiLabelMap>(*grid, *collection, std::nullopt);
	early.reset();
	collection.reset();
	grid.reset();
}

// A cancel inside the rasteriser is the user's, not a mesh that cannot be rasterised.
TEST(ConvertToMultiLabelMap, ACancelWhileAMeshIsVoxelisedIsReportedAsACancel)
{
	const auto grid = reference({40, 20, 20});
	const auto collection = boxes({{"A", "m", left}, {"B", "m", right}});
	// The cancel is tied to the task of the rasteriser, not to the outer one that paints the
	// frames, so it reaches the conversion through a nested algorithm.
	TestProgress cancelling(1, "Voxelising mesh");
	ConvertToMultiLabelMap algorithm(*grid, *collection, std::nullopt);
	algorithm.setProgress(&cancelling);
	Log::ScopedCapture capture;
	convert(algorithm, Algorithm::Failed);
	// A nested failure would normally be worth an error; the conversion has to tell a cancel apart
	// from it and log just the line below.
	EXPECT_TRUE(emptyCategoryTexts(capture, Log::Error).empty());
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Info), std::vector<std::string>{"Conversion to a label map cancelled"});
	EXPECT_EQ(cancelling.openTasks(), 0);
}

// The labels attached to the collection belong to it: it may drop or replace them while the
// algorithm waits for its run.
TEST(ConvertToMultiLabelMap, LabelsTheCollectionDropsOrReplacesBeforeTheRunAreNotRead)
{
	for (const bool replaced : {false, true})
	{
		const auto grid = reference({40, 20, 20});
		const auto collection = boxes({{"A", "m", left}, {"B", "m", right}});
		// Value 7 for B occurs in neither expected outcome. If the old labels were still read, the
		// right box would show 7 and the left one 0.
		collection->components().add(std::make_unique<LabelDataComponent>())->setLabelConfig(7, {"B", Eigen::Vector4d::Ones()});
		ConvertToMultiLabelMap algorithm(*grid, *collection, std::nullopt);
		if (replaced)
		{
			// The new labels know A alone, with value 5, so the left box becomes 5 and the right
			// one, B, stays background.
			DataComponentList other;
			other.add(std::make_unique<LabelDataComponent>())->setLabelConfig(5, {"A", Eigen::Vector4d::Ones()});
			collection->components().assign(other);
		}
		else
			collection->components().remove<LabelDataComponent>();
		// The labels are looked up again when the run starts, so what counts is the collection's
		// state at this point and not at construction.
		const auto labels = convert(algorithm);
		ASSERT_TRUE(labels) << replaced;
		// Without labels, one per identifier is made; with the new ones, those are used.
		EXPECT_EQ(labelAt(*labels, left), replaced ? 5 : 1) << replaced;
		EXPECT_EQ(labelAt(*labels, right), replaced ? 0 : 2) << replaced;
	}
}

// A host that handles events while the meshes are painted may delete an input, or take out a
// structure: the run reads no deleted input again, and paints every structure still there.
TEST(ConvertToMultiLabelMap, AReceiverOfTheProgressMayDeleteAnInputOrAStructure)
{
	// `Painted` is taken out after its mesh is in the map, `Later` before its turn comes. The last
	// two hit A while its mesh is being voxelised: once the structure goes, once just its mesh.
	enum Gone { Reference, Collection, Painted, Later, BeingPainted, MeshBeingPainted };
	for (const Gone gone : {Reference, Collection, Painted, Later, BeingPainted, MeshBeingPainted})
	{
		SCOPED_TRACE(gone);
		auto grid = reference({40, 20, 20});
		auto collection = boxes({{"A", "m", left}, {"B", "m", middle}, {"C", "m", right}});
		// Fetched before the run, because the host's action names the structures by address while
		// the run is under way.
		AnatomicalStructure* painted = &collection->anatomicalStructure(0);
		AnatomicalStructure* later = &collection->anatomicalStructure(1);
		ConvertToMultiLabelMap algorithm(*grid, *collection, std::nullopt);
		// BeingPainted: A goes while its mesh is voxelised; MeshBeingPainted: A's mesh goes then.
		const bool voxelising = gone == BeingPainted || gone == MeshBeingPainted;
		// The action runs from inside the algorithm's own progress report. After such a report the
		// algorithm cannot rely on a pointer to an input that it held before.
		HostAtStep host(voxelising ? "Voxelising mesh" : "Painting frame 1 of 1", 1, [&] {
			if (gone == Reference)
				grid.reset();
			else if (gone == Collection)
				collection.reset();
			else if (gone == MeshBeingPainted)
				painted->meshes().take("m").reset();
			else
				collection->takeAnatomicalStructure(gone == Later ? later : painted).reset();
		});
		algorithm.setProgress(&host);
		Log::ScopedCapture capture;
		// Losing a whole input fails the run, while losing a structure or a mesh still counts as
		// success with the rest painted.
		const bool deleted = gone == Reference || gone == Collection;
		const auto labels = convert(algorithm, deleted ? Algorithm::Failed : Algorithm::Success);
		if (deleted)
		{
			EXPECT_EQ(emptyCategoryTexts(capture, Log::Error), std::vector<std::string>{"Failed to convert to a label map: " +
				std::string(gone == Reference ? "the reference image set" : "the collection") + " was deleted"});
			continue;
		}
		EXPECT_TRUE(emptyCategoryTexts(capture, Log::Error).empty());
		ASSERT_NE(labels, nullptr);
		// What was painted stays: A keeps its voxels when it is taken out afterwards, but leaves
		// none when it goes while being voxelised.
		EXPECT_EQ(labelAt(*labels, left), voxelising ? 0 : 1);
		EXPECT_EQ(labelAt(*labels, middle), gone == Later ? 0 : 2);
		// C keeps 3 even when B is gone before its turn: the values were fixed before painting
		// began and are not renumbered.
		EXPECT_EQ(labelAt(*labels, right), 3);
	}
}

// A host that handles events while a frame is painted may take frames out of the reference set,
// or put others in their place: the label map keeps the grids the run started from.
TEST(ConvertToMultiLabelMap, FramesTakenOutOfTheReferenceDuringTheRunKeepTheirGrids)
{
	for (const bool replace : {false, true})
	{
		SCOPED_TRACE(replace ? "replaced by a frame of another grid" : "taken out");
		auto grid = reference({40, 20, 20}, 2);
		auto collection = boxes({{"A", "m", left}});
		ConvertToMultiLabelMap algorithm(*grid, *collection, std::nullopt);
		// The action fires while the first frame is painted and removes index 1, the second frame,
		// which is still to come.
		HostAtStep host("Painting frame 1 of 2", 1, [&] {
			grid->remove(1);
			// The shared pointer keeps the new frame alive after the temporary set it came from is
			// gone. Its 4 x 4 x 4 grid would show at once if the run read the reference again.
			if (replace)
				grid->add(reference({4, 4, 4})->getShared(0));
		});
		algorithm.setProgress(&host);
		const auto labels = convert(algorithm);
		ASSERT_NE(labels, nullptr);
		// Two frames are expected even when the reference has one left, as the count is also fixed
		// at the start.
		ASSERT_EQ(labels->size(), 2);
		for (int frame = 0; frame < 2; ++frame)
		{
			EXPECT_EQ(labels->get(frame)->descriptor().dimensions(), Eigen::Vector3i(40, 20, 20));
			// A single collection is painted into both frames, unlike a set, which pairs its
			// collections with the frames by index.
			EXPECT_EQ(labelAt(*labels, left, frame), 1);
		}
	}
}
