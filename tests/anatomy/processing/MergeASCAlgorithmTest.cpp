/*
 * Exercises the merge of anatomical structure collections, both the appending of several
 * collections into one and the fusing of spine, rib, lung and sacrum groups within a collection.
 * The helpers build tiny collections whose meshes carry their origin in a coordinate and an
 * attribute, so a test can tell which source ended up where. A test sets the algorithm's
 * parameters, calls compute, and then compares the status, the ordered identifiers and the
 * captured log texts. Runs without inPlace hand back a clone through takeOutput, while runs with
 * it change the first collection. The later tests connect signal receivers or progress hosts that
 * delete collections, structures or meshes in the middle of a run.
 */
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/processing/MergeASCAlgorithm.h"
#include "tests/anatomy/processing/ModuleLog.h"
#include "tests/support/HostAtStep.h"
#include "tests/support/ParameterNames.h"
#include "tests/support/TestProgress.h"
#include "host/lib/image/TypedImage.h"
#include "tests/anatomy/io/IoFixture.h"
#include "tests/anatomy/structures/StructureFixtures.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;

namespace
{
// T1, T2 and the existing spine structure share this mesh key in the spine fixture, so a fusion
// has both something to combine and something to replace under it.
const std::string bodyKey = "Kestrion.Spine.Vertebra.Body";

// The first vertex lies at `x`, which makes vertex(0).x() a marker of the mesh's origin:
// triangleAt(10) has the x values 10, 11 and 10. Tests that tell sources apart need distinct `x`
// values.
std::unique_ptr<Mesh> triangleAt(double x)
{
	return makeMesh({{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
}

/// A structure holding a triangle at `x` under `key`, with the entry attribute "from" = identifier.
std::unique_ptr<GenericAnatomicalStructure> withMesh(const std::string& identifier, const std::string& key, double x)
{
	auto s = std::make_unique<GenericAnatomicalStructure>(identifier);
	s->meshes().set(key, triangleAt(x));
	// The attribute belongs to the mesh entry and not to the structure, so the entry has to be set
	// first. After a fusion it shows whose attributes the combined mesh took over.
	s->meshes().at(key).modifyAttributes([&](Properties& a) { a.setParam("from", identifier); });
	return s;
}

// Adds the structures in the order of the vector. Tests compare ordered identifier lists, so this
// order is part of what they expect.
std::unique_ptr<GenericASC> collectionOf(std::vector<std::unique_ptr<GenericAnatomicalStructure>> structures)
{
	auto collection = std::make_unique<GenericASC>();
	for (auto& s : structures)
		collection->addAnatomicalStructure(std::move(s));
	return collection;
}

// The structures come in by value and are moved one by one, because a braced list of unique_ptr
// could not be moved from. The comma fold runs from left to right, which keeps the argument order,
// and no arguments give an empty collection.
template <typename... Structures>
std::unique_ptr<GenericASC> collectionWith(Structures... structures)
{
	std::vector<std::unique_ptr<GenericAnatomicalStructure>> list;
	(list.push_back(std::move(structures)), ...);
	return collectionOf(std::move(list));
}

// Keeps the collection's own order and does not sort, so comparisons with it also check where a
// merge places its targets.
std::vector<std::string> structureIdentifiers(const AnatomicalStructureCollection& collection)
{
	std::vector<std::string> out;
	for (const AnatomicalStructure* s : collection.anatomicalStructures())
		out.push_back(s->identifier());
	return out;
}

// Reads the "from" entry that withMesh wrote. The result stays an empty string if the lookup
// writes nothing.
std::string attribute(const KeyValueStore<std::unique_ptr<Mesh>>& store, const std::string& key)
{
	std::string from;
	store.at(key).attributes().param("from", from);
	return from;
}

// Serves runs that are not in place, since it expects exactly one output. It uses EXPECT because
// ASSERT macros need a void function, so callers check the returned pointer themselves before they
// use it. The output is moved out of the algorithm, and a second takeOutput finds nothing.
std::unique_ptr<GenericASC> mergedOutput(MergeASCAlgorithm& merge)
{
	merge.compute();
	EXPECT_EQ(merge.status(), Algorithm::Success);
	OwningDataList out = merge.takeOutput();
	EXPECT_EQ(out.size(), 1u);
	return out.extractFirst<GenericASC>();
}

/// The errors of an in-place rib merge of `collection` that `host` makes fail.
std::vector<std::string> failedInPlaceRibMerge(GenericASC& collection, Progress& host)
{
	MergeASCAlgorithm merge({&collection});
	merge.inPlace.setValue(true);
	merge.mergeRibs.setValue(true);
	merge.setProgress(&host);
	Log::ScopedCapture capture;
	merge.compute();
	EXPECT_EQ(merge.status(), Algorithm::Failed);
	// Returns errors of whatever category, so a caller that compares the whole list also notices
	// an unexpected error from another module.
	return capture.texts(Log::Error);
}

/// The merge's own errors of an in-place spine merge of `collection` that fails.
std::vector<std::string> failedInPlaceSpineMerge(GenericASC& collection)
{
	Log::ScopedCapture capture;
	MergeASCAlgorithm merge({&collection});
	merge.inPlace.setValue(true);
	merge.mergeSpine.setValue(true);
	merge.compute();
	EXPECT_EQ(merge.status(), Algorithm::Failed);
	// Keeps the algorithm's own category alone: a lower layer may log errors of its own about the
	// same failure, and callers look at the first entry.
	std::vector<std::string> errors;
	for (const Log::Record& r : capture.records())
		if (r.category == "Anatomy.MergeASCAlgorithm" && r.level == Log::Error)
			errors.push_back(r.text);
	return errors;
}

/// The clone of the collection with its spine fused.
std::unique_ptr<GenericASC> spineMergedFrom(GenericASC& collection)
{
	// inPlace keeps its default here, so the fusion works on a clone and `collection` can still be
	// compared with the result afterwards.
	MergeASCAlgorithm merge({&collection});
	merge.mergeSpine.setValue(true);
	return mergedOutput(merge);
}

/// A spine of T1 and T2 holding meshes under one key, L1 with a point cloud, an existing spine
/// structure with objects of its own, and structures that are no vertebrae.
std::unique_ptr<GenericASC> spineCollection()
{
	// The order is deliberate: T2 comes before T1, so a fused mesh that starts with T1 proves that
	// members are combined in vertebra order and not in collection order.
	std::vector<std::unique_ptr<GenericAnatomicalStructure>> s;
	// The mesh at 100 shares its key with the vertebrae and gives way to their combination, while
	// "own" at 200 and the keypoint "tip" have no counterpart among the members and have to stay.
	auto spine = withMesh("Kestrion.Spine", bodyKey, 100);
	spine->meshes().set("own", triangleAt(200));
	setKeypoint(*spine, "tip", {1, 2, 3});
	s.push_back(std::move(spine));
	s.push_back(withMesh("T2", bodyKey, 20));
	// Near misses of a vertebra identifier: "c1" differs in case and "xC1" has a letter in front.
	// A loose match would pull them into the spine.
	s.push_back(withMesh("c1", bodyKey, 30));
	s.push_back(withMesh("T1", bodyKey, 10));
	s.push_back(withMesh("xC1", bodyKey, 40));
	auto l1 = std::make_unique<GenericAnatomicalStructure>("L1");
	l1->pointclouds().set("cloud", makePointCloud({{5, 5, 5}}));
	// One keypoint and two planes are content that a fusion does not carry over. Their numbers
	// reappear in the expected warning, so changing them here means changing that text too.
	setKeypoint(*l1, "dropped", {0, 0, 0});
	l1->planes()["top"].set(Eigen::Vector4d(0, 0, 1, 2));
	l1->planes()["bottom"].set(Eigen::Vector4d(0, 0, 1, -2));
	s.push_back(std::move(l1));
	return collectionOf(std::move(s));
}
}

TEST(MergeASCAlgorithm, ParametersFactoryAndMissingInput)
{
	auto one = collectionWith();
	auto two = collectionWith();
	// The group parameters make sense for a single input. With two inputs mergeSacrum is marked
	// hidden, while inPlace stays visible in both situations.
	MergeASCAlgorithm single({one.get()});
	EXPECT_EQ(Testing::parameterNames(single), (std::vector<std::string>{"inPlace", "mergeSpine", "mergeRibs", "mergeLungs", "mergeSacrum"}));
	EXPECT_FALSE(single.mergeSpine.hasAttribute("hidden"));
	MergeASCAlgorithm pair({one.get(), two.get()});
	EXPECT_EQ(pair.mergeSacrum.attribute("hidden"), "true");
	EXPECT_FALSE(pair.inPlace.hasAttribute("hidden"));

	// Compatibility needs one collection of the accepted kind somewhere in the list. The bare
	// collection alone is refused, but neither it nor an image set stands in the way of a suitable
	// one beside it.
	auto images = makeImageSet({2, 2, 2}, {1, 1, 1});
	BareCollection bare;
	EXPECT_FALSE(MergeASCAlgorithm::createCompatible(DataList{images.get()}, nullptr));
	EXPECT_FALSE(MergeASCAlgorithm::createCompatible(DataList{&bare}, nullptr));
	EXPECT_TRUE(MergeASCAlgorithm::createCompatible(DataList{&bare, one.get()}, nullptr));
	// With a null second argument the factory just answers the question; with a pointer it also
	// creates the algorithm. The caller owns that object, which is why it goes into a unique_ptr
	// below.
	Algorithm* created = nullptr;
	EXPECT_TRUE(MergeASCAlgorithm::createCompatible(DataList{images.get(), one.get()}, &created));
	EXPECT_NE(std::unique_ptr<Algorithm>(created), nullptr);

	Log::ScopedCapture capture;
	MergeASCAlgorithm none({});
	none.compute();
	// Without input the run does not count as failed: the status stays NotComputed, and the log
	// holds a single record.
	EXPECT_EQ(none.status(), Algorithm::NotComputed);
	ASSERT_EQ(capture.records().size(), 1u);
	EXPECT_EQ(capture.records()[0].category, "Anatomy.MergeASCAlgorithm");
	EXPECT_EQ(capture.records()[0].text, "Not enough input data");
}

TEST(MergeASCAlgorithm, CollectionsAppendTheirStructuresSkippingPresentIdentifiers)
{
	// L1 is in the first two collections and C1 in the last two, each time with another x. The
	// merge should keep L1 from the first (x = 1) and C1 from the second (x = 4), giving two
	// warnings for the two skipped duplicates.
	auto first = collectionWith(withMesh("L1", "m", 1), withMesh("T1", "m", 2));
	auto second = collectionWith(withMesh("L1", "m", 3), withMesh("C1", "m", 4));
	auto third = collectionWith(withMesh("C1", "m", 5), withMesh("S1", "m", 6));

	Log::ScopedCapture capture;
	MergeASCAlgorithm merge({first.get(), second.get(), third.get()});
	auto merged = mergedOutput(merge);
	ASSERT_NE(merged, nullptr);
	EXPECT_EQ(structureIdentifiers(*merged), (std::vector<std::string>{"L1", "T1", "C1", "S1"}));
	EXPECT_EQ(attribute(merged->anatomicalStructure(0).meshes(), "m"), "L1");
	// The attribute reads "L1" whichever collection the structure came from, so the coordinate is
	// what tells the first collection's mesh (1) from the second's (3).
	EXPECT_DOUBLE_EQ(merged->anatomicalStructure(0).meshes().at("m").value()->vertex(0).x(), 1.0);
	// C1 came from the second collection; the third's is a duplicate by then.
	EXPECT_DOUBLE_EQ(merged->anatomicalStructure(2).meshes().at("m").value()->vertex(0).x(), 4.0);
	EXPECT_EQ(capture.texts(Log::Warning).size(), 2u);
	// The run worked on a clone, so the first input still has its two structures.
	EXPECT_EQ(structureIdentifiers(*first), (std::vector<std::string>{"L1", "T1"}));
	// mergedOutput has already taken the result, and taking it does not leave a copy behind.
	EXPECT_TRUE(merge.takeOutput().empty());

	// In place the first collection is the result; there is no output.
	merge.inPlace.setValue(true);
	// The same algorithm object runs a second time with a changed parameter. The order is the same
	// as in the clone, but now in the first collection itself.
	merge.compute();
	EXPECT_EQ(merge.status(), Algorithm::Success);
	EXPECT_EQ(structureIdentifiers(*first), (std::vector<std::string>{"L1", "T1", "C1", "S1"}));
	EXPECT_TRUE(merge.takeOutput().empty());
}

// A first collection that refuses structures took none of the others' and the run reported success.
TEST(MergeASCAlgorithm, ACollectionThatRefusesTheStructuresFailsTheRun)
{
	BareCollection bare;
	auto other = collectionWith(withMesh("L1", "m", 1));
	// Both modes have to report the refusal: with a copy the clone is what refuses, in place it is
	// the input.
	for (const bool inPlace : {false, true})
	{
		SCOPED_TRACE(inPlace ? "in place" : "into a copy");
		MergeASCAlgorithm merge({&bare, other.get()});
		merge.inPlace.setValue(inPlace);
		Log::ScopedCapture capture;
		merge.compute();
		EXPECT_EQ(merge.status(), Algorithm::Failed);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to merge L1: the collection refused it."});
		EXPECT_TRUE(merge.takeOutput().empty());
		// The structure that could not be added is still in its source collection, so a refusal
		// costs the user nothing.
		EXPECT_EQ(other->numAnatomicalStructures(), 1);
	}
}

// With one input and no group chosen there is nothing to merge, yet the run succeeds and still
// delivers a separate object instead of the input.
TEST(MergeASCAlgorithm, OneCollectionWithoutGroupsGivesAnUnchangedClone)
{
	auto collection = spineCollection();
	MergeASCAlgorithm merge({collection.get()});
	auto clone = mergedOutput(merge);
	ASSERT_NE(clone, nullptr);
	EXPECT_NE(clone.get(), collection.get());
	EXPECT_EQ(structureIdentifiers(*clone), structureIdentifiers(*collection));
}

TEST(MergeASCAlgorithm, SpineFusesExactVertebraIdentifiersIntoTheExistingSpine)
{
	auto collection = spineCollection();
	Log::ScopedCapture capture;
	auto merged = spineMergedFrom(*collection);
	ASSERT_NE(merged, nullptr);
	// What the fusion drops is said once, with counts.
	std::vector<std::string> warnings;
	// A category is put in front of the text if there is one. The expected warning has no such
	// prefix, so the test also pins that this message comes without a category.
	for (const Log::Record& r : capture.records())
		if (r.level == Log::Warning)
			warnings.push_back((r.category.empty() ? "" : r.category + ": ") + r.text);
	// The counts follow from the fixture: the keypoint "dropped" and the planes "top" and "bottom"
	// of L1, and the spine's own mesh at 100 under the shared key.
	EXPECT_EQ(warnings, std::vector<std::string>{"Fusing left out 1 keypoint and 2 planes of the fused structures and replaced 1 mesh that "
												 "Kestrion.Spine held under the same keys: a fused structure keeps only the combined "
												 "meshes, point clouds and images of its members"});
	// T1, T2 and L1 leave, so six structures become three. An existing target that is not itself a
	// member keeps its place, here the first one.
	EXPECT_EQ(structureIdentifiers(*merged), (std::vector<std::string>{"Kestrion.Spine", "c1", "xC1"}));
	const AnatomicalStructure& spine = merged->anatomicalStructure(0);
	// Its own object under the vertebrae's key is replaced by their combination, in member
	// order (T1 before T2), with the attributes of the later member.
	const Mesh& body = *spine.meshes().at(bodyKey).value();
	// Two triangles of three vertices give six. Vertex 0 is the first of T1 (x = 10) and vertex 3
	// the first of T2 (x = 20); the old mesh at 100 does not appear.
	ASSERT_EQ(body.numberOfVertices(), 6);
	EXPECT_DOUBLE_EQ(body.vertex(0).x(), 10.0);
	EXPECT_DOUBLE_EQ(body.vertex(3).x(), 20.0);
	EXPECT_EQ(body.numberOfFaces(), 2);
	EXPECT_EQ(attribute(spine.meshes(), bodyKey), "T2");
	// What the vertebrae do not hold stays; their other content goes.
	EXPECT_TRUE(spine.meshes().contains("own"));
	// Keypoints of the target survive, keypoints of the members do not. L1's point cloud does
	// reach the target, since clouds are among the kinds that are combined.
	EXPECT_TRUE(spine.keypoints().contains("tip"));
	EXPECT_FALSE(spine.keypoints().contains("dropped"));
	ASSERT_TRUE(spine.pointclouds().contains("cloud"));
	EXPECT_EQ(spine.pointclouds().at("cloud").value()->size(), 1);
	// The input is a different collection.
	EXPECT_EQ(collection->numAnatomicalStructures(), 6);
}

// Ribs and lungs are found by a part of the identifier, the sacrum by exact names, and a target
// may itself match its group. Such a target is fused like the other members and then stands at the
// end of the collection.
TEST(MergeASCAlgorithm, SubstringGroupsAndTargetsThatWereMembers)
{
	struct GroupCase
	{
		const char* what;
		std::vector<std::string> ids;
		bool ribs, lungs, sacrum;
		// Identifiers expected after the run, in collection order.
		std::vector<std::string> remaining;
		/// Triangles in the target's mesh "m", per target in the order of `remaining`'s tail.
		std::vector<std::pair<std::string, int>> triangles;
	};
	// In the first case "Distribution" contains "rib", so it joins LeftRib4 and Kestrion.Ribs and
	// the target gets three triangles. In the second the ribs group runs first and takes RibLung,
	// leaving the lungs one member. In the last S1 and the sacrum itself are fused into two
	// triangles, while S8 and the lower-case s2 are no members.
	const GroupCase cases[] = {
		{"ribs by any case, cartilage and sternum are no ribs",
			{"Kestrion.Ribs.LeftRib4", "Kestrion.CostalCartilage", "Kestrion.Ribs", "Kestrion.Sternum", "Distribution"}, true, false, false,
			{"Kestrion.CostalCartilage", "Kestrion.Sternum", "Kestrion.Ribs"}, {{"Kestrion.Ribs", 3}}},
		{"an identifier in both lists goes to the ribs, the lungs group finds it gone",
			{"RibLung", "Kestrion.Lungs.RightLung.MiddleLobe"}, true, true, false, {"Kestrion.Ribs", "Kestrion.Lungs"},
			{{"Kestrion.Ribs", 1}, {"Kestrion.Lungs", 1}}},
		{"no rib at all still leaves an empty target", {"Kestrion.Sternum"}, true, false, false, {"Kestrion.Sternum", "Kestrion.Ribs"},
			{{"Kestrion.Ribs", 0}}},
		{"the sacrum is its own member", {"S1", "Kestrion.Spine.Sacrum", "S8", "s2"}, false, false, true,
			{"S8", "s2", "Kestrion.Spine.Sacrum"}, {{"Kestrion.Spine.Sacrum", 2}}},
	};
	for (const GroupCase& c : cases)
	{
		std::vector<std::unique_ptr<GenericAnatomicalStructure>> structures;
		// Each structure brings one triangle under the same key, so the number of faces in a
		// target equals the number of structures fused into it.
		for (std::size_t i = 0; i < c.ids.size(); ++i)
			structures.push_back(withMesh(c.ids[i], "m", static_cast<double>(i)));
		auto collection = collectionOf(std::move(structures));
		MergeASCAlgorithm merge({collection.get()});
		merge.inPlace.setValue(true);
		merge.mergeRibs.setValue(c.ribs);
		merge.mergeLungs.setValue(c.lungs);
		merge.mergeSacrum.setValue(c.sacrum);
		merge.compute();
		EXPECT_EQ(merge.status(), Algorithm::Success) << c.what;
		EXPECT_EQ(structureIdentifiers(*collection), c.remaining) << c.what;
		for (const auto& [target, count] : c.triangles)
		{
			const AnatomicalStructure* s = collection->anatomicalStructureByIdentifier(target);
			ASSERT_NE(s, nullptr) << c.what;
			// A target created without members has no mesh "m" at all. Asking contains first lets
			// that count as zero triangles.
			EXPECT_EQ(s->meshes().contains("m") ? s->meshes().at("m").value()->numberOfFaces() : 0, count) << c.what << " " << target;
		}
	}
}

TEST(MergeASCAlgorithm, AFailingCombinationLosesNothing)
{
	// Images of one key with different channel counts cannot be fused.
	auto collection = spineCollection();
	// Two channels on T2 against the plain image set on T1 make the combination under "ct"
	// impossible, while the meshes of the same two structures could be combined without trouble.
	ImageDescriptor twoChannels(PixelType::Float, Eigen::Vector3i(2, 2, 2), 2);
	auto pair = std::make_unique<SharedImageSet>();
	pair->add(std::make_shared<SharedImage>(twoChannels));
	collection->anatomicalStructureByIdentifier("T1")->images().set("ct", makeImageSet({2, 2, 2}, {1, 1, 1}));
	collection->anatomicalStructureByIdentifier("T2")->images().set("ct", std::move(pair));
	const std::vector<std::string> before = structureIdentifiers(*collection);

	Log::ScopedCapture capture;
	MergeASCAlgorithm merge({collection.get()});
	merge.inPlace.setValue(true);
	merge.mergeSpine.setValue(true);
	merge.compute();
	EXPECT_EQ(merge.status(), Algorithm::Failed);
	// The members are still there and in the same order, so the failure came before anything was
	// taken out.
	EXPECT_EQ(structureIdentifiers(*collection), before);
	EXPECT_EQ(collection->anatomicalStructureByIdentifier("T1")->meshes().size(), 1u);
	EXPECT_TRUE(collection->anatomicalStructureByIdentifier("T2")->images().contains("ct"));
	const AnatomicalStructure& spine = *collection->anatomicalStructureByIdentifier("Kestrion.Spine");
	// The value 100 is the spine's old mesh. Had the combined meshes been stored before the images
	// were tried, this would read 10.
	EXPECT_DOUBLE_EQ(spine.meshes().at(bodyKey).value()->vertex(0).x(), 100.0);
	// Collects records of every level in the algorithm's category, so a stray warning or notice
	// beside the one error would fail the comparison too.
	std::vector<std::string> mergeErrors;
	for (const Log::Record& r : capture.records())
		if (r.category == "Anatomy.MergeASCAlgorithm")
			mergeErrors.push_back(r.text);
	EXPECT_EQ(mergeErrors, std::vector<std::string>{"Failed to combine the images under ct into Kestrion.Spine; the structures were left as they were"});

	// A target that can be neither found nor created: nothing is taken.
	BareCollection bare;
	EXPECT_FALSE(MergeASCAlgorithm::mergeStructures(bare, {"T1"}, "Kestrion.Spine"));
}

// The existing target's own mesh under the members' key is replaced by their combination: a
// stored deformation of the target displacing that mesh per vertex would no longer fit it, so the
// fusion is refused before anything is taken.
TEST(MergeASCAlgorithm, ATargetDeformationDisplacingAReplacedMeshRefusesTheFusion)
{
	auto collection = spineCollection();
	AnatomicalStructure& spine = *collection->anatomicalStructureByIdentifier("Kestrion.Spine");
	AnatomicalStructureDeformation mode(ScaledIso3::identity());
	// Three displacements fit the spine's own triangle with its three vertices. The combination of
	// T1 and T2 would have six, and the deformation could no longer be applied vertex by vertex.
	mode.meshDeformations()[bodyKey] =
		AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), std::vector<Eigen::Vector3d>(3, Eigen::Vector3d(1, 0, 0)));
	spine.deformations()["pca_0"].set(std::move(mode));
	const std::vector<std::string> before = structureIdentifiers(*collection);

	const std::vector<std::string> mergeErrors = failedInPlaceSpineMerge(*collection);
	// Stops here when there is no error, because front() on an empty vector is undefined.
	ASSERT_FALSE(mergeErrors.empty());
	EXPECT_EQ(mergeErrors.front(), "Kestrion.Spine holds the deformation pca_0 with per-vertex displacements of its mesh " + bodyKey +
									   ", which the combined mesh would no longer fit; the structures were left as they were");
	EXPECT_EQ(structureIdentifiers(*collection), before);
	// Three vertices and x = 100 show that the old mesh, and with it the stored deformation's
	// counterpart, is untouched.
	EXPECT_EQ(spine.meshes().at(bodyKey).value()->numberOfVertices(), 3);
	EXPECT_DOUBLE_EQ(spine.meshes().at(bodyKey).value()->vertex(0).x(), 100.0);
}

// The same for the target's own point cloud and per-point displacements of it.
TEST(MergeASCAlgorithm, ATargetDeformationDisplacingAReplacedPointCloudRefusesTheFusion)
{
	auto collection = spineCollection();
	AnatomicalStructure& spine = *collection->anatomicalStructureByIdentifier("Kestrion.Spine");
	// The spine gets two points under the key where L1 holds one. The combined cloud has the
	// members' points alone, so it would have one point against two stored displacements.
	spine.pointclouds().set("cloud", makePointCloud({{1, 1, 1}, {2, 2, 2}}));
	AnatomicalStructureDeformation result(ScaledIso3::identity());
	result.pointCloudDeformations()["cloud"] =
		AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), std::vector<Eigen::Vector3d>(2, Eigen::Vector3d(1, 0, 0)));
	spine.deformations()["registration"].set(std::move(result));
	const std::vector<std::string> before = structureIdentifiers(*collection);

	const std::vector<std::string> mergeErrors = failedInPlaceSpineMerge(*collection);
	ASSERT_FALSE(mergeErrors.empty());
	EXPECT_EQ(mergeErrors.front(), "Kestrion.Spine holds the deformation registration with per-point displacements of its point cloud cloud, "
								   "which the combined point cloud would no longer fit; the structures were left as they were");
	EXPECT_EQ(structureIdentifiers(*collection), before);
	// Still the spine's own two points and not the single one of L1.
	EXPECT_EQ(spine.pointclouds().at("cloud").value()->size(), 2);
}

