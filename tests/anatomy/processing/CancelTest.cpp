/*
 * Runs five processing algorithms with a progress that cancels them, and checks that they fail
 * quietly and leave their inputs alone. The table gives, per algorithm, a factory for fresh inputs
 * and the one log record expected. The factory answers a `CancelRun`, whose two functions share
 * the inputs it made. The loop first runs an uncancelled copy to completion, then makes a second
 * copy, describes it, cancels it and compares the description afterwards.
 */
#include "anatomy/processing/ConvertToMultiLabelMap.h"
#include "anatomy/processing/GenericASCFromMultiLabelMap.h"
#include "anatomy/processing/MaskAnatomicalStructure.h"
#include "anatomy/processing/MergeASCAlgorithm.h"
#include "anatomy/processing/SmoothMeshes.h"
#include "tests/anatomy/processing/LabelMapFixtures.h"
#include "tests/anatomy/processing/ModuleLog.h"
#include "tests/anatomy/structures/StructureFixtures.h"
#include "tests/support/TestProgress.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

using namespace Kestrion;
using namespace Kestrion::LabelMapFixtures;
using namespace Kestrion::AnatomicalStructureProcessing;
using ModuleLog::Logged;

namespace
{
/// Every structure and mesh of the collection, with the mesh objects themselves: a replaced mesh
/// shows even when it has the same shape.
std::string collectionContents(const AnatomicalStructureCollection& collection)
{
	// The text holds addresses and vertex counts, not coordinates, and is comparable only between
	// two calls on the same living objects.
	std::string out;
	for (const AnatomicalStructure* s : collection.anatomicalStructures())
	{
		out += s->identifier() + fmt::format("@{}:", static_cast<const void*>(s));
		for (const std::string& key : s->meshes().keys())
		{
			// The entry of a key may hold no mesh; it then counts as 0 vertices.
			const Mesh* mesh = s->meshes().at(key).value().get();
			out += fmt::format(" {}@{}/{}", key, static_cast<const void*>(mesh), mesh ? mesh->numberOfVertices() : 0);
		}
		out += ";";
	}
	return out;
}

/// One algorithm on fresh inputs: `run` computes it with the progress given and answers its status,
/// `inputs` describes everything it was given.
struct CancelRun
{
	// A null progress means a run that is not cancelled. The algorithm lives inside the call, so
	// it is gone before the inputs are described again.
	std::function<int(Progress*)> run;
	std::function<std::string()> inputs;
	// A shared pointer to void keeps the deleter of the original type, so collections and image
	// sets fit in one list.
	std::vector<std::shared_ptr<void>> keep;
};

struct CancelCase
{
	const char* name;
	// Called twice per case: the uncancelled run may change its inputs, so the cancelled one needs
	// its own.
	std::function<CancelRun()> make;
	Logged message;
};

}

