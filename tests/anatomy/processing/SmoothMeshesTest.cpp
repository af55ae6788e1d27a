/*
 * Runs two algorithms that change a collection's meshes in place: one swaps mesh objects for
 * re-meshed copies, the other writes face labels into the half-edge colours of the mesh it finds.
 * The tests mostly build a small collection with `boxes`, note raw mesh addresses, run
 * `compute()`, and then compare status, captured log texts and addresses. An unchanged address
 * stands for an untouched mesh, a changed one for a stored copy. A refused or cancelled smoothing
 * run has to leave all meshes alone, while a single mesh that fails does not hold back the others.
 * The last tests delete inputs before or during a run, through signal receivers and progress
 * callbacks.
 */
#include "anatomy/processing/MoveFaceLabelsToHalfEdges.h"
#include "anatomy/processing/SmoothMeshes.h"
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/shapemodels/LinearShapeModel.h"
#include "tests/support/HostAtStep.h"
#include "tests/support/TestProgress.h"
#include "host/lib/mesh/MeshSignedDistance.h"
#include "tests/anatomy/processing/LabelMapFixtures.h"
#include "tests/anatomy/processing/ModuleLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kestrion;
using namespace Kestrion::LabelMapFixtures;
using AnatomicalStructureProcessing::MoveFaceLabelsToHalfEdges;
using AnatomicalStructureProcessing::SmoothMeshes;

TEST(SmoothMeshes, ReplacesEveryMeshByASmoothCopyNearTheOriginal)
{
	auto collection = boxes({{"A", "m", {0, 0, 0}, 6.0}, {"B", "n", {20, 0, 0}, 4.0}});
	// The key is "open" while the mesh's own name is "empty", so the error text expected below
	// shows that messages use the key.
	auto* open = collection->anatomicalStructure(1).meshes().set("open", std::make_unique<Mesh>("empty"));
	ASSERT_NE(open, nullptr);
	// After the run this address serves for comparison only; the mesh it points to has been
	// replaced by then and must not be read.
	const Mesh* before = collection->anatomicalStructure(0).meshes().at("m").value().get();
	// Has to be built before the run, while the original still exists; the new vertices are
	// measured against its tree afterwards.
	const MeshSignedDistance original(*before);
	SmoothMeshes algorithm(*collection);
	EXPECT_EQ(algorithm.smoothing.value(), 0);
	EXPECT_EQ(algorithm.resolution.value(), 1.0);
	algorithm.smoothing.setValue(5);
	TestProgress progress;
	algorithm.setProgress(&progress);
	Log::ScopedCapture capture;
	algorithm.compute();
	// The mesh that cannot be smoothed fails the run; the others are smoothed all the same.
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	// Smoothing also starts nested tasks, such as the distance volume, so the list is narrowed to
	// the algorithm's own task.
	std::vector<std::string> own;
	for (const std::string& task : progress.startedTasks())
		if (task == "Smoothing meshes...")
			own.push_back(task);
	// One task per structure, not per mesh: B holds two meshes, one of which fails, and still adds
	// a single entry.
	EXPECT_EQ(own, (std::vector<std::string>{"Smoothing meshes...", "Smoothing meshes..."}));
	const Mesh* after = collection->anatomicalStructure(0).meshes().at("m").value().get();
	EXPECT_NE(after, before);
	// The copy takes over the mesh's own name, which differs from its key "m".
	EXPECT_EQ(after->name(), "box");
	EXPECT_TRUE(after->isWatertight(false));
	// Within one voxel (1 mm) of the cube; the corners round off.
	for (const Eigen::Vector3d& v : after->vertices())
		ASSERT_LT(original.tree().closest(v).squaredDistance, 1.0);
	// A mesh without triangles cannot be re-meshed: it stays, and is named.
	EXPECT_EQ(collection->anatomicalStructure(1).meshes().at("open").value()->numberOfFaces(), 0);
	// Comparing the whole list also proves that neither "m" nor "n" logged an error.
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Error), std::vector<std::string>{"Failed to smooth mesh open in structure B"});
}