// In place, the groups fused before one that fails stay fused: the run says which, and which
// groups it did not reach.
TEST(MergeASCAlgorithm, AGroupFailingInPlaceSaysWhichGroupsStayFused)
{
	// Three groups are requested and fused in the order spine, ribs, lungs. The two ribs get
	// images that do not fit together, so the middle group fails with one group done and one still
	// ahead.
	auto collection = collectionWith(withMesh("T1", "m", 1), withMesh("T2", "m", 2), withMesh("LeftRib1", "m", 3), withMesh("RightRib1", "m", 4),
		withMesh("LeftLung", "m", 5));
	collection->anatomicalStructureByIdentifier("LeftRib1")->images().set("ct", makeImageSet({2, 2, 2}, {1, 1, 1}));
	auto pair = std::make_unique<SharedImageSet>();
	pair->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(2, 2, 2), 2)));
	collection->anatomicalStructureByIdentifier("RightRib1")->images().set("ct", std::move(pair));

	MergeASCAlgorithm merge({collection.get()});
	merge.inPlace.setValue(true);
	merge.mergeSpine.setValue(true);
	merge.mergeRibs.setValue(true);
	merge.mergeLungs.setValue(true);
	Log::ScopedCapture capture;
	merge.compute();
	EXPECT_EQ(merge.status(), Algorithm::Failed);
	// T1 and T2 have become a new Kestrion.Spine at the end. The ribs are intact because their own
	// group failed before taking anything, and the lung was not reached.
	EXPECT_EQ(structureIdentifiers(*collection), (std::vector<std::string>{"LeftRib1", "RightRib1", "LeftLung", "Kestrion.Spine"}));
	using ModuleLog::Logged;
	// Compares the complete list in order: first the cause in the failing group, then the summary
	// of what stays fused and what was left undone.
	EXPECT_EQ(ModuleLog::moduleRecords(capture),
		(std::vector<Logged>{{Log::Error, "Anatomy.MergeASCAlgorithm", "Failed to combine the images under ct into Kestrion.Ribs; the structures were left as they were"},
			{Log::Error, "Anatomy.MergeASCAlgorithm", "Merging stopped at Kestrion.Ribs: Kestrion.Spine stays fused in the collection, Kestrion.Lungs was not fused"}}));
}

