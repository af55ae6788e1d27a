/*
 * Tests the algorithm that turns a structure's mesh into a voxel mask and attaches it to the
 * images of a set. Some cases call the static `mask`, which returns the mask image or null; others
 * run `compute` and read its status, the logged records and the masks on the set. A threshold of 0
 * voxelises the first mesh, while other values go through a distance volume on a 1 mm grid, so
 * many cases are run for both routes. A run that fails, is cancelled or loses an input must not
 * change the masks of the images.
 */
#include "anatomy/processing/MaskAnatomicalStructure.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "tests/anatomy/processing/ModuleLog.h"
#include "host/lib/image/ExplicitIntensityMask.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "tests/anatomy/structures/StructureFixtures.h"
#include "tests/support/CappedRunCase.h"
#include "tests/support/HostAtStep.h"
#include "tests/support/SolidShapes.h"
#include "tests/support/TestProgress.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;
using AnatomicalStructureProcessing::MaskAnatomicalStructure;
using ModuleLog::Logged;

namespace
{
/// A collection of structures, each with a 10 mm cube centred at its position.
std::unique_ptr<GenericASC> cubes(const std::vector<std::pair<std::string, Eigen::Vector3d>>& structures)
{
	// Structures keep the order of the list, which the tests use when they ask for structure 0.
	// Each cube reaches 5 mm from its centre, so its deepest point has a signed distance of -5,
	// the figure the thresholds below are chosen around.
	auto collection = std::make_unique<GenericASC>();
	for (const auto& [id, at] : structures)
	{
		auto s = std::make_unique<GenericAnatomicalStructure>(id);
		// The mesh has to be set before the next statement, which moves the structure into the
		// collection and leaves `s` null.
		s->meshes().set("m", SolidShapes::box(at - Eigen::Vector3d::Constant(5), at + Eigen::Vector3d::Constant(5)));
		collection->addAnatomicalStructure(std::move(s));
	}
	return collection;
}

/// The mask image's value at a world point (nearest voxel); −1 outside its grid.
double maskAt(const SharedImage& mask, const Eigen::Vector3d& p)
{
	// Rounding picks the nearest voxel: a coordinate of -0.4 becomes -0, which is not below 0 and
	// so still counts as voxel 0.
	const Eigen::Vector3d v = (mask.descriptorWorld().worldToPixelMatrix() * p.homogeneous()).head<3>().array().round();
	const Eigen::Vector3i dims = mask.descriptor().dimensions();
	// The range is checked on the doubles, because converting a value too large for int would be
	// undefined.
	if ((v.array() < 0).any() || v.x() >= dims.x() || v.y() >= dims.y() || v.z() >= dims.z())
		return -1;
	const MemImage& memory = *mask.mem();
	const int x = static_cast<int>(v.x()), y = static_cast<int>(v.y()), z = static_cast<int>(v.z());
	// Masks may be stored as float or as bytes, and callers need not know which. Any other pixel
	// type makes the reference cast below throw.
	if (const auto* f = dynamic_cast<const TypedImage<float>*>(&memory))
		return f->at(x, y, z);
	return dynamic_cast<const TypedImage<unsigned char>&>(memory).at(x, y, z);
}
}