TEST(SmoothMeshes, EmptyCollectionsAndStructuresAndCancels)
{
	// With no structures there is nothing to loop over, so not even a task is started.
	auto none = boxes({});
	TestProgress progress;
	SmoothMeshes nothing(*none);
	nothing.setProgress(&progress);
	nothing.compute();
	EXPECT_TRUE(progress.startedTasks().empty());

	// A structure without meshes still gets its task. The progress object is shared with the run
	// above, which left it empty, so the single entry can only come from this run.
	auto bare = boxes({});
	bare->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("bare"));
	SmoothMeshes zero(*bare);
	zero.setProgress(&progress);
	zero.compute();
	EXPECT_EQ(progress.startedTasks(), std::vector<std::string>{"Smoothing meshes..."});
	// Each started task must also be ended, even when it had no mesh to work on.
	EXPECT_EQ(progress.openTasks(), 0);

	// A cancel leaves every mesh as it was, also those smoothed before it: between two meshes,
	// or while the distance volume of the very first mesh is being sampled.
	auto two = boxes({{"A", "m", {0, 0, 0}}, {"B", "m", {20, 0, 0}}});
	// Gives structure A a second mesh, so that a cancel can fall between two meshes of the same
	// structure.
	two->anatomicalStructure(0).meshes().set("n", SolidShapes::box({-9, -9, -9}, {-6, -6, -6}));
	const Mesh* first = two->anatomicalStructure(0).meshes().at("m").value().get();
	// Both passes use the same collection. That works only because a cancelled run changes
	// nothing, which keeps `first` valid for the second pass.
	for (const char* during : {"Smoothing meshes...", "Computing distance volume"})
	{
		TestProgress cancelling(1, during);
		SmoothMeshes cancelled(*two);
		cancelled.setProgress(&cancelling);
		Log::ScopedCapture capture;
		cancelled.compute();
		// A cancel ends with the status Failed, but its message is logged as Info rather than
		// Error.
		EXPECT_EQ(cancelled.status(), Algorithm::Failed) << during;
		EXPECT_EQ(emptyCategoryTexts(capture, Log::Info), std::vector<std::string>{"Smoothing meshes cancelled: no mesh was changed"})
			<< during;
		EXPECT_EQ(two->anatomicalStructure(0).meshes().at("m").value().get(), first) << during;
		// The early exit has to close the tasks it leaves, including the nested one when the
		// cancel comes during sampling.
		EXPECT_EQ(cancelling.openTasks(), 0) << during;
	}

	// One collection is accepted, two are refused: the algorithm works on a single collection.
	EXPECT_TRUE(SmoothMeshes::createCompatible(DataList{two.get()}, nullptr));
	EXPECT_FALSE(SmoothMeshes::createCompatible(DataList{two.get(), none.get()}, nullptr));
}