TEST(MergeASCAlgorithm, ACancelInPlaceLeavesTheCollectionAsItWasOrWhollyMerged)
{
	// In place, a cancel before the first group or collection, or while the first group's meshes
	// are combined, leaves the first collection as it was; one that comes after the collection has
	// changed lets the work run to its end, never leaving some groups fused or collections merged
	// and others not.
	struct Case
	{
		const char* task;
		int step;
		// True when the cancel comes after the first change to the collection, in which case it is
		// ignored and the run has to end like an uncancelled one.
		bool completes;
	};
	for (const Case c : {Case{"Merging structures", 0, false}, Case{"Merging structures", 1, true}, Case{"Combining meshes", 0, false},
			 Case{"Merging collections", 0, false}, Case{"Merging collections", 1, true}})
	{
		SCOPED_TRACE(std::string(c.task) + " " + std::to_string(c.step));
		// The task name decides the kind of run: group fusion works on one collection, the other
		// task needs several to merge.
		const bool groups = std::string(c.task) != "Merging collections";
		auto second = collectionWith(withMesh("C1", "m", 3));
		auto third = collectionWith(withMesh("S1", "m", 4));
		// Used for the reference run and the cancelled run alike. Both read the same `second` and
		// `third`, so the comparison relies on a merge leaving the later collections their
		// structures.
		const auto run = [&](AnatomicalStructureCollection& first, Progress* progress) {
			MergeASCAlgorithm merge(groups ? std::vector<AnatomicalStructureCollection*>{&first}
										   : std::vector<AnatomicalStructureCollection*>{&first, second.get(), third.get()});
			merge.inPlace.setValue(true);
			merge.mergeSpine.setValue(true);
			merge.mergeRibs.setValue(true);
			merge.setProgress(progress);
			merge.compute();
			return merge.status();
		};
		const auto collectionToMerge = [] {
			auto collection = spineCollection();
			// Adds a member for the ribs group, so that a second group with real work follows the
			// spine and a cancel between the two has something to skip.
			collection->addAnatomicalStructure(withMesh("LeftRib1", "m", 50));
			return collection;
		};
		auto uncancelled = collectionToMerge();
		ASSERT_EQ(run(*uncancelled, nullptr), Algorithm::Success);

		auto collection = collectionToMerge();
		const std::vector<std::string> before = structureIdentifiers(*collection);
		// Remembers the pointers as well as the identifiers. Equal names alone would not reveal
		// structures that were taken out and replaced by copies.
		const std::vector<AnatomicalStructure*> structures = collection->anatomicalStructures();
		TestProgress cancelling(c.step, c.task);
		Log::ScopedCapture capture;
		const int status = run(*collection, &cancelling);
		// Checked before the two outcomes part, because a cancelled run also has to close the
		// progress tasks it opened.
		EXPECT_EQ(cancelling.openTasks(), 0);
		if (c.completes)
		{
			// Success although the host asked to cancel: the result has to match the reference
			// run, without an error in the log.
			EXPECT_EQ(status, Algorithm::Success);
			EXPECT_EQ(structureIdentifiers(*collection), structureIdentifiers(*uncancelled));
			EXPECT_TRUE(capture.texts(Log::Error).empty());
			continue;
		}
		EXPECT_EQ(status, Algorithm::Failed);
		EXPECT_EQ(structureIdentifiers(*collection), before);
		EXPECT_EQ(collection->anatomicalStructures(), structures);
		EXPECT_TRUE(capture.texts(Log::Error).empty());
		// A cancel is the user's wish and no fault, so it appears as an information message
		// although the status is Failed.
		EXPECT_EQ(capture.texts(Log::Info), std::vector<std::string>{"Merging cancelled: the collection was left as it was"});
	}
}

