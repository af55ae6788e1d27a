// The collection registration moving and mapping image sets along with its result.
#include "anatomy/registration/ASCRegistration.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "tests/support/TestProgress.h"
#include "host/lib/display/GlDenseDeformation.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "tests/anatomy/deformation/WarpFixtures.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace Kestrion
{
namespace
{
using namespace RegistrationFixtures;
using Voxels = std::vector<Eigen::Vector3i>;

/// Voxels of a 16³ image whose centres are the keypoints of two structures, four each.
const Voxels markedVoxels = {{3, 4, 2}, {12, 5, 3}, {7, 13, 4}, {8, 8, 7}, {4, 3, 9}, {11, 4, 11}, {6, 12, 12}, {9, 9, 14}};

/// A 16³ image of 2 mm voxels placed by `placement`, zero (as made) but for voxel i of
/// `markedVoxels`, which holds i + 1.
std::unique_ptr<SharedImageSet> markedImage(const Eigen::Matrix4d& placement)
{
	auto images = StructureFixtures::makeImageSet({16, 16, 16}, {2, 2, 2});
	images->setMatrix(placement);
	SharedImage& image = *images->get();
	float* values = static_cast<float*>(image.mem()->data());
	for (std::size_t i = 0; i < markedVoxels.size(); ++i)
	{
		const Eigen::Vector3i& v = markedVoxels[i];
		values[image.descriptor().index(v.x(), v.y(), v.z())] = static_cast<float>(i + 1);
	}
	return images;
}

/// The world centres of the marked voxels, found by their values in the image as it now lies.
Points markerPositions(const SharedImageSet& images)
{
	const SharedImage& image = *images.get();
	const float* values = static_cast<const float*>(image.mem()->data());
	Points found(markedVoxels.size(), Eigen::Vector3d::Constant(std::nan("")));
	for (int z = 0; z < 16; ++z)
		for (int y = 0; y < 16; ++y)
			for (int x = 0; x < 16; ++x)
				if (const float value = values[image.descriptor().index(x, y, z)]; value > 0.0f)
					found[static_cast<std::size_t>(value) - 1] =
						(image.descriptorWorld().pixelToWorldMatrix() * Eigen::Vector4d(x, y, z, 1)).head<3>();
	return found;
}

/// Two structures whose keypoints are the marker positions of an image placed by `placement`.
std::unique_ptr<GenericASC> markedCollection(const Eigen::Matrix4d& placement)
{
	const Points p = markerPositions(*markedImage(placement));
	return collectionOf([&] {
		std::vector<std::unique_ptr<GenericAnatomicalStructure>> s;
		s.push_back(structureWith("a", Points(p.begin(), p.begin() + 4)));
		s.push_back(structureWith("b", Points(p.begin() + 4, p.end())));
		return s;
	}());
}

class ASCRegistrationImage : public ::testing::Test
{
protected:
	void SetUp() override { registerMethods(); }

	WarpFixtures::ShaderRepository m_shaders;
	/// The moving image's placement, and the known similarity between the collections.
	const Eigen::Matrix4d placement = similarity(0.2, {1, 0, 1}, {3, -2, 10}, 1.0).matrix();
	const Eigen::Affine3d known = similarity(0.3, {0, 1, 2}, {4, -6, 3}, 1.1);
	std::unique_ptr<GenericASC> moving = markedCollection(placement);
	std::unique_ptr<GenericASC> fixed = markedCollection(known.matrix() * placement);
};

TEST_F(ASCRegistrationImage, TheMovingImageSetFollowsTheMovingCollection)
{
	auto images = markedImage(placement);
	ASCRegistration registration(*fixed, *moving, nullptr, images.get());
	registration.p_registrationMode = ASCRegistration::MoveMoving;
	registration.p_globalUnitScaling = false;
	registration.compute();
	ASSERT_EQ(registration.status(), Algorithm::Success);

	// A similarity moves the placement only: no field, and every marker sits on its fixed keypoint.
	EXPECT_TRUE(images->matrixToWorld().isApprox(known.matrix() * placement, 1e-6));
	EXPECT_EQ(images->deformation(), nullptr);
	expectMapsOnto(ScaledIso3::identity(), markerPositions(*images), allKeypoints(*fixed), 1.0);
	expectMapsOnto(ScaledIso3::identity(), allKeypoints(*moving), allKeypoints(*fixed), 1e-6);

	registration.reset();
	EXPECT_TRUE(images->matrixToWorld().isApprox(placement, 1e-12));
}

// A field the moving image set held before the registration was made is its own: no run or
// reset of the registration may drop it, and a reset after a warp gives it back.
TEST_F(ASCRegistrationImage, AFieldTheImageSetHadOutlivesRunsAndResets)
{
	auto images = markedImage(placement);
	const auto field = std::make_shared<GlDenseDeformation>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(4, 4, 4), 3));
	ASSERT_TRUE(images->setDeformation(field, -1));
	ASCRegistration registration(*fixed, *moving, nullptr, images.get());
	registration.p_globalUnitScaling = false;
	for (const auto mode : {ASCRegistration::DeformationOnly, ASCRegistration::CreateCopy})
	{
		registration.p_registrationMode = mode;
		registration.compute();
		ASSERT_EQ(registration.status(), Algorithm::Success) << mode;
		EXPECT_EQ(images->deformation().get(), field.get()) << "the run left the image set alone in mode " << mode;
		EXPECT_TRUE(images->matrixToWorld().isApprox(placement, 1e-12)) << mode;
	}
	registration.p_registrationMode = ASCRegistration::MoveMoving;
	registration.compute();
	ASSERT_EQ(registration.status(), Algorithm::Success);
	// A similarity moves the placement only, and the warp takes the field off.
	EXPECT_EQ(images->deformation(), nullptr);
	EXPECT_EQ(registration.reset(), Algorithm::Success);
	EXPECT_TRUE(images->matrixToWorld().isApprox(placement, 1e-12));
	EXPECT_EQ(images->deformation().get(), field.get());
}