TEST(MaskAnatomicalStructure, ParametersOfferTheCollectionsIdentifiers)
{
	auto images = makeImageSet({4, 4, 4}, {1, 1, 1});
	auto two = cubes({{"A", {0, 0, 0}}, {"B", {20, 0, 0}}});
	MaskAnatomicalStructure algorithm(*images, *two);
	// The choices are the identifiers joined by commas in the collection's order, and the first
	// one is preselected, so a run works without setting it.
	EXPECT_EQ(algorithm.identifier.attribute("values"), "A,B");
	EXPECT_EQ(algorithm.identifier.value(), "A");
	EXPECT_EQ(algorithm.identifier.type(), 9u);
	EXPECT_EQ(algorithm.threshold.attribute("suffix"), "mm");
	EXPECT_EQ(algorithm.threshold.value(), 0.0);

	// A collection without structures still gives a usable algorithm object, with no choices and
	// no preselection.
	GenericASC none;
	MaskAnatomicalStructure empty(*images, none);
	EXPECT_EQ(empty.identifier.attribute("values"), "");
	EXPECT_EQ(empty.identifier.value(), "");

	// A null second argument only asks whether the data fit, without creating an algorithm. The
	// inputs must be one image set and one collection: a missing, doubled or extra entry is
	// refused.
	EXPECT_TRUE(MaskAnatomicalStructure::createCompatible(DataList{images.get(), two.get()}, nullptr));
	EXPECT_FALSE(MaskAnatomicalStructure::createCompatible(DataList{images.get()}, nullptr));
	EXPECT_FALSE(MaskAnatomicalStructure::createCompatible(DataList{two.get(), &none}, nullptr));
	EXPECT_FALSE(MaskAnatomicalStructure::createCompatible(DataList{images.get(), two.get(), &none}, nullptr));
	Algorithm* created = nullptr;
	// The order of the two inputs does not matter; here the collection comes first.
	ASSERT_TRUE(MaskAnatomicalStructure::createCompatible(DataList{two.get(), images.get()}, &created));
	// The created algorithm arrives as a raw pointer, so it is put under ownership at once, before
	// a check can fail.
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_NE(dynamic_cast<MaskAnatomicalStructure*>(owned.get()), nullptr);
}

TEST(MaskAnatomicalStructure, ThresholdsWidenOrNarrowTheStructure)
{
	auto collection = cubes({{"A", {0, 0, 0}}});
	const AnatomicalStructure& a = collection->anatomicalStructure(0);
	struct Case
	{
		double threshold;
		Eigen::Vector3i dims;
		std::vector<std::pair<Eigen::Vector3d, double>> values;
	};
	// At 2.5 the grid spans 10 + 2 × 2.5 = 15 mm. Point (7, 0, 0) is 2 mm outside and is kept; (7,
	// 7, 0) is √8 ≈ 2.83 mm from the nearest edge and is not, so corners are rounded. At -2 the
	// grid keeps the cube's 10 voxels: x = 2.5 lies 2.5 mm deep and stays, x = 3.5 lies only 1.5
	// mm deep and goes.
	const Case cases[] = {
		{2.5, {15, 15, 15}, {{{0, 0, 0}, 1}, {{7, 0, 0}, 1}, {{7, 7, 0}, 0}}},
		{-2.0, {10, 10, 10}, {{{0, 0, 0}, 1}, {{2.5, 0, 0}, 1}, {{3.5, 0, 0}, 0}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.threshold);
		// Each case starts with a fresh set, so a mask left by the previous threshold cannot
		// satisfy the checks.
		auto images = makeImageSet({4, 4, 4}, {1, 1, 1});
		const SharedImage* result = MaskAnatomicalStructure::mask(*images, a, c.threshold);
		ASSERT_TRUE(result);
		EXPECT_EQ(result->descriptor().dimensions(), c.dims);
		for (const auto& [p, value] : c.values)
			EXPECT_EQ(maskAt(*result, p), value) << p.transpose();
		const auto attached = std::dynamic_pointer_cast<ExplicitIntensityMask>(images->mask(0));
		ASSERT_TRUE(attached);
		// The returned pointer is the very image held by the attached mask, not a separate copy.
		EXPECT_EQ(attached->maskImage(), result);
		// Mask voxels are 0 or 1, so this range lets the ones through and keeps the zeros out.
		EXPECT_EQ(attached->intensityRange(), std::make_pair(0.5f, 1.0f));
	}
}

TEST(MaskAnatomicalStructure, ZeroRasterisesTheFirstMeshOnItsOwnGrid)
{
	auto collection = std::make_unique<GenericASC>();
	auto s = std::make_unique<GenericAnatomicalStructure>("S");
	// "b" is added before "a", yet the checks below expect the box of "a": the first mesh is the
	// first by key, not by insertion.
	s->meshes().set("b", SolidShapes::box({40, 0, 0}, {44, 4, 4}));
	s->meshes().set("a", SolidShapes::box({0, 0, 0}, {4, 4, 4}));
	collection->addAnatomicalStructure(std::move(s));
	auto images = makeImageSet({4, 4, 4}, {1, 1, 1});
	MaskAnatomicalStructure algorithm(*images, *collection);
	Log::ScopedCapture capture;
	// Neither setting is touched: the run uses the preselected structure and the default threshold
	// of 0.
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_EQ(ModuleLog::moduleRecords(capture), (std::vector<Logged>{{Log::Warning, "", "Found more than one mesh, using first one"}}));
	const auto attached = std::dynamic_pointer_cast<ExplicitIntensityMask>(images->mask(0));
	ASSERT_TRUE(attached);
	EXPECT_EQ(maskAt(*attached->maskImage(), {2, 2, 2}), 1);
	// The answer is -1 rather than 0 because the grid covers only the mesh that was used; the
	// other box lies outside it.
	EXPECT_EQ(maskAt(*attached->maskImage(), {42, 2, 2}), -1);
	// The masks are attached to the input set, so there is no new data to hand over.
	EXPECT_TRUE(algorithm.takeOutput().size() == 0);
}

TEST(MaskAnatomicalStructure, EveryImageGetsItsOwnMaskOnItsOwnGrid)
{
	auto collection = cubes({{"A", {0, 0, 0}}});
	auto images = makeImageSet({4, 4, 4}, {1, 1, 1});
	// The three images have 4, 6 and 2 voxels a side, so a mask tied to the wrong frame is noticed
	// by its grid.
	images->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 6, 6, 6)));
	images->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 2, 2, 2)));
	const SharedImage* result = MaskAnatomicalStructure::mask(*images, collection->anatomicalStructure(0), 1.0);
	ASSERT_TRUE(result);
	std::vector<const Mask*> seen;
	for (int i = 0; i < 3; ++i)
	{
		const auto attached = std::dynamic_pointer_cast<ExplicitIntensityMask>(images->mask(i));
		ASSERT_TRUE(attached);
		seen.push_back(attached.get());
		// A mask kept on another frame's grid would pass the voxels of that frame, not of its own.
		EXPECT_TRUE(attached->grid().isApprox(images->get(i)->descriptorWorld())) << "frame " << i;
		// Written out voxel by voxel, the mask takes the size of its own image, although the mask
		// image itself lies on the structure's grid.
		const std::unique_ptr<SharedImage> explicitMask = attached->createExplicitMask();
		ASSERT_TRUE(explicitMask);
		EXPECT_EQ(explicitMask->descriptor().dimensions(), images->get(i)->descriptor().dimensions()) << "frame " << i;
		// The returned image is the one attached to the last frame; the earlier frames hold images
		// of their own.
		if (i == 2)
			EXPECT_EQ(attached->maskImage(), result);
		else
			EXPECT_NE(attached->maskImage(), result);
	}
	EXPECT_NE(seen[0], seen[1]);
	EXPECT_NE(seen[1], seen[2]);
	// The images themselves are not touched.
	EXPECT_EQ(images->get(0)->memModificationCount(), 0u);
}