TEST(SmoothMeshes, SettingsOutsideTheirRangeAreRefusedBeforeAnyWork)
{
	struct Case
	{
		int smoothing;
		double resolution;
		std::string error;
	};
	// The rows also fix how numbers are printed, for example 1e-3 as 0.001 and 1e5 as 1e+05. NaN
	// needs its own row because comparisons with it are false: a test of the form "below the
	// minimum or above the maximum" would let it through. The rows with smoothing 0 name only the
	// resolution, which shows that 0, the lower end of the smoothing range, is accepted.
	const Case cases[] = {
		{0, 0.0, "Settings outside their range: resolution = 0 (from 0.1 to 100)"},
		{0, -1.0, "Settings outside their range: resolution = -1 (from 0.1 to 100)"},
		{0, 1e-3, "Settings outside their range: resolution = 0.001 (from 0.1 to 100)"},
		{0, std::nan(""), "Settings outside their range: resolution = nan (from 0.1 to 100)"},
		{0, std::numeric_limits<double>::infinity(), "Settings outside their range: resolution = inf (from 0.1 to 100)"},
		// Coarser than any anatomy: a grid of a few voxels, or of an infinite extent.
		{0, 1e5, "Settings outside their range: resolution = 1e+05 (from 0.1 to 100)"},
		{0, 1e308, "Settings outside their range: resolution = 1e+308 (from 0.1 to 100)"},
		{-1, 1.0, "Settings outside their range: smoothing = -1 (from 0 to 1000)"},
		{2147483647, 1.0, "Settings outside their range: smoothing = 2147483647 (from 0 to 1000)"},
	};
	for (const Case& c : cases)
	{
		auto collection = boxes({{"A", "m", {0, 0, 0}}});
		const Mesh* before = collection->anatomicalStructure(0).meshes().at("m").value().get();
		SmoothMeshes algorithm(*collection);
		algorithm.smoothing.setValue(c.smoothing);
		algorithm.resolution.setValue(c.resolution);
		TestProgress progress;
		algorithm.setProgress(&progress);
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed) << c.error;
		EXPECT_EQ(emptyCategoryTexts(capture, Log::Error), std::vector<std::string>{c.error});
		// No started task means the settings were checked before the loop over the structures
		// began.
		EXPECT_TRUE(progress.startedTasks().empty()) << c.error;
		EXPECT_EQ(collection->anatomicalStructure(0).meshes().at("m").value().get(), before) << c.error;
	}
	// The ends of the ranges are accepted.
	auto collection = boxes({{"A", "m", {0, 0, 0}, 1.0}});
	// This algorithm is never computed; asking for the out-of-range settings is enough, so no slow
	// run at the finest resolution is needed.
	SmoothMeshes edge(*collection);
	edge.smoothing.setValue(SmoothMeshes::maxSmoothing);
	// A value well inside the range, so that this check depends on the smoothing limit alone.
	edge.resolution.setValue(0.5);
	EXPECT_TRUE(edge.parametersOutOfRange().empty());
	edge.resolution.setValue(SmoothMeshes::minResolution);
	EXPECT_TRUE(edge.parametersOutOfRange().empty());
	edge.resolution.setValue(SmoothMeshes::maxResolution);
	EXPECT_TRUE(edge.parametersOutOfRange().empty());
}

TEST(SmoothMeshes, AShapeModelsModesOfAMeshRefuseTheRunBeforeAnyChange)
{
	// Re-meshing changes the vertex count, so the modes' per-vertex displacements would no longer
	// fit: the run is refused, naming the structure, and nothing is changed, other structures neither.
	auto collection = boxes({{"A", "m", {0, 0, 0}}, {"B", "n", {20, 0, 0}}});
	AnatomicalStructure& model = collection->anatomicalStructure(1);
	const Mesh* plain = collection->anatomicalStructure(0).meshes().at("m").value().get();
	const Mesh* modelled = model.meshes().at("n").value().get();
	AnatomicalStructureDeformation mode(ScaledIso3::identity());
	// One displacement per vertex, as a mode needs to fit its mesh. A copy with another vertex
	// count would break this match.
	mode.meshDeformations()["n"] = AnatomicalStructurePointwiseDeformation(
		ScaledIso3::identity(), std::vector<Eigen::Vector3d>(modelled->vertices().size(), Eigen::Vector3d(1, 0, 0)));
	model.deformations()[LinearShapeModel::modeKey(0)].set(std::move(mode));
	// The settings stay at their valid defaults, 0 and 1.0, so the refusal can only come from the
	// mode.
	SmoothMeshes algorithm(*collection);
	Log::ScopedCapture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Error),
		std::vector<std::string>{"Failed to smooth meshes: structure B holds shape model modes of mesh n, which would no longer "
								 "fit its vertices; nothing was changed"});
	// Structure A comes first and has no modes. That its mesh is still the same object shows that
	// all structures are checked before the first mesh is replaced.
	EXPECT_EQ(collection->anatomicalStructure(0).meshes().at("m").value().get(), plain);
	EXPECT_EQ(model.meshes().at("n").value().get(), modelled);
	// Checks the stored mode against the mesh once more, now that the refused run is over: the two
	// must still fit each other.
	EXPECT_EQ(LinearShapeModel::meshPartProblem(model, model.deformations().at(LinearShapeModel::modeKey(0)).value().meshDeformations().at("n"), "n"), "");
}