// The collection as it was made could not be copied (its 64 MB image did not fit), the image
// set could: a reset put the collection back but left the image set where the run had moved it.
TEST_F(ASCRegistrationImage, AResetPutsTheImageSetBackWhenTheCollectionCouldNotBeCopiedAtTheStart)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const auto run = [this] {
		StructureFixtures::setLargeImage(moving->anatomicalStructure(0));
		auto images = markedImage(placement);
		Testing::capAddressSpace(std::uint64_t(16) << 20);
		ASCRegistration registration(*fixed, *moving, nullptr, images.get());
		Testing::liftAddressSpaceCap();
		registration.p_registrationMode = ASCRegistration::MoveMoving;
		registration.p_globalUnitScaling = false;
		registration.compute();
		const bool moved = registration.status() == Algorithm::Success && !images->matrixToWorld().isApprox(placement, 1e-6);
		return moved && registration.reset() == Algorithm::Success && images->matrixToWorld().isApprox(placement, 1e-12);
	};
	EXPECT_EXIT(_exit(run() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Given both image sets, but without the memory to copy the moving collection as it was given:
// the image-based refinement, which starts from that copy, is refused with that reason, not with
// image sets that were given.
TEST_F(ASCRegistrationImage, WithoutItsCopiesTheImageBasedRefinementIsRefusedForWhatIsMissing)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const auto run = [this] {
		StructureFixtures::setLargeImage(moving->anatomicalStructure(0));
		auto fixedImages = markedImage(known.matrix() * placement);
		auto images = markedImage(placement);
		Testing::capAddressSpace(std::uint64_t(16) << 20);
		ASCRegistration registration(*fixed, *moving, fixedImages.get(), images.get());
		Testing::liftAddressSpaceCap();
		const std::string reason = "Registration method PerAnatomyImageBasedRefine needs the moving collection and image set as "
								   "they were given, which could not be copied when the registration was made";
		Log::ScopedCapture capture;
		Properties sequence;
		sequence.setParam("methodSequence", "PerAnatomyImageBasedRefine");
		registration.configure(&sequence);
		registration.replaceRegistrationSequence(std::vector<std::string>{"PerAnatomyImageBasedRefine"}, false);
		registration.compute();
		const std::vector<std::string> errors = capture.texts(Log::Error);
		return registration.status() == Algorithm::Failed && errors.size() == 3 && errors[0] == reason &&
			   errors[1] == "Error: " + reason;
	};
	EXPECT_EXIT(_exit(run() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(ASCRegistrationImage, AResetThatCannotPutTheCollectionBackFailsAndSoDoesTheRun)
{
	// A mesh whose frame cannot be inverted cannot be written back from the undeformed copy.
	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	flat(2, 2) = 0.0;
	for (GenericASC* collection : {fixed.get(), moving.get()})
		collection->anatomicalStructure(0).meshes().set("flat", StructureFixtures::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
	moving->anatomicalStructure(0).meshes().at("flat").value()->setMatrixToWorld(flat);
	auto images = markedImage(placement);
	ASCRegistration registration(*fixed, *moving, nullptr, images.get());
	registration.p_registrationMode = ASCRegistration::MoveMoving;
	const std::string failed = "Failed to reset the registration: the moving collection cannot be put back as it was";
	{
		Log::ScopedCapture capture;
		EXPECT_EQ(registration.reset(), Algorithm::Failed);
		const std::vector<std::string> errors = capture.texts(Log::Error);
		ASSERT_FALSE(errors.empty());
		EXPECT_EQ(errors.back(), failed);
	}
	const Points before = allKeypoints(*moving);
	Log::ScopedCapture capture;
	registration.compute();
	EXPECT_EQ(registration.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error).back(), failed);
	EXPECT_FALSE(registration.storedResult());
	EXPECT_EQ(allKeypoints(*moving), before);
}

// A reset that cannot put an object of the collection back fails before it moves anything: the
// image set stays with the collection it lies on.
TEST_F(ASCRegistrationImage, AResetThatCannotPutTheCollectionBackLeavesTheImageSetWithIt)
{
	for (GenericASC* collection : {fixed.get(), moving.get()})
		collection->anatomicalStructure(0).meshes().set("flat", StructureFixtures::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
	auto images = markedImage(placement);
	ASCRegistration registration(*fixed, *moving, nullptr, images.get());
	registration.p_registrationMode = ASCRegistration::MoveMoving;
	registration.compute();
	ASSERT_EQ(registration.status(), Algorithm::Success);
	const Eigen::Matrix4d moved = images->matrixToWorld();
	ASSERT_FALSE(moved.isApprox(placement));

	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	flat(2, 2) = 0.0;
	registration.movingOnUndeformedImage()->anatomicalStructure(0).meshes().at("flat").value()->setMatrixToWorld(flat);
	const Points before = allKeypoints(*moving);
	Log::ScopedCapture capture;
	EXPECT_EQ(registration.reset(), Algorithm::Failed);
	EXPECT_EQ(images->matrixToWorld(), moved);
	EXPECT_EQ(allKeypoints(*moving), before);
}

TEST_F(ASCRegistrationImage, ImagesMapWithTheResultEitherWay)
{
	ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
	registration.p_globalUnitScaling = false;
	registration.compute();
	ASSERT_EQ(registration.status(), Algorithm::Success);
	const struct
	{
		bool forward;
		Eigen::Matrix4d from;
		const GenericASC* onto;
	} cases[] = {{true, placement, fixed.get()}, {false, known.matrix() * placement, moving.get()}};
	for (const auto& c : cases)
	{
		auto images = markedImage(c.from);
		ASSERT_EQ(c.forward ? registration.mapForward(*images) : registration.mapBackward(*images), Algorithm::Success);
		expectMapsOnto(ScaledIso3::identity(), markerPositions(*images), allKeypoints(*c.onto), 1.0,
					   c.forward ? "forward" : "backward");
	}
}

TEST_F(ASCRegistrationImage, AFailedRunLeavesTheImageSetAndTheCollectionAsTheyWere)
{
	// One keypoint off the similarity gives structure "a" a motion of its own, which its point
	// cloud carries into the image as a field.
	const Points cloud = {{-6, -8, 4}, {8, -6, 6}, {0, 6, 8}, {2, -2, 14}, {-4, 2, 10}};
	Points fixedCloud;
	for (const Eigen::Vector3d& p : cloud)
		fixedCloud.push_back(known * p);
	moving->anatomicalStructure(0).pointclouds().set("cloud", StructureFixtures::makePointCloud(cloud));
	fixed->anatomicalStructure(0).pointclouds().set("cloud", StructureFixtures::makePointCloud(fixedCloud));
	moving->anatomicalStructure(0).keypoints()["k1"].set(keypointsOf(moving->anatomicalStructure(0))[1] + Eigen::Vector3d(1.5, 0, 0));
	const Points before = allKeypoints(*moving);
	auto images = markedImage(placement);
	ASCRegistration registration(*fixed, *moving, nullptr, images.get());
	registration.p_registrationMode = ASCRegistration::MoveMoving;

	// A resolution set by code outside its range is refused before any work; the warp's own range
	// holds for it too (coarser, the field of a single point carries no deformation).
	for (const auto& [resolution, text] : {std::pair{0.0, "0"}, {1e5, "1e+05"}, {1e308, "1e+308"}})
	{
		registration.p_deformationFieldResolution = resolution;
		Log::ScopedCapture capture;
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Failed) << text;
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{std::string("Failed to register: settings outside their range: "
																				  "deformationFieldResolution = ") +
																	  text + " (greater than 0 and at most 100)"});
		EXPECT_EQ(images->matrixToWorld(), placement) << text;
		EXPECT_EQ(images->deformation(), nullptr) << text;
		EXPECT_EQ(allKeypoints(*moving), before) << text;
	}

	// Inside the range, a resolution may still be too fine for the moving image set: its field
	// could never be made, so the methods do not run for it either.
	{
		registration.p_deformationFieldResolution = 1e-6;
		TestProgress progress;
		registration.setProgress(&progress);
		Log::ScopedCapture capture;
		registration.compute();
		registration.setProgress(nullptr);
		EXPECT_EQ(registration.status(), Algorithm::Failed);
		EXPECT_EQ(progress.startedTasks(), std::vector<std::string>{});
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to register: deformationFieldResolution = 1e-06 is too fine: the displacement field "
													  "over the moving image set would hold at least 32000001x32000001x32000001 points, "
													  "more than the limit of 67108864"});
		EXPECT_EQ(images->matrixToWorld(), placement);
		EXPECT_EQ(images->deformation(), nullptr);
		EXPECT_EQ(allKeypoints(*moving), before);
	}

	registration.p_deformationFieldResolution = 3.0;
	registration.compute();
	ASSERT_EQ(registration.status(), Algorithm::Success);
	auto field = std::dynamic_pointer_cast<GlDenseDeformation>(images->deformation());
	ASSERT_NE(field, nullptr);
	EXPECT_EQ(field->displacementField().descriptor().spacing(), Eigen::Vector3d::Constant(3.0));
	const Eigen::Matrix4d moved = images->matrixToWorld();

	// A failure after a successful run keeps that run's placement and field.
	registration.p_deformationFieldResolution = 0.0;
	Log::ScopedCapture capture;
	registration.refine();
	EXPECT_EQ(registration.status(), Algorithm::Failed);
	EXPECT_EQ(images->matrixToWorld(), moved);
	EXPECT_EQ(images->deformation().get(), field.get());
}

TEST_F(ASCRegistrationImage, AnImageSetDeletedWhileTheRegistrationLivesIsNotReadAgain)
{
	for (const bool fixedGoes : {true, false})
	{
		auto fixedImages = markedImage(known.matrix() * placement);
		auto movingImages = markedImage(placement);
		ASCRegistration registration(*fixed, *moving, fixedImages.get(), movingImages.get());
		registration.p_registrationMode = ASCRegistration::MoveMoving;
		registration.compute();
		ASSERT_EQ(registration.status(), Algorithm::Success);
		(fixedGoes ? fixedImages : movingImages).reset();
		EXPECT_EQ(registration.fixedData().size(), fixedGoes ? 0u : 1u);
		EXPECT_EQ(registration.movingImage() == nullptr, !fixedGoes);

		Log::ScopedCapture capture;
		EXPECT_EQ(registration.reset(), Algorithm::Failed);
		// The refinement reads the fixed image set: the factory no longer makes it.
		EXPECT_EQ(registration.registrationMethodFactory().create("PerAnatomyImageBasedRefine") == nullptr, fixedGoes);
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Failed);
		EXPECT_EQ(capture.texts(Log::Error).back(), "Failed to register: an image set it was given was deleted") << fixedGoes;
	}
}