TEST(MaskAnatomicalStructure, FailuresLeaveTheImagesUnmasked)
{
	auto collection = cubes({{"A", {0, 0, 0}}});
	collection->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("bare"));
	collection->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("hollow"));
	// Index 2 is "hollow", the third structure added. It has a mesh, but one without vertices,
	// unlike "bare", which has no mesh at all.
	collection->anatomicalStructure(2).meshes().set("m", std::make_unique<Mesh>("empty"));
	// Every message with its level and the empty category.
	struct Case
	{
		const char* identifier;
		double threshold;
		std::vector<Logged> logged;
	};
	// The two routes word their failures differently, so "bare" and "hollow" appear with both. At
	// 1e6 each side needs 10 + 2 × 1000000 = 2000010 voxels, far over the limit of 2^30 in total.
	// At 1e300 the size fits only a floating-point number, so it has to be compared with the limit
	// before any conversion to an integer.
	const Case cases[] = {
		{"missing", 0.0, {{Log::Error, "", "Could not find anatomical structure with given identifier"}}},
		{"bare", 0.0, {{Log::Error, "", "Could not find mesh"}, {Log::Error, "", "Failed to compute mask"}}},
		{"bare", 2.0, {{Log::Error, "", "Could not find mesh"}}},
		{"hollow", 0.0, {{Log::Error, "", "Failed to compute mask"}}},
		{"hollow", 2.0, {{Log::Error, "", "Failed to compute mask: the meshes of structure 'hollow' hold no vertex"}}},
		{"A", std::numeric_limits<double>::quiet_NaN(), {{Log::Error, "", "Settings outside their range: threshold = nan (any finite number)"}}},
		{"A", -std::numeric_limits<double>::infinity(), {{Log::Error, "", "Settings outside their range: threshold = -inf (any finite number)"}}},
		// Finite, but reaching so far past the meshes that the 1 mm grid exceeds its limit.
		{"A", 1e6,
			{{Log::Error, "", "Failed to compute bounding grid: 2000010 x 2000010 x 2000010 voxels exceed the limit of 1073741824"},
				{Log::Error, "", "Failed to mask: a threshold of 1000000 mm reaches too far around structure 'A' for the limit of 1073741824 voxels at 1 mm; a smaller threshold makes it fit"}}},
		{"A", 1e300,
			{{Log::Error, "", "Failed to compute bounding grid: 2e+300 x 2e+300 x 2e+300 voxels exceed the limit of 1073741824"},
				{Log::Error, "", "Failed to mask: a threshold of 1e+300 mm reaches too far around structure 'A' for the limit of 1073741824 voxels at 1 mm; a smaller threshold makes it fit"}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.identifier);
		auto images = makeImageSet({4, 4, 4}, {1, 1, 1});
		MaskAnatomicalStructure algorithm(*images, *collection);
		algorithm.identifier.setValue(c.identifier);
		algorithm.threshold.setValue(c.threshold);
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		// The whole list is compared, so an additional message fails the case just as a missing
		// one does.
		EXPECT_EQ(ModuleLog::moduleRecords(capture), c.logged);
		EXPECT_FALSE(images->mask(0));
	}

	// Called directly, an empty set gives null; the runs below must also log the reason, on both
	// routes.
	SharedImageSet none;
	EXPECT_EQ(MaskAnatomicalStructure::mask(none, collection->anatomicalStructure(0), 1.0), nullptr);
	// A run on a set without images has nothing to mask: it fails and says why.
	for (const double threshold : {0.0, 2.0})
	{
		MaskAnatomicalStructure noImages(none, *collection);
		noImages.threshold.setValue(threshold);
		Log::ScopedCapture capture;
		noImages.compute();
		EXPECT_EQ(noImages.status(), Algorithm::Failed);
		EXPECT_EQ(ModuleLog::moduleRecords(capture), (std::vector<Logged>{{Log::Error, "", "No image to mask"}}));
	}
	// Called directly, the mask refuses what the setting's range keeps out of a run.
	auto images = makeImageSet({4, 4, 4}, {1, 1, 1});
	Log::ScopedCapture capture;
	// A direct call skips the check of the settings, so `mask` has to catch NaN by itself, with a
	// message of its own.
	EXPECT_EQ(MaskAnatomicalStructure::mask(*images, collection->anatomicalStructure(0), std::nan("")), nullptr);
	EXPECT_EQ(ModuleLog::moduleRecords(capture), (std::vector<Logged>{{Log::Error, "", "Failed to compute mask: the threshold is not a number"}}));
}