TEST(SmoothMeshes, AnyStoredDeformationWithDisplacementsOfAMeshRefusesTheRun)
{
	// A stored registration result under any key holds one displacement per vertex as well: after
	// re-meshing it would no longer fit. The run is refused, naming the entry; a purely linear entry
	// or one for a mesh the structure does not hold does not stand in the way.
	auto collection = boxes({{"A", "m", {0, 0, 0}}, {"B", "n", {20, 0, 0}}});
	AnatomicalStructure& registered = collection->anatomicalStructure(1);
	const Mesh* plain = collection->anatomicalStructure(0).meshes().at("m").value().get();
	const Mesh* moved = registered.meshes().at("n").value().get();
	// Has no mesh deformations at all, only a linear part, so it does not depend on a vertex
	// count.
	AnatomicalStructureDeformation linear(ScaledIso3::identity());
	collection->anatomicalStructure(0).deformations()["rigid"].set(std::move(linear));
	AnatomicalStructureDeformation elsewhere(ScaledIso3::identity());
	// Structure A has no mesh "gone", so these three displacements belong to nothing that the run
	// would change.
	elsewhere.meshDeformations()["gone"] = AnatomicalStructurePointwiseDeformation(
		ScaledIso3::identity(), std::vector<Eigen::Vector3d>(3, Eigen::Vector3d(1, 0, 0)));
	collection->anatomicalStructure(0).deformations()["other"].set(std::move(elsewhere));
	AnatomicalStructureDeformation result(ScaledIso3::identity());
	result.meshDeformations()["n"] = AnatomicalStructurePointwiseDeformation(
		ScaledIso3::identity(), std::vector<Eigen::Vector3d>(moved->vertices().size(), Eigen::Vector3d(1, 0, 0)));
	registered.deformations()["registration"].set(std::move(result));
	SmoothMeshes algorithm(*collection);
	Log::ScopedCapture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Error),
		std::vector<std::string>{"Failed to smooth meshes: structure B holds deformation registration with per-vertex "
								 "displacements of mesh n, which would no longer fit its vertices; nothing was changed"});
	EXPECT_EQ(collection->anatomicalStructure(0).meshes().at("m").value().get(), plain);
	EXPECT_EQ(registered.meshes().at("n").value().get(), moved);
	// The stored result itself must survive the refusal, with its displacement count still equal
	// to the vertex count.
	EXPECT_EQ(registered.deformations().at("registration").value().meshDeformations().at("n").nonlinearPart()->size(),
		moved->vertices().size());

	// Without the registration result the run goes through.
	registered.deformations().take("registration");
	// The entries "rigid" and "other" are still in structure A, so this success proves that they
	// do not block a run.
	SmoothMeshes again(*collection);
	again.compute();
	EXPECT_EQ(again.status(), Algorithm::Success);
	EXPECT_NE(registered.meshes().at("n").value().get(), moved);
}