// The moving image set announces its placement as a reset puts it back; a receiver may delete the
// set, or a collection, whereupon the host closes the registration: the reset ends there.
TEST_F(ASCRegistrationImage, AResetEndsWhereAReceiverDeletesAnInput)
{
	enum Deleted
	{
		ImageSet,
		Fixed,
		Moving
	};
	for (const Deleted deleted : {ImageSet, Fixed, Moving})
	{
		SCOPED_TRACE(deleted);
		auto fixedSide = markedCollection(known.matrix() * placement);
		auto movingSide = markedCollection(placement);
		auto images = markedImage(placement);
		auto registration = std::make_unique<ASCRegistration>(*fixedSide, *movingSide, nullptr, images.get());
		registration->p_registrationMode = ASCRegistration::MoveMoving;
		registration->compute();
		ASSERT_EQ(registration->status(), Algorithm::Success);

		SignalReceiver host;
		for (GenericASC* input : {fixedSide.get(), movingSide.get()})
			input->Data::signalDeleted.connect(&host, [&](const Data*) { registration.reset(); });
		images->signalTransformationChanged.connect(&host, [&](const Data*) {
			switch (deleted)
			{
			case ImageSet: images.reset(); break;
			case Fixed: fixedSide.reset(); break;
			case Moving: movingSide.reset(); break;
			}
		});
		ASCRegistration* closing = registration.get();
		Log::ScopedCapture capture;
		EXPECT_EQ(closing->reset(), Algorithm::Failed);
		EXPECT_EQ(registration == nullptr, deleted != ImageSet);
		EXPECT_EQ(capture.texts(Log::Error),
				  std::vector<std::string>{std::string("Failed to reset the registration: ") +
										   (deleted == ImageSet ? "an image set it was given was deleted" : "the registration was closed meanwhile")});
	}
}
// A MoveMoving run moves the image set before the collection; a receiver of that move may delete
// a collection, whereupon the host closes the registration in the middle of the warp, which reads
// the registration's own copy of the moving collection.
TEST_F(ASCRegistrationImage, ARunEndsWhereAReceiverOfTheImageWarpClosesTheRegistration)
{
	for (const bool fixedGoes : {true, false})
	{
		SCOPED_TRACE(fixedGoes);
		auto fixedSide = markedCollection(known.matrix() * placement);
		auto movingSide = markedCollection(placement);
		auto images = markedImage(placement);
		auto registration = std::make_unique<ASCRegistration>(*fixedSide, *movingSide, nullptr, images.get());
		registration->p_registrationMode = ASCRegistration::MoveMoving;

		SignalReceiver host;
		for (GenericASC* input : {fixedSide.get(), movingSide.get()})
			input->Data::signalDeleted.connect(&host, [&](const Data*) { registration.reset(); });
		images->signalTransformationChanged.connect(&host, [&](const Data*) {
			if (!images->matrixToWorld().isApprox(placement))
				(fixedGoes ? fixedSide : movingSide).reset();
		});
		ASCRegistration* closing = registration.get();
		Log::ScopedCapture capture;
		closing->compute();
		EXPECT_FALSE(registration);
		EXPECT_TRUE(images->matrixToWorld().isApprox(placement, 1e-12));
		const std::vector<std::string> errors = capture.texts(Log::Error);
		ASSERT_FALSE(errors.empty());
		EXPECT_EQ(errors.back(), "Failed to register: the registration was closed meanwhile");
	}
}
// A MoveMoving run warps the image set, then moves the collection; a receiver of either move may
// delete the fixed image set while the host keeps the registration open. The run fails, and leaves
// both as they were: neither a warped image beside an unmoved collection nor a moved pair.
TEST_F(ASCRegistrationImage, ARunFailedByADeletionAfterTheWarpPutsTheImageSetAndTheCollectionBack)
{
	for (const bool duringCollectionMove : {false, true})
	{
		SCOPED_TRACE(duringCollectionMove);
		auto fixedImages = markedImage(known.matrix() * placement);
		auto movingSide = markedCollection(placement);
		auto images = markedImage(placement);
		ASCRegistration registration(*fixed, *movingSide, fixedImages.get(), images.get());
		registration.p_registrationMode = ASCRegistration::MoveMoving;
		const Points before = allKeypoints(*movingSide);

		SignalReceiver host;
		if (duringCollectionMove)
			movingSide->signalAnatomicalStructuresChanged.connect(&host, [&] {
				if (allKeypoints(*movingSide) != before)
					fixedImages.reset();
			});
		else
			images->signalTransformationChanged.connect(&host, [&](const Data*) {
				if (!images->matrixToWorld().isApprox(placement))
					fixedImages.reset();
			});
		Log::ScopedCapture capture;
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Failed);
		EXPECT_FALSE(fixedImages);
		EXPECT_EQ(capture.texts(Log::Error).front(), "Failed to register: an image set it was given was deleted");
		EXPECT_TRUE(images->matrixToWorld().isApprox(placement, 1e-12));
		EXPECT_EQ(images->deformation(), nullptr);
		EXPECT_EQ(allKeypoints(*movingSide), before);
		EXPECT_FALSE(registration.storedResult());
	}
}
// The user took structure "b" and keypoint "k3" of "a" out after the registration was made: the
// move brings both back from the undeformed copy, and a run that fails after it takes them out
// again. A receiver of "b"'s removal may delete the collection: the undo ends there.
TEST_F(ASCRegistrationImage, ARunFailedAfterTheMoveTakesBackWhatTheMoveCreated)
{
	for (const bool removalDeletes : {false, true})
	{
		SCOPED_TRACE(removalDeletes);
		auto movingSide = markedCollection(placement);
		auto fixedImages = markedImage(known.matrix() * placement);
		auto images = markedImage(placement);
		ASCRegistration registration(*fixed, *movingSide, fixedImages.get(), images.get());
		registration.p_registrationMode = ASCRegistration::MoveMoving;
		registration.p_createMissingAnatomicalStructures = true;
		movingSide->takeAnatomicalStructure(movingSide->anatomicalStructureByIdentifier("b"));
		movingSide->anatomicalStructure(0).keypoints().take("k3");
		const Points before = allKeypoints(*movingSide);

		SignalReceiver host;
		movingSide->signalAnatomicalStructuresChanged.connect(&host, [&] {
			if (allKeypoints(*movingSide) != before)
				fixedImages.reset();
		});
		if (removalDeletes)
			movingSide->signalAnatomicalStructureRemoved.connect(&host, [&](AnatomicalStructure*) { movingSide.reset(); });
		Log::ScopedCapture capture;
		registration.refine();
		EXPECT_EQ(registration.status(), Algorithm::Failed);
		EXPECT_FALSE(fixedImages);
		EXPECT_TRUE(images->matrixToWorld().isApprox(placement, 1e-12));
		if (removalDeletes)
		{
			EXPECT_FALSE(movingSide);
			continue;
		}
		ASSERT_EQ(movingSide->numAnatomicalStructures(), 1);
		EXPECT_EQ(movingSide->anatomicalStructure(0).keypoints().keys(), (std::set<std::string>{"k0", "k1", "k2"}));
		EXPECT_EQ(allKeypoints(*movingSide), before);
	}
}
// A receiver of the collection's move deletes the fixed collection, and the host closes the
// registration: the run ends there, and what it moved goes back without it.
TEST_F(ASCRegistrationImage, ARunClosedDuringTheCollectionMovePutsTheImageSetAndTheCollectionBack)
{
	auto fixedSide = markedCollection(known.matrix() * placement);
	auto movingSide = markedCollection(placement);
	auto images = markedImage(placement);
	auto registration = std::make_unique<ASCRegistration>(*fixedSide, *movingSide, nullptr, images.get());
	registration->p_registrationMode = ASCRegistration::MoveMoving;
	const Points before = allKeypoints(*movingSide);

	SignalReceiver host;
	fixedSide->Data::signalDeleted.connect(&host, [&](const Data*) { registration.reset(); });
	movingSide->signalAnatomicalStructuresChanged.connect(&host, [&] {
		if (allKeypoints(*movingSide) != before)
			fixedSide.reset();
	});
	ASCRegistration* closing = registration.get();
	Log::ScopedCapture capture;
	closing->compute();
	EXPECT_FALSE(registration);
	EXPECT_EQ(capture.texts(Log::Error).back(), "Failed to register: the registration was closed meanwhile");
	EXPECT_TRUE(images->matrixToWorld().isApprox(placement, 1e-12));
	EXPECT_EQ(images->deformation(), nullptr);
	EXPECT_EQ(allKeypoints(*movingSide), before);
}
// Mapping an image set moves it first; a receiver of that move may delete an image set the
// registration was given, whereupon the host closes the registration with its result.
TEST_F(ASCRegistrationImage, AMapEndsThroughItsOwnResultWhereAReceiverClosesTheRegistration)
{
	for (const bool forward : {true, false})
	{
		SCOPED_TRACE(forward);
		auto fixedImages = markedImage(known.matrix() * placement);
		auto registration = std::make_unique<ASCRegistration>(*fixed, *moving, fixedImages.get(), nullptr);
		registration->p_globalUnitScaling = false;
		registration->compute();
		ASSERT_EQ(registration->status(), Algorithm::Success);

		SignalReceiver host;
		fixedImages->signalDeleted.connect(&host, [&](const Data*) { registration.reset(); });
		const Eigen::Matrix4d from = forward ? placement : Eigen::Matrix4d(known.matrix() * placement);
		auto images = markedImage(from);
		images->signalTransformationChanged.connect(&host, [&](const Data*) { fixedImages.reset(); });
		ASCRegistration* closing = registration.get();
		EXPECT_EQ(forward ? closing->mapForward(*images) : closing->mapBackward(*images), Algorithm::Success);
		EXPECT_FALSE(registration);
		expectMapsOnto(ScaledIso3::identity(), markerPositions(*images), allKeypoints(forward ? *fixed : *moving), 1.0);
	}
}
}
}