TEST(MaskAnatomicalStructure, AnEmptyMaskIsKeptWithAWarning)
{
	// A threshold below the structure's deepest point leaves nothing inside: a legitimate answer
	// (the mask masks everything out), but mostly a threshold in other units, so it is said.
	auto collection = cubes({{"A", {0, 0, 0}}});
	// The cube's deepest point is at -5, so -6 just misses it and -2000 misses it by far.
	for (const double threshold : {-6.0, -2000.0})
	{
		SCOPED_TRACE(threshold);
		auto images = makeImageSet({4, 4, 4}, {1, 1, 1});
		MaskAnatomicalStructure algorithm(*images, *collection);
		algorithm.threshold.setValue(threshold);
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Success);
		// This record carries the algorithm's own category, whereas the other messages expected in
		// these tests have an empty one.
		EXPECT_EQ(ModuleLog::moduleRecords(capture),
			(std::vector<Logged>{{Log::Warning, "AnatomyPlugin.MaskAnatomicalStructure",
				"The mask of structure 'A' is empty, so it masks out every voxel: no point lies at a signed distance of at most " +
					fmt::format("{}", threshold) + " mm from its surface (negative inside)"}}));
		EXPECT_TRUE(images->mask(0));
	}
	// Half the cube's side inside still keeps its middle, without a word.
	auto images = makeImageSet({4, 4, 4}, {1, 1, 1});
	MaskAnatomicalStructure algorithm(*images, *collection);
	// On the cube's 10-voxel grid the innermost voxel centres lie 0.5 mm from the middle, 4.5 mm
	// deep, and so pass -4. The next ones, at 1.5 mm, are 3.5 mm deep and drop out.
	algorithm.threshold.setValue(-4.0);
	Log::ScopedCapture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_EQ(ModuleLog::moduleRecords(capture), std::vector<Logged>());
}