TEST(SmoothMeshes, LabelsAndColoursOfAMeshRefuseTheRunBeforeAnyChange)
{
	// The re-meshed copy has other faces and vertices, so face labels, half-edge colours and vertex
	// colours cannot come along: the run is refused, naming the mesh, instead of dropping them.
	struct Case
	{
		const char* what;
		// A plain function pointer is enough because the lambdas below capture nothing.
		void (*fill)(Mesh&);
	};
	// A single labelled face or coloured half-edge is enough for a refusal. A half-edge is
	// addressed by a vertex and a face, whereas vertex colours are set for all vertices at once.
	// The name of each row is also the wording expected in the error.
	const Case cases[] = {
		{"face labels", [](Mesh& m) { m.setFaceLabel(0, 7, true); }},
		{"half-edge colours", [](Mesh& m) { m.setHalfedgeColor(m.faceVertices(0)[0], 0, Eigen::Vector4f(0.5f, 1, 1, 0)); }},
		{"vertex colours", [](Mesh& m) { m.setVertexColors(std::vector<Eigen::Vector4f>(m.vertices().size(), Eigen::Vector4f(1, 0, 0, 1))); }},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		auto collection = boxes({{"A", "m", {0, 0, 0}}, {"B", "n", {20, 0, 0}}});
		const Mesh* plain = collection->anatomicalStructure(0).meshes().at("m").value().get();
		Mesh* labelled = collection->anatomicalStructure(1).meshes().at("n").value().get();
		c.fill(*labelled);
		SmoothMeshes algorithm(*collection);
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_EQ(emptyCategoryTexts(capture, Log::Error),
			std::vector<std::string>{std::string("Failed to smooth meshes: mesh n of structure B holds ") + c.what +
									 ", which the re-meshing cannot carry over; nothing was changed"});
		EXPECT_EQ(collection->anatomicalStructure(0).meshes().at("m").value().get(), plain);
		EXPECT_EQ(collection->anatomicalStructure(1).meshes().at("n").value().get(), labelled);
	}
}

TEST(MoveFaceLabelsToHalfEdges, LabelsBecomeTheRedOfEveryHalfEdgeOfTheirFace)
{
	auto collection = boxes({{"A", "m", {0, 0, 0}}, {"B", "m", {9, 0, 0}}});
	// The reference is read again after the run, which holds because this algorithm writes into
	// the existing mesh instead of replacing it.
	Mesh& mesh = *collection->anatomicalStructure(0).meshes().at("m").value();
	// Red is the label divided by 255, so these give 0, 1 and 2. The last shows that values above
	// 1 are not clamped, and all three are exact as floats, which allows the comparison with `==`
	// below.
	const unsigned labels[] = {0, 255, 510};
	for (Mesh::Index f = 0; f < mesh.numberOfFaces(); ++f)
		mesh.setFaceLabel(f, labels[f % 3], true);
	MoveFaceLabelsToHalfEdges algorithm(*collection);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	for (Mesh::Index f = 0; f < mesh.numberOfFaces(); ++f)
		for (const Mesh::Index v : mesh.faceVertices(f))
			EXPECT_EQ(mesh.halfedgeColor(v, f), Eigen::Vector4f(static_cast<float>(labels[f % 3] / 255.0), 1, 1, 0));
	// The mesh in B had no labels and must not be given any half-edge colours.
	EXPECT_FALSE(collection->anatomicalStructure(1).meshes().at("m").value()->hasHalfedgeColors());
	EXPECT_TRUE(MoveFaceLabelsToHalfEdges::createCompatible(DataList{collection.get()}, nullptr));
}

TEST(SmoothMeshes, LogsEachMessageWithItsCategory)
{
	using ModuleLog::Logged;
	struct Case
	{
		const char* name;
		double resolution;
		// Handed to `TestProgress`; the rows with -1 run without a cancel.
		int cancelAt;
		std::vector<Logged> expected;
	};
	const Case cases[] = {
		{"a setting out of range", 0.0, -1, {{Log::Error, "", "Settings outside their range: resolution = 0 (from 0.1 to 100)"}}},
		{"a mesh that cannot be smoothed", 1.0, -1, {{Log::Error, "", "Failed to smooth mesh open in structure A"}}},
		{"a cancel", 1.0, 0, {{Log::Info, "", "Smoothing meshes cancelled: no mesh was changed"}}},
	};
	for (const Case& c : cases)
	{
		auto collection = boxes({{"A", "m", {0, 0, 0}, 2.0}});
		// All rows get this mesh, yet just one row expects its error: the refused settings and the
		// cancel both end the run before "open" is reported.
		collection->anatomicalStructure(0).meshes().set("open", std::make_unique<Mesh>("empty"));
		SmoothMeshes algorithm(*collection);
		algorithm.resolution.setValue(c.resolution);
		TestProgress progress(c.cancelAt);
		algorithm.setProgress(&progress);
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed) << c.name;
		// The complete list is compared, so an additional message fails the test as well.
		EXPECT_EQ(ModuleLog::moduleRecords(capture), c.expected) << c.name;
	}
}