// Gives the file test a suite name of its own: googletest does not allow TEST and TEST_F with
// different fixture classes in one suite.
class MergeASCAlgorithmFile : public Testing::FileBlocks
{
};

TEST_F(MergeASCAlgorithmFile, FusedObjectsAndAttributesSurviveSavingAndLoading)
{
	auto collection = spineCollection();
	auto merged = spineMergedFrom(*collection);
	ASSERT_NE(merged, nullptr);
	// The list holds a plain pointer and `merged` stays the owner, so the original is still there
	// to be compared with the loaded copy.
	std::optional<OwningDataList> loaded = Testing::loadFromBytes(Testing::saveToBytes(DataList{merged.get()}));
	ASSERT_TRUE(loaded);
	auto back = loaded->extractFirst<GenericASC>();
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(structureIdentifiers(*back), structureIdentifiers(*merged));
	const AnatomicalStructure& spine = back->anatomicalStructure(0);
	// The keys come as a set, so this checks that the combined mesh and the spine's own one were
	// both saved, whatever their order in the file.
	EXPECT_EQ(spine.meshes().keys(), (std::set<std::string>{bodyKey, "own"}));
	EXPECT_EQ(spine.meshes().at(bodyKey).value()->vertices(), merged->anatomicalStructure(0).meshes().at(bodyKey).value()->vertices());
	// The attribute was taken over from the later member during the fusion and has to be stored
	// with the mesh entry to be found again here.
	EXPECT_EQ(attribute(spine.meshes(), bodyKey), "T2");
	EXPECT_EQ(spine.pointclouds().keys(), std::set<std::string>{"cloud"});
	EXPECT_TRUE(spine.keypoints().contains("tip"));
}