// The host may delete either input while it keeps the algorithm; either may go first.
TEST(MaskAnatomicalStructure, FailsNamingTheInputDeletedBeforeTheRun)
{
	for (const bool deleteImages : {true, false})
	{
		SCOPED_TRACE(deleteImages ? "images deleted" : "collection deleted");
		auto collection = cubes({{"A", Eigen::Vector3d::Zero()}});
		auto images = makeImageSet({8, 8, 8}, {2, 2, 2});
		MaskAnatomicalStructure algorithm(*images, *collection);
		algorithm.identifier.setValue("A");
		// The algorithm was built from references to both inputs, so it has to find out that one
		// is gone before it uses it.
		if (deleteImages)
			images.reset();
		else
			collection.reset();
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		const std::string error = deleteImages ? "Failed to mask: the image set was deleted" : "Failed to mask: the collection was deleted";
		EXPECT_EQ(ModuleLog::moduleRecords(capture), (std::vector<Logged>{{Log::Error, "", error}}));
		// The image set is the input a run changes. It is still listed when only the collection is
		// gone, even though the run failed, and the list is empty once the set itself has been
		// deleted.
		EXPECT_EQ(algorithm.changedInputs().empty(), deleteImages);
	}
	auto collection = cubes({{"A", Eigen::Vector3d::Zero()}});
	auto images = makeImageSet({8, 8, 8}, {2, 2, 2});
	// The opposite order: the algorithm goes first and the inputs after it. Anything it had left
	// registered with them would be reached here after its end.
	auto early = std::make_unique<MaskAnatomicalStructure>(*images, *collection);
	early.reset();
	images.reset();
	collection.reset();
}

// Rasterising or measuring a large structure takes long: the run reports it, and a cancel, or a
// receiver of the progress that deletes an input, attaches no mask.
TEST(MaskAnatomicalStructure, ACancelWhileTheMaskIsMadeMasksNoImage)
{
	struct Case
	{
		double threshold;
		const char* task;
	};
	// The threshold selects the route, and each route reports a different task, so the name must
	// match the threshold or the cancel would not happen.
	for (const Case c : {Case{0.0, "Voxelising mesh"}, Case{2.0, "Computing distance volume"}})
	{
		SCOPED_TRACE(c.threshold);
		auto collection = cubes({{"A", {0, 0, 0}}});
		auto images = makeImageSet({4, 4, 4}, {1, 1, 1});
		MaskAnatomicalStructure algorithm(*images, *collection);
		algorithm.threshold.setValue(c.threshold);
		TestProgress cancelling(1, c.task);
		algorithm.setProgress(&cancelling);
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		// A cancel ends with the status Failed, but it is logged as information, since nothing
		// went wrong.
		EXPECT_EQ(ModuleLog::moduleRecords(capture), (std::vector<Logged>{{Log::Info, "", "Masking cancelled: no image was masked"}}));
		EXPECT_FALSE(images->mask(0));
		EXPECT_EQ(cancelling.openTasks(), 0);
	}
}