// The host may delete the collection while it keeps an algorithm made on it; either may go first.
TEST(SmoothMeshes, BothInPlaceAlgorithmsFailOnACollectionDeletedBeforeTheRun)
{
	auto collection = boxes({{"A", "m", {0, 0, 0}, 6.0}});
	SmoothMeshes smooth(*collection);
	MoveFaceLabelsToHalfEdges move(*collection);
	// As the factory makes them: their inputs named by the creation's data list.
	smooth.setFactoryInfo({"smooth", "Smooth", DataList{collection.get()}});
	move.setFactoryInfo({"move", "Move", DataList{collection.get()}});
	collection.reset();
	// Both are viewed through their common base to ask for their inputs, which must come back
	// empty instead of listing the deleted collection.
	for (const Algorithm* algorithm : {static_cast<const Algorithm*>(&smooth), static_cast<const Algorithm*>(&move)})
	{
		EXPECT_TRUE(algorithm->changedInputs().empty());
		EXPECT_TRUE(algorithm->usedInputs().empty());
	}
	Log::ScopedCapture capture;
	smooth.compute();
	move.compute();
	EXPECT_EQ(smooth.status(), Algorithm::Failed);
	EXPECT_EQ(move.status(), Algorithm::Failed);
	// One error from each algorithm, in the order of the two `compute()` calls.
	EXPECT_EQ(emptyCategoryTexts(capture, Log::Error),
		(std::vector<std::string>{"Failed to smooth meshes: the collection was deleted",
			"Failed to move face labels to half-edges: the collection was deleted"}));

	// The opposite order: the algorithms go first, then the collection. Nothing is compared here;
	// the test passes if deleting the collection does not reach into the destroyed algorithms.
	auto other = boxes({{"B", "n", {0, 0, 0}, 4.0}});
	auto earlySmooth = std::make_unique<SmoothMeshes>(*other);
	auto earlyMove = std::make_unique<MoveFaceLabelsToHalfEdges>(*other);
	earlySmooth.reset();
	earlyMove.reset();
	other.reset();
}

// Every replacement announces itself; a receiver may take out a mesh or a structure whose
// smoothed copy is still to be stored.
TEST(SmoothMeshes, AReceiverOfAReplacementMayTakeOutWhatIsStillToBeReplaced)
{
	for (const bool wholeStructure : {false, true})
	{
		auto collection = boxes({{"A", "m", {0, 0, 0}, 3.0}, {"B", "n", {20, 0, 0}, 3.0}});
		collection->anatomicalStructure(0).meshes().set("p", SolidShapes::box({-9, -9, -9}, {-6, -6, -6}));
		AnatomicalStructure& first = collection->anatomicalStructure(0);
		AnatomicalStructure* second = &collection->anatomicalStructure(1);
		SignalReceiver receiver;
		// Acts only on the replacement of "m", at which point the copies of "p" and of B's "n" are
		// still waiting to be stored.
		first.meshes().signalEntryChanged.connect(&receiver, [&](const std::string& key, auto, auto&) {
			if (key != "m")
				return;
			if (wholeStructure)
				collection->takeAnatomicalStructure(second).reset();
			else
				first.meshes().take("p");
		});
		SmoothMeshes algorithm(*collection);
		algorithm.compute();
		// A target that has gone is skipped and does not count as a failure.
		EXPECT_EQ(algorithm.status(), Algorithm::Success) << wholeStructure;
		EXPECT_EQ(identifiers(*collection), wholeStructure ? std::vector<std::string>{"A"} : (std::vector<std::string>{"A", "B"}));
		EXPECT_EQ(first.meshes().keys(), wholeStructure ? (std::set<std::string>{"m", "p"}) : std::set<std::string>{"m"});
		// Structure B exists only in this case, so index 1 may be read only here.
		if (!wholeStructure)
		{
			// A box has 8 vertices; any other count means that the smoothed copy was stored.
			EXPECT_NE(first.meshes().at("m").value()->numberOfVertices(), 8u);
			EXPECT_NE(collection->anatomicalStructure(1).meshes().at("n").value()->numberOfVertices(), 8u);
		}
	}
}