TEST(MergeASCAlgorithm, LogsEachMessageWithItsCategory)
{
	using ModuleLog::Logged;
	struct Case
	{
		const char* name;
		std::function<void()> run;
		std::vector<Logged> expected;
	};
	// Both collections are declared before the cases because the lambdas below hold them by
	// reference and run later, in the loop.
	auto spine = spineCollection();
	auto unfusable = collectionWith(withMesh("T1", "m", 1), withMesh("T2", "m", 2));
	unfusable->anatomicalStructureByIdentifier("T1")->images().set("ct", makeImageSet({2, 2, 2}, {1, 1, 1}));
	auto pair = std::make_unique<SharedImageSet>();
	pair->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(2, 2, 2), 2)));
	unfusable->anatomicalStructureByIdentifier("T2")->images().set("ct", std::move(pair));
	// Works on a clone, so the collections are not used up, and the output is dropped with the
	// algorithm. Only the log records matter here.
	const auto fuseSpine = [](GenericASC& collection) {
		MergeASCAlgorithm merge({&collection});
		merge.mergeSpine.setValue(true);
		merge.compute();
	};
	const Case cases[] = {
		{"no input", [] { MergeASCAlgorithm({}).compute(); }, {{Log::Error, "Anatomy.MergeASCAlgorithm", "Not enough input data"}}},
		{"fused contents left out", [&] { fuseSpine(*spine); },
			{{Log::Warning, "",
				"Fusing left out 1 keypoint and 2 planes of the fused structures and replaced 1 mesh that Kestrion.Spine held under the same "
				"keys: a fused structure keeps only the combined meshes, point clouds and images of its members"}}},
		{"images that cannot be combined", [&] { fuseSpine(*unfusable); },
			{{Log::Error, "Anatomy.MergeASCAlgorithm", "Failed to combine the images under ct into Kestrion.Spine; the structures were left as they were"}}},
	};
	for (const Case& c : cases)
	{
		// A new capture for each case keeps the records of the previous one out of the comparison.
		Log::ScopedCapture capture;
		c.run();
		EXPECT_EQ(ModuleLog::moduleRecords(capture), c.expected) << c.name;
	}
}