TEST(MaskAnatomicalStructure, AnInputDeletedWhileTheMaskIsMadeFailsTheRun)
{
	struct Case
	{
		double threshold;
		const char* task;
		bool deleteImages;
		const char* error;
	};
	for (const Case c : {Case{0.0, "Voxelising mesh", true, "Failed to mask: the image set was deleted"},
			 Case{0.0, "Voxelising mesh", false, "Failed to mask: the structure was deleted"},
			 Case{2.0, "Computing distance volume", true, "Failed to mask: the image set was deleted"},
			 Case{2.0, "Computing distance volume", false, "Failed to mask: the structure was deleted"}})
	{
		SCOPED_TRACE(std::to_string(c.threshold) + c.error);
		auto collection = cubes({{"A", {0, 0, 0}}, {"B", {20, 0, 0}}});
		// A second mesh makes the zero route warn about using the first one before the deletion
		// happens, so the log may hold more than the error.
		collection->anatomicalStructure(0).meshes().set("n", SolidShapes::box({-2, -2, -2}, {2, 2, 2}));
		auto images = makeImageSet({4, 4, 4}, {1, 1, 1});
		MaskAnatomicalStructure algorithm(*images, *collection);
		// Deletes an input from inside `compute`, while the mask is being made. The algorithm must
		// look again after reporting progress and may not rely on references taken before.
		HostAtStep host(c.task, 1, [&] { c.deleteImages ? images.reset() : collection.reset(); });
		algorithm.setProgress(&host);
		algorithm.threshold.setValue(c.threshold);
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		const std::vector<Logged> logged = ModuleLog::moduleRecords(capture);
		ASSERT_FALSE(logged.empty());
		// Only the last record is compared, because the warning about several meshes may come
		// before it.
		EXPECT_EQ(logged.back(), (Logged{Log::Error, "", c.error}));
		// In the two cases that delete the image set there is nothing left to look at.
		if (images)
		{
			EXPECT_FALSE(images->mask(0));
		}
	}
}

// The masks were attached one by one as they were copied: when memory ran out for a later copy,
// the run failed with the earlier images masked anew and their own masks gone.
TEST(MaskAnatomicalStructureDeathTest, AMaskThatCannotBeCopiedForEveryImageChangesNone)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// The function returns true only when the capped call gives null, an error was logged and each
	// image still has the mask it started with.
	Testing::expectCappedRunFails({"mask", [] {
		// A 4 MB mask (a 160 mm cube on a 1 mm grid), and more images than 48 MB hold copies of it.
		GenericAnatomicalStructure structure("A");
		structure.meshes().set("m", SolidShapes::box(Eigen::Vector3d::Constant(-80), Eigen::Vector3d::Constant(80)));
		SharedImageSet images;
		// Holding the original masks here keeps them alive even if the set drops them, so no new
		// mask can take over an old address and pass the comparison below.
		std::vector<std::shared_ptr<Mask>> own;
		for (int i = 0; i < 200; ++i)
		{
			images.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 2, 2, 2)));
			// Each image gets a separate mask object, so masks swapped between images would be
			// noticed too.
			own.push_back(std::make_shared<ExplicitIntensityMask>(*images.get(0), images.get(0)->clone(CloneOptions::MemoryOnly)));
			images.setMask(own.back(), i);
		}
		// Once without the cap, so that what a first run sets up for good is in place.
		SharedImageSet warmUp;
		warmUp.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 2, 2, 2)));
		// This must succeed without the cap; otherwise a null under the cap would say nothing
		// about memory.
		if (!MaskAnatomicalStructure::mask(warmUp, structure, 0.0))
			return false;
		// At about 4 MB a copy, 48 MB holds roughly 12 of the 200 copies, so memory runs out
		// partway through the images, not at the first one.
		Testing::capAddressSpace(std::uint64_t(48) << 20);
		Log::ScopedCapture capture;
		const bool failed = MaskAnatomicalStructure::mask(images, structure, 0.0) == nullptr;
		// The cap is lifted before the checks, which may need memory themselves.
		Testing::liftAddressSpaceCap();
		// Compares the pointers, not the contents: an equal mask made anew would still count as a
		// change.
		for (int i = 0; i < images.size(); ++i)
			if (images.mask(i) != own[static_cast<std::size_t>(i)])
				return false;
		return failed && !capture.texts(Log::Error).empty();
	}});
}