// A host that handles events while the meshes are smoothed may delete the collection, or take out a
// structure or a mesh still to be smoothed: the run reads none of them again.
TEST(SmoothMeshes, AReceiverOfTheProgressMayDeleteWhatIsStillToBeSmoothed)
{
	enum What
	{
		Collection,
		LaterStructure,
		LaterMesh,
		CurrentStructure,
		MeshBeingSmoothed
	};
	for (const What what : {Collection, LaterStructure, LaterMesh, CurrentStructure, MeshBeingSmoothed})
	{
		auto collection = boxes({{"A", "m", {0, 0, 0}, 3.0}, {"B", "n", {20, 0, 0}, 3.0}});
		AnatomicalStructure& first = collection->anatomicalStructure(0);
		first.meshes().set("p", SolidShapes::box({-9, -9, -9}, {-6, -6, -6}));
		AnatomicalStructure* second = &collection->anatomicalStructure(1);
		SmoothMeshes algorithm(*collection);
		// Taking out "m" while it is being smoothed requires a step inside the nested sampling
		// task; the other deletions happen in the algorithm's own task.
		HostAtStep host(what == MeshBeingSmoothed ? "Computing distance volume" : "Smoothing meshes...", 1, [&] {
			switch (what)
			{
			case Collection: collection.reset(); break;
			case LaterStructure: collection->takeAnatomicalStructure(second).reset(); break;
			case LaterMesh: first.meshes().take("p"); break;
			case CurrentStructure: collection->takeAnatomicalStructure(&first).reset(); break;
			case MeshBeingSmoothed: first.meshes().take("m"); break;
			}
		});
		algorithm.setProgress(&host);
		Log::ScopedCapture capture;
		algorithm.compute();
		// Only the loss of the whole collection fails the run. The `continue` is needed because
		// `collection` is null from here on.
		if (what == Collection)
		{
			EXPECT_EQ(algorithm.status(), Algorithm::Failed);
			EXPECT_EQ(emptyCategoryTexts(capture, Log::Error), std::vector<std::string>{"Failed to smooth meshes: the collection was deleted"});
			continue;
		}
		EXPECT_EQ(algorithm.status(), Algorithm::Success) << what;
		EXPECT_TRUE(emptyCategoryTexts(capture, Log::Error).empty()) << what;
		// What is left is smoothed.
		for (int i = 0; i < collection->numAnatomicalStructures(); ++i)
			for (const auto& [key, entry] : collection->anatomicalStructure(i).meshes().entries)
				EXPECT_NE(entry.value()->numberOfVertices(), 8u) << what << key;
		// Of the two structures, one is gone after LaterStructure or CurrentStructure; taking out
		// a mesh leaves both.
		EXPECT_EQ(collection->numAnatomicalStructures(), what == LaterMesh || what == MeshBeingSmoothed ? 2 : 1) << what;
		if (what == LaterMesh || what == MeshBeingSmoothed)
		{
			// `first` may be used here because neither of these cases removes a structure; after
			// CurrentStructure it would dangle. The key that remains is the one that was not taken
			// out.
			EXPECT_EQ(first.meshes().keys(), std::set<std::string>{what == LaterMesh ? "m" : "p"}) << what;
		}
	}
}