// The host may delete a collection while it keeps the algorithm; either may go first.
TEST(MergeASCAlgorithm, FailsNamingACollectionDeletedBeforeTheRun)
{
	// Index 0 deletes the collection that receives the structures, index 1 one that is merged into
	// it. Both have to be noticed when the run starts.
	for (const std::size_t goneIndex : {std::size_t(0), std::size_t(1)})
	{
		SCOPED_TRACE(goneIndex);
		std::vector<std::unique_ptr<GenericASC>> owned;
		owned.push_back(collectionWith(withMesh("L1", bodyKey, 0)));
		owned.push_back(collectionWith(withMesh("L2", bodyKey, 2)));
		owned[0]->setName("first");
		owned[1]->setName("second");
		MergeASCAlgorithm algorithm({owned[0].get(), owned[1].get()});
		// Copied before the reset, since the collection's name dies with it. The message still
		// contains it, so the algorithm cannot be reading it from the deleted object.
		const std::string name = owned[goneIndex]->name();
		owned[goneIndex].reset();
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to merge: the collection \"" + name + "\" was deleted"});
		EXPECT_TRUE(algorithm.takeOutput().empty());
		algorithm.inPlace.setValue(true);
		// In place the first collection is the one input that changes. If it is gone (index 0) the
		// list has to be empty; if the second is gone (index 1) the first is still reported.
		EXPECT_EQ(algorithm.changedInputs().empty(), goneIndex == 0);
	}
	// The opposite order: the algorithm goes first and the collection after it. There is nothing
	// to compare; the test passes if neither destructor touches the other object.
	auto kept = collectionWith(withMesh("L1", bodyKey, 0));
	auto early = std::make_unique<MergeASCAlgorithm>(std::vector<AnatomicalStructureCollection*>{kept.get()});
	early.reset();
	kept.reset();
}