// A cancel is the user's choice, not a failure to report: the run fails (status 1) with its inputs
// as they were and says so at Info level, like the host's own algorithms, with no error line of
// its own.
TEST(ProcessingCancel, ACancelAtTheFirstReportFailsTheRunWithoutAnErrorAndLeavesTheInputs)
{
	const std::vector<CancelCase> cases = {
		{"SmoothMeshes",
			[] {
				std::shared_ptr<GenericASC> collection = boxes({{"A", "m", {0, 0, 0}}, {"B", "m", {20, 0, 0}}});
				return CancelRun{[collection](Progress* progress) {
							   SmoothMeshes algorithm(*collection);
							   algorithm.setProgress(progress);
							   algorithm.compute();
							   return algorithm.status();
						   },
					[collection] { return collectionContents(*collection); }, {collection}};
			},
			{Log::Info, "", "Smoothing meshes cancelled: no mesh was changed"}},
		{"MergeASCAlgorithm in place",
			[] {
				std::shared_ptr<GenericASC> first = boxes({{"A", "m", {0, 0, 0}}});
				std::shared_ptr<GenericASC> second = boxes({{"B", "m", {20, 0, 0}}});
				return CancelRun{[first, second](Progress* progress) {
							   MergeASCAlgorithm algorithm({first.get(), second.get()});
							   // In place, the merge writes into what it was given. Both
							   // collections are therefore described, and a structure moved
							   // halfway shows on either side.
							   algorithm.inPlace.setValue(true);
							   algorithm.setProgress(progress);
							   algorithm.compute();
							   return algorithm.status();
						   },
					[first, second] { return collectionContents(*first) + "|" + collectionContents(*second); }, {first, second}};
			},
			{Log::Info, "Anatomy.MergeASCAlgorithm", "Merging cancelled: the collection was left as it was"}},
		{"MaskAnatomicalStructure",
			[] {
				std::shared_ptr<GenericASC> collection = boxes({{"A", "m", {0, 0, 0}}});
				std::shared_ptr<SharedImageSet> images = StructureFixtures::makeImageSet({4, 4, 4}, {1, 1, 1});
				return CancelRun{[collection, images](Progress* progress) {
							   MaskAnatomicalStructure algorithm(*images, *collection);
							   algorithm.setProgress(progress);
							   algorithm.compute();
							   // Whether frame 0 has a mask belongs to the description, since a
							   // mask is what an uncancelled run would leave on the images.
							   return algorithm.status();
						   },
					[collection, images] { return collectionContents(*collection) + fmt::format("|mask {}", images->mask(0) != nullptr); },
					{collection, images}};
			},
			{Log::Info, "", "Masking cancelled: no image was masked"}},
		{"ConvertToMultiLabelMap",
			[] {
				std::shared_ptr<GenericASC> collection = boxes({{"A", "m", {-10, 0, 0}}, {"B", "m", {10, 0, 0}}});
				std::shared_ptr<SharedImageSet> grid = reference({40, 20, 20});
				return CancelRun{[collection, grid](Progress* progress) {
							   ConvertToMultiLabelMap algorithm(*grid, *collection, std::nullopt);
							   algorithm.setProgress(progress);
							   algorithm.compute();
							   return algorithm.status();
						   },
					[collection, grid] { return collectionContents(*collection) + fmt::format("|{} frames", grid->size()); }, {collection, grid}};
			},
			{Log::Info, "", "Conversion to a label map cancelled"}},
		{"GenericASCFromMultiLabelMap",
			[] {
				auto painted = boxes({{"A", "m", {-10, 0, 0}}, {"B", "m", {10, 0, 0}}});
				const auto grid = reference({40, 20, 20});
				// The label map to read back is painted here, without a progress, so the cancel
				// hits the conversion under test and not this preparation.
				ConvertToMultiLabelMap convert(*grid, *painted, std::nullopt);
				convert.compute();
				std::shared_ptr<SharedImageSet> labels = convert.takeOutput().extractFirstImage();
				// An EXPECT, because the ASSERT macros return without a value and do not compile
				// in a function that answers one.
				EXPECT_TRUE(labels);
				// The target already holds a B, the name of a painted label, so a conversion that
				// had begun to write would show as a changed mesh or an added structure.
				std::shared_ptr<GenericASC> target = boxes({{"B", "old", {0, 0, 0}}});
				return CancelRun{[labels, target](Progress* progress) {
							   GenericASCFromMultiLabelMap algorithm(*labels, target.get(), std::nullopt);
							   algorithm.setProgress(progress);
							   algorithm.compute();
							   return algorithm.status();
						   },
					[target] { return collectionContents(*target); }, {labels, target}};
			},
			{Log::Info, "", "Conversion of the label map to structures cancelled"}},
	};
	for (const CancelCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Uncancelled, each run changes or makes something: the cancel is what keeps it from that.
		const CancelRun plain = c.make();
		ASSERT_EQ(plain.run(nullptr), Algorithm::Success);

		const CancelRun run = c.make();
		// Must come from this run's inputs, not from those of the uncancelled one: the addresses
		// differ between the two.
		const std::string before = run.inputs();
		TestProgress cancelling(0);
		// Opened after the uncancelled run, so the messages of that run do not count.
		Log::ScopedCapture capture;
		EXPECT_EQ(run.run(&cancelling), Algorithm::Failed);
		EXPECT_TRUE(cancelling.canceled());
		// A cancelled run must still close the tasks it opened on the progress.
		EXPECT_EQ(cancelling.openTasks(), 0);
		// Compares the whole list, so an extra error or warning beside the expected line fails as
		// well.
		EXPECT_EQ(ModuleLog::moduleRecords(capture), std::vector<Logged>{c.message});
		EXPECT_EQ(run.inputs(), before);
	}
}