// Fusing in place announces each member's removal; a receiver may take the target structure out
// of the collection (and delete it) meanwhile.
TEST(MergeASCAlgorithm, AReceiverThatTakesOutTheTargetDuringTheFusionFailsIt)
{
	auto collection = spineCollection();
	AnatomicalStructure* spine = collection->anatomicalStructureByIdentifier("Kestrion.Spine");
	SignalReceiver receiver;
	collection->signalAnatomicalStructureRemoved.connect(&receiver, [&](AnatomicalStructure*) {
		// The exchange clears `spine` before the structure is taken out, so a removal signal
		// raised by that very call finds null and does not take it a second time.
		if (spine)
			collection->takeAnatomicalStructure(std::exchange(spine, nullptr)).reset();
	});
	MergeASCAlgorithm merge({collection.get()});
	merge.inPlace.setValue(true);
	merge.mergeSpine.setValue(true);
	Log::ScopedCapture capture;
	merge.compute();
	EXPECT_EQ(merge.status(), Algorithm::Failed);
	// By now the members had been taken out for the fusion, so T1, T2 and L1 are gone along with
	// the spine. Unlike a failure while combining, this one cannot be undone.
	EXPECT_EQ(structureIdentifiers(*collection), (std::vector<std::string>{"c1", "xC1"}));
	std::vector<std::string> errors;
	for (const Log::Record& r : capture.records())
		if (r.level == Log::Error)
			errors.push_back(r.category + ": " + r.text);
	EXPECT_EQ(errors, std::vector<std::string>{"Anatomy.MergeASCAlgorithm: The structure Kestrion.Spine was taken out while its group "
												"was fused into it; the combined objects were dropped"});
}

// Merging in place announces each structure added to the first collection; a receiver may delete
// a collection still to be merged.
TEST(MergeASCAlgorithm, ACollectionDeletedDuringTheMergeFailsIt)
{
	auto first = collectionWith(withMesh("L1", "m", 1));
	auto second = collectionWith(withMesh("L2", "m", 2));
	auto third = collectionWith(withMesh("L3", "m", 3));
	auto fourth = collectionWith(withMesh("L4", "m", 4));
	third->setName("third");
	SignalReceiver receiver;
	// Adding L2 triggers the deletion of `third`, which is next in line. Later signals call reset
	// on an empty pointer, which does nothing.
	first->signalAnatomicalStructureAdded.connect(&receiver, [&](AnatomicalStructure*) { third.reset(); });
	MergeASCAlgorithm merge({first.get(), second.get(), third.get(), fourth.get()});
	merge.inPlace.setValue(true);
	Log::ScopedCapture capture;
	merge.compute();
	EXPECT_EQ(merge.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to merge: the collection \"third\" was deleted during the merge"});
	// The others are merged all the same: the first collection had changed already.
	EXPECT_EQ(structureIdentifiers(*first), (std::vector<std::string>{"L1", "L2", "L4"}));
}

// Storing the fused objects announces each one on the target's stores; a receiver may take the
// target out (and delete it) or delete the collection meanwhile.
TEST(MergeASCAlgorithm, AReceiverThatDeletesTheTargetWhileItIsFilledFailsTheFusion)
{
	for (const bool deleteCollection : {false, true})
	{
		SCOPED_TRACE(deleteCollection ? "collection deleted" : "target taken out");
		auto collection = spineCollection();
		// Fetched before the run, as the receiver needs the very structure whose mesh store it
		// watches.
		AnatomicalStructure* spine = collection->anatomicalStructureByIdentifier("Kestrion.Spine");
		SignalReceiver receiver;
		// Fires when the combined mesh is stored in the target, so the target or the whole
		// collection disappears while the algorithm is in the middle of filling it. Further calls
		// find an empty pointer and do nothing.
		spine->meshes().signalEntryChanged.connect(&receiver, [&](const std::string&, auto, auto&) {
			if (deleteCollection)
				collection.reset();
			else if (spine)
				collection->takeAnatomicalStructure(std::exchange(spine, nullptr)).reset();
		});
		MergeASCAlgorithm merge({collection.get()});
		merge.inPlace.setValue(true);
		merge.mergeSpine.setValue(true);
		Log::ScopedCapture capture;
		merge.compute();
		EXPECT_EQ(merge.status(), Algorithm::Failed);
		// The two situations have different messages, because in one the collection is still there
		// to be looked at and in the other it is not.
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{deleteCollection
			? "The collection was deleted while its structures were fused into Kestrion.Spine"
			: "The structure Kestrion.Spine was taken out while its group was fused into it; the combined objects were dropped"});
		// In the other pass the receiver has deleted the collection, and there is nothing left to
		// inspect.
		if (collection)
		{
			EXPECT_EQ(structureIdentifiers(*collection), (std::vector<std::string>{"c1", "xC1"}));
		}
	}
}

// Merging in place announces its changes on the first collection; a receiver may delete it while
// more collections or groups are still to come, or while a group's new target is added.
TEST(MergeASCAlgorithm, AFirstCollectionDeletedDuringTheMergeEndsIt)
{
	const std::string deleted = "Failed to merge: the collection \"first\" was deleted during the merge";
	struct Case
	{
		const char* name;
		bool spine, ribs;
		std::string error;
	};
	// The first case deletes the collection when L2 arrives. In the second the spine target
	// already exists and the ribs are still to come, so the general message is expected. In the
	// third the fixture has no Kestrion.Ribs, so adding that target triggers the deletion and the
	// message names the group.
	for (const Case& c : {Case{"collections", false, false, deleted}, Case{"after a group", true, true, deleted},
			 Case{"adding a group's target", false, true, "The collection was deleted while its structures were fused into Kestrion.Ribs"}})
	{
		SCOPED_TRACE(c.name);
		const bool groups = c.spine || c.ribs;
		auto first = groups ? spineCollection() : collectionWith(withMesh("L1", "m", 1));
		first->setName("first");
		auto second = collectionWith(withMesh("L2", "m", 2));
		auto third = collectionWith(withMesh("L3", "m", 3));
		SignalReceiver receiver;
		// Whichever of the two signals comes first deletes the collection, and a later reset of
		// the empty pointer has no effect.
		first->signalAnatomicalStructureAdded.connect(&receiver, [&](AnatomicalStructure*) { first.reset(); });
		first->signalAnatomicalStructuresChanged.connect(&receiver, [&] { first.reset(); });
		std::vector<AnatomicalStructureCollection*> inputs{first.get()};
		// Group runs get the first collection alone, since group fusion is meant for a single
		// input.
		if (!groups)
			inputs.insert(inputs.end(), {second.get(), third.get()});
		MergeASCAlgorithm merge(inputs);
		merge.inPlace.setValue(true);
		merge.mergeSpine.setValue(c.spine);
		merge.mergeRibs.setValue(c.ribs);
		Log::ScopedCapture capture;
		merge.compute();
		EXPECT_EQ(merge.status(), Algorithm::Failed);
		// Makes sure that the receiver really ran; without it the error text below could have
		// another cause.
		EXPECT_FALSE(first);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{c.error});
		// A deleted collection must not be handed to the host as a changed input, as the pointer
		// would dangle.
		EXPECT_TRUE(merge.changedInputs().empty());
	}
}

// The members' meshes are combined key by key with progress, before anything is taken out: a
// host that handles events meanwhile may take out (and delete) a member whose objects are still
// to be combined, one of another key or kind.
TEST(MergeASCAlgorithm, AMemberDeletedWhileTheGroupIsCombinedFailsTheFusion)
{
	for (const bool cloud : {false, true})
	{
		SCOPED_TRACE(cloud ? "a point cloud still to combine" : "a mesh of a later key still to combine");
		// LeftRib2 has nothing under "a", the key that is combined first. Its own object, a mesh
		// under "b" or a point cloud, is still waiting when the host steps in.
		auto second = std::make_unique<GenericAnatomicalStructure>("LeftRib2");
		if (cloud)
			second->pointclouds().set("p", makePointCloud({{5, 5, 5}}));
		else
			second->meshes().set("b", triangleAt(2));
		auto collection = collectionWith(withMesh("LeftRib1", "a", 1), std::move(second), withMesh("Kestrion.Sternum", "m", 5));
		// The callback stands for a host that handles events between progress steps. It deletes
		// the member, so pointers collected at the start of the fusion are no longer valid.
		HostAtStep host("Combining meshes", 1, [&] {
			collection->takeAnatomicalStructure(collection->anatomicalStructureByIdentifier("LeftRib2")).reset();
		});
		EXPECT_EQ(failedInPlaceRibMerge(*collection, host), std::vector<std::string>{"The structure LeftRib2 was deleted while its group was combined into "
																	   "Kestrion.Ribs; the other structures were left as they were"});
		// LeftRib2 is missing because the host deleted it, not because it was fused. LeftRib1
		// stays, and so does the sternum, which was no member.
		EXPECT_EQ(structureIdentifiers(*collection), (std::vector<std::string>{"LeftRib1", "Kestrion.Sternum"}));
	}
}

// A host that handles events while the meshes of one key are combined may take a mesh of a
// later key out of a member that stays: the combining must not read the mesh taken out.
TEST(MergeASCAlgorithm, AMeshTakenOutWhileTheGroupIsCombinedIsNotRead)
{
	auto second = std::make_unique<GenericAnatomicalStructure>("LeftRib2");
	second->meshes().set("b", triangleAt(2));
	auto collection = collectionWith(withMesh("LeftRib1", "a", 1), std::move(second), withMesh("Kestrion.Sternum", "m", 5));
	// Here the member itself stays and just its mesh goes, so checking that the structure still
	// exists would not be enough. The error accordingly speaks of changed meshes and not of a
	// deleted structure.
	HostAtStep host("Combining meshes", 1, [&] { collection->anatomicalStructureByIdentifier("LeftRib2")->meshes().take("b").reset(); });
	EXPECT_EQ(failedInPlaceRibMerge(*collection, host), std::vector<std::string>{"The meshes under b changed while they were combined into Kestrion.Ribs; the "
																   "structures were left as they were"});
	// All three structures remain, as the fusion stopped before it took out a member or added the
	// target.
	EXPECT_EQ(structureIdentifiers(*collection), (std::vector<std::string>{"LeftRib1", "LeftRib2", "Kestrion.Sternum"}));
}

// A group's new target is announced before its members are taken out: a receiver may take out
// (and delete) a member meanwhile. Its objects were combined already and reach the target.
TEST(MergeASCAlgorithm, AMemberDeletedWhileTheTargetIsAddedIsNotRead)
{
	auto rib = withMesh("LeftRib1", "m", 1);
	// Keypoints are left out of a fusion and counted for the warning, so the member has content
	// that matters beyond its combined mesh.
	setKeypoint(*rib, "tip", {1, 2, 3});
	auto collection = collectionWith(std::move(rib), withMesh("Kestrion.Sternum", "m", 5));
	SignalReceiver receiver;
	collection->signalAnatomicalStructureAdded.connect(&receiver, [&](AnatomicalStructure*) {
		// Looks the member up by identifier at each signal, so a call after the deletion gets null
		// and does nothing.
		if (AnatomicalStructure* member = collection->anatomicalStructureByIdentifier("LeftRib1"))
			collection->takeAnatomicalStructure(member).reset();
	});
	MergeASCAlgorithm merge({collection.get()});
	merge.inPlace.setValue(true);
	merge.mergeRibs.setValue(true);
	merge.compute();
	// The run succeeds although the member is gone: its mesh was combined before the target was
	// added, and its removal was the next step anyway.
	EXPECT_EQ(merge.status(), Algorithm::Success);
	EXPECT_EQ(structureIdentifiers(*collection), (std::vector<std::string>{"Kestrion.Sternum", "Kestrion.Ribs"}));
	EXPECT_EQ(collection->anatomicalStructureByIdentifier("Kestrion.Ribs")->meshes().size(), 1u);
}

// A receiver of the new target's arrival takes it out again and adds a structure of its own: the
// fusion does not take that structure for its target.
TEST(MergeASCAlgorithm, AStructureAddedInPlaceOfANewTargetIsNotFilled)
{
	// There is no Kestrion.Spine yet, so the fusion has to create one and its arrival is
	// announced.
	auto collection = collectionWith(withMesh("L1", bodyKey, 0), withMesh("L2", bodyKey, 5));
	SignalReceiver receiver;
	collection->signalAnatomicalStructureAdded.connect(&receiver, [&](AnatomicalStructure* added) {
		// Adding the companion raises the same signal again; this check ends the nested call.
		if (added->identifier() != "Kestrion.Spine")
			return;
		// `added` is deleted here and must not be used afterwards. The companion then stands at
		// the end of the collection, where the new target had been, so a lookup by position would
		// find the wrong structure.
		collection->takeAnatomicalStructure(added).reset();
		collection->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("companion"));
	});
	MergeASCAlgorithm merge({collection.get()});
	merge.inPlace.setValue(true);
	merge.mergeSpine.setValue(true);
	Log::ScopedCapture capture;
	merge.compute();
	EXPECT_EQ(merge.status(), Algorithm::Failed);
	// L1 and L2 are still present: the members are taken out after the target is known to be in
	// place, so losing it at this point costs no data.
	EXPECT_EQ(structureIdentifiers(*collection), (std::vector<std::string>{"L1", "L2", "companion"}));
	// Had the companion been taken for the target, the combined mesh of L1 and L2 would be in it.
	EXPECT_TRUE(collection->anatomicalStructureByIdentifier("companion")->meshes().empty());
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Cannot find or create the structure Kestrion.Spine; its members were left as they were"});
}
