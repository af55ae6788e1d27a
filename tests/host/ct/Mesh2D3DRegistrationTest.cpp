#include "host/ct/DigitallyReconstructedRadiograph.h"
#include "host/ct/Mesh2D3DRegistrationAlgorithm.h"
#include "host/ct/gui/Mesh2D3DRegistrationController.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtApplication.h"
#include "tests/support/SolidShapes.h"
#include "tests/support/TestProgress.h"
#include "tests/support/XRayViews.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <tuple>

using namespace Kestrion;

namespace
{
// An L of two boxes: no rotation or mirror maps it onto itself.
std::unique_ptr<Mesh> lShape()
{
	auto a = SolidShapes::box({-20, -10, -8}, {20, 0, 8});
	auto b = SolidShapes::box({-20, 0, -8}, {-6, 18, 8});
	return SolidShapes::joined(*a, *b);
}

// The L at its true pose, its two radiographs, and a second L to register to them.
std::tuple<std::unique_ptr<Mesh>, std::unique_ptr<SharedImageSet>, std::unique_ptr<Mesh>> lShapeAndItsViews()
{
	auto truth = lShape();
	auto views = XRayViews::radiographs(*truth);
	return {std::move(truth), std::move(views), lShape()};
}

void move(Mesh& mesh, const Eigen::Affine3d& t)
{
	mesh.setMatrixToWorld(t.matrix());
}
}

TEST(DigitallyReconstructedRadiograph, IntegratesTheDensityAlongEachRay)
{
	// A unit-density cube 30 mm across on the central ray: its line integral there is its depth.
	auto cube = SolidShapes::box({-15, -15, -15}, {15, 15, 15});
	CT::SyntheticCTFromMeshAlgorithm ct(cube.get());
	ct.p_spacing = 1.0;
	ASSERT_TRUE(ct.update());
	const auto drr = CT::digitallyReconstructedRadiograph(ct.volume(), XRayViews::projection(0), XRayViews::size, XRayViews::size, 1);
	ASSERT_EQ(drr.size(), size_t(XRayViews::size * XRayViews::size));
	const int c = XRayViews::size / 2;
	EXPECT_NEAR(drr[size_t(c * XRayViews::size + c)], 30.0, 0.5);
	EXPECT_EQ(drr[0], 0.0f); // the corner ray misses the cube (magnified 2×: 60 mm of 128 mm)
	// Every second pixel of the same rays.
	const auto coarse = CT::digitallyReconstructedRadiograph(ct.volume(), XRayViews::projection(0), XRayViews::size, XRayViews::size, 2);
	ASSERT_EQ(coarse.size(), size_t(32 * 32));
	EXPECT_EQ(coarse[size_t(16 * 32 + 16)], drr[size_t(c * XRayViews::size + c)]);
	EXPECT_TRUE(CT::digitallyReconstructedRadiograph({}, XRayViews::projection(0), 8, 8, 1).empty());
	// Strides as wide as the image: one ray per started stride, counted without overflow.
	EXPECT_EQ(CT::digitallyReconstructedRadiograph(ct.volume(), XRayViews::projection(0), std::numeric_limits<int>::max(), 1, 1 << 30).size(), 2u);
	// A projection without a source (singular left part) has no rays.
	EXPECT_TRUE(CT::digitallyReconstructedRadiograph(ct.volume(), XRayProjection::Matrix34::Zero(), 8, 8, 1).empty());
	XRayProjection::Matrix34 flat = XRayViews::projection(0);
	flat.col(2) = flat.col(0) + flat.col(1);
	EXPECT_TRUE(CT::digitallyReconstructedRadiograph(ct.volume(), flat, 8, 8, 1).empty());
	// A projection counts up to a positive factor: the same rays at any size of its numbers.
	for (const double factor : {1e-8, 1e-300, 1e100})
	{
		const auto scaled = CT::digitallyReconstructedRadiograph(ct.volume(), XRayViews::projection(0) * factor, XRayViews::size, XRayViews::size, 1);
		ASSERT_EQ(scaled.size(), drr.size()) << factor;
		for (std::size_t i = 0; i < drr.size(); ++i)
			ASSERT_NEAR(scaled[i], drr[i], 1e-4) << factor << ", pixel " << i;
	}
}

TEST(DigitallyReconstructedRadiograph, AFarSourceStillEndsEachRay)
{
	// Unit voxels in a row along z; the source lies so far away that half a voxel no longer
	// changes the ray parameter where the ray enters them.
	CT::DensityVolume volume;
	volume.dimensions = Eigen::Vector3i(1, 1, 64);
	volume.values.assign(64, 1.0f);
	XRayProjection::Matrix34 p = XRayProjection::Matrix34::Zero();
	p.leftCols<3>().setIdentity();
	for (const double distance : {1e3, 1e17})
	{
		p(2, 3) = distance;
		const auto drr = CT::digitallyReconstructedRadiograph(volume, p, 1, 1, 1);
		ASSERT_EQ(drr.size(), 1u) << distance;
		EXPECT_TRUE(std::isfinite(drr[0])) << distance;
		// The density of 64 unit voxels, its last half voxels at either end included.
		if (distance < 1e6)
		{
			EXPECT_NEAR(drr[0], 64.0, 1e-6);
		}
	}
}

TEST(Mesh2D3DRegistration, SimilarityIsBestAtTheTruePoseAtEveryLevel)
{
	auto [truth, xray, mesh] = lShapeAndItsViews();
	CT::Mesh2D3DRegistrationAlgorithm reg(*xray, *mesh);
	ASSERT_EQ(reg.xray2D3D().numLevels(), 3);
	ASSERT_NE(reg.action("compute"), nullptr);

	const std::vector<std::pair<const char*, Eigen::Affine3d>> offsets{
		{"shift x", Eigen::Affine3d(Eigen::Translation3d(4, 0, 0))},
		{"shift z", Eigen::Affine3d(Eigen::Translation3d(0, 0, 4))},
		{"turn", Eigen::Affine3d(Eigen::AngleAxisd(0.15, Eigen::Vector3d::UnitX()))},
		{"grow", Eigen::Affine3d(Eigen::Scaling(1.1))},
	};
	for (int level = 0; level < 3; ++level)
	{
		SCOPED_TRACE(level);
		reg.xray2D3D().p_currentLevel = level;
		move(*mesh, Eigen::Affine3d::Identity());
		reg.compute();
		ASSERT_EQ(reg.status(), Algorithm::Success);
		const double atTruth = reg.xray2D3D().lastValue();
		EXPECT_NEAR(atTruth, 0.0, 1e-6);
		for (const auto& [name, t] : offsets)
		{
			SCOPED_TRACE(name);
			move(*mesh, t);
			reg.compute();
			EXPECT_GT(reg.xray2D3D().lastValue(), atTruth + 1e-3);
		}
	}
}

TEST(Mesh2D3DRegistration, ImagesWithoutProjectionsOrMeshesWithoutVolumeGiveAnError)
{
	auto mesh = lShape();
	SharedImageSet plain;
	plain.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 8, 8)));
	CT::Mesh2D3DRegistrationAlgorithm reg(plain, *mesh);
	Log::ScopedCapture log;
	reg.compute();
	EXPECT_EQ(reg.status(), Algorithm::Failed);
	EXPECT_TRUE(std::isnan(reg.xray2D3D().lastValue()));
	EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"No X-ray image with a projection and readable pixels"});
}

TEST(Mesh2D3DRegistration, AComparisonThatCannotBeMadeSaysWhy)
{
	auto [truth, xray, mesh] = lShapeAndItsViews();
	CT::Mesh2D3DRegistrationAlgorithm reg(*xray, *mesh);
	{
		// An X-ray pixel that is not a number leaves no correlation.
		auto* pixels = dynamic_cast<TypedImage<float>*>(xray->get(0)->mem());
		ASSERT_NE(pixels, nullptr);
		pixels->pointer()[XRayViews::size * XRayViews::size / 2 + XRayViews::size / 2] = std::nanf("");
		xray->get(0)->setDirtyMem();
		Log::ScopedCapture log;
		reg.compute();
		EXPECT_EQ(reg.status(), Algorithm::Failed);
		EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"The 2D/3D similarity is not a number: the X-ray images or the "
																  "radiographs hold values that are not finite"});
	}
	{
		// A frame of one value correlates with no radiograph: every pose scored alike, and a fit on
		// it met its tolerance at the start.
		auto [truth2, flat, mesh2] = lShapeAndItsViews();
		auto* pixels = dynamic_cast<TypedImage<float>*>(flat->get(1)->mem());
		ASSERT_NE(pixels, nullptr);
		std::fill_n(pixels->pointer(), XRayViews::size * XRayViews::size, 7.0f);
		flat->get(1)->setDirtyMem();
		CT::Mesh2D3DRegistrationAlgorithm onFlat(*flat, *mesh2);
		Log::ScopedCapture log;
		onFlat.compute();
		EXPECT_EQ(onFlat.status(), Algorithm::Failed);
		EXPECT_TRUE(std::isnan(onFlat.xray2D3D().lastValue()));
		EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"The 2D/3D similarity is undefined: X-ray image 1 has one value at "
																  "every pixel compared"});
	}
	{
		// A projection without a source gives no radiograph: its frame was left out, and the
		// similarity of the other one passed for that of both.
		auto [truth3, sourceless, mesh3] = lShapeAndItsViews();
		auto* projections = sourceless->components().get<XRayProjection>();
		ASSERT_NE(projections, nullptr);
		XRayProjection::Matrix34 flat = XRayViews::projection(1);
		flat.col(2) = flat.col(0) + flat.col(1);
		ASSERT_TRUE(projections->setMatrices({XRayViews::projection(0), flat}));
		CT::Mesh2D3DRegistrationAlgorithm onSourceless(*sourceless, *mesh3);
		Log::ScopedCapture log;
		onSourceless.compute();
		EXPECT_EQ(onSourceless.status(), Algorithm::Failed);
		EXPECT_TRUE(std::isnan(onSourceless.xray2D3D().lastValue()));
		EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"The 2D/3D similarity is undefined: the projection of X-ray image 1 "
																  "has no source"});
	}
	{
		// A frame with a projection whose pixels are on the GPU alone: it was left out, and the
		// similarity of the other one passed for that of both.
		auto [truth4, views, mesh4] = lShapeAndItsViews();
		SharedImageSet unread;
		unread.add(views->getShared(0));
		unread.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::HalfFloat, XRayViews::size, XRayViews::size)));
		*unread.components().getOrCreate<XRayProjection>() = *views->components().get<XRayProjection>();
		CT::Mesh2D3DRegistrationAlgorithm onUnread(unread, *mesh4);
		Log::ScopedCapture log;
		onUnread.compute();
		EXPECT_EQ(onUnread.status(), Algorithm::Failed);
		EXPECT_TRUE(std::isnan(onUnread.xray2D3D().lastValue()));
		EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"The 2D/3D similarity is undefined: X-ray image 1 has no pixels in "
																  "memory"});
	}
	{
		reg.syntheticCT().setMesh(nullptr);
		Log::ScopedCapture log;
		reg.compute();
		EXPECT_EQ(reg.status(), Algorithm::Failed);
		EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"No mesh to make a synthetic CT from"});
	}
}

TEST(Mesh2D3DRegistration, EveryPixelTypeOfAnXRayFrameIsCompared)
{
	// The second view stored as integers of every kind, scaled and shifted: the correlation does not
	// see that, so the similarity is that of the float views.
	auto [truth, views, mesh] = lShapeAndItsViews();
	move(*mesh, Eigen::Affine3d(Eigen::Translation3d(4, 0, 0)));
	CT::Mesh2D3DRegistrationAlgorithm plain(*views, *mesh);
	plain.compute();
	ASSERT_EQ(plain.status(), Algorithm::Success);
	const auto* source = dynamic_cast<const TypedImage<float>*>(views->get(1)->mem());
	ASSERT_NE(source, nullptr);
	const auto stored = [&](auto zero, double scale, double shift) {
		using T = decltype(zero);
		auto image = std::make_shared<SharedImage>(ImageDescriptor(Utils::pixelTypeId<T>(), XRayViews::size, XRayViews::size));
		auto* mem = dynamic_cast<TypedImage<T>*>(image->mem());
		for (int i = 0; i < XRayViews::size * XRayViews::size; ++i)
			mem->pointer()[i] = static_cast<T>(std::lround(source->pointer()[i] * scale + shift));
		image->setDirtyMem();
		return image;
	};
	const std::pair<const char*, std::shared_ptr<SharedImage>> frames[] = {
		{"byte", stored(static_cast<char>(0), 1.0, -100.0)},
		{"int", stored(0, 1000.0, -50000.0)},
		{"unsigned int", stored(0u, 1000.0, 0.0)},
	};
	for (const auto& [name, frame] : frames)
	{
		SharedImageSet mixed;
		mixed.add(views->getShared(0));
		mixed.add(frame);
		*mixed.components().getOrCreate<XRayProjection>() = *views->components().get<XRayProjection>();
		CT::Mesh2D3DRegistrationAlgorithm reg(mixed, *mesh);
		reg.compute();
		ASSERT_EQ(reg.status(), Algorithm::Success) << name;
		EXPECT_NEAR(reg.xray2D3D().lastValue(), plain.xray2D3D().lastValue(), 1e-3) << name;
	}
}

TEST(Mesh2D3DRegistration, ImagesDeletedBeforeTheComparisonFailItAndItsPanel)
{
	TestSupport::ensureApplication();
	auto [truth, xray, mesh] = lShapeAndItsViews();
	CT::Mesh2D3DRegistrationAlgorithm reg(*xray, *mesh);
	reg.action("compute")->shown = true;
	CT::Mesh2D3DRegistrationController controller(&reg);
	reg.compute();
	ASSERT_EQ(reg.status(), Algorithm::Success);

	// A panel kept open after the images went: its button and level box reach nothing of them.
	xray.reset();
	Log::ScopedCapture log;
	QTest::mouseClick(controller.computeButton(), Qt::LeftButton);
	EXPECT_EQ(reg.status(), Algorithm::Failed);
	EXPECT_TRUE(std::isnan(reg.xray2D3D().lastValue()));
	EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"The X-ray images to compare with were deleted"});
	controller.levelBox()->setValue(1);
	EXPECT_EQ(controller.similarityLabel()->text(), "Similarity: none");
}

TEST(Mesh2D3DRegistration, ThePanelsComputeShowsTheSimilarityItComputed)
{
	// Opened before any synthetic CT exists, the panel has no similarity to show; its Compute
	// makes one, and a later Compute that fails (the mesh is gone) leaves none to show.
	TestSupport::ensureApplication();
	auto [truth, xray, mesh] = lShapeAndItsViews();
	CT::Mesh2D3DRegistrationAlgorithm reg(*xray, *mesh);
	reg.action("compute")->shown = true;
	CT::Mesh2D3DRegistrationController controller(&reg);
	EXPECT_EQ(controller.similarityLabel()->text(), "Similarity: none");
	QTest::mouseClick(controller.computeButton(), Qt::LeftButton);
	ASSERT_EQ(reg.status(), Algorithm::Success);
	EXPECT_EQ(controller.similarityLabel()->text(), QStringLiteral("Similarity: %1").arg(reg.xray2D3D().lastValue(), 0, 'f', 4));

	mesh.reset();
	Log::ScopedCapture log;
	QTest::mouseClick(controller.computeButton(), Qt::LeftButton);
	EXPECT_EQ(reg.status(), Algorithm::Failed);
	EXPECT_EQ(controller.similarityLabel()->text(), "Similarity: none");
}

TEST(Mesh2D3DRegistration, AMeshDeletedOrReplacedIsNoLongerRead)
{
	auto [truth, xray, mesh] = lShapeAndItsViews();
	CT::Mesh2D3DRegistrationAlgorithm reg(*xray, *mesh);
	reg.compute();
	ASSERT_EQ(reg.status(), Algorithm::Success);

	// The mesh's owner deletes it while the comparison is kept.
	mesh.reset();
	EXPECT_EQ(reg.syntheticCT().mesh(), nullptr);
	Log::ScopedCapture log;
	reg.compute();
	EXPECT_EQ(reg.status(), Algorithm::Failed);
	EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"No mesh to make a synthetic CT from"});

	// A replaced mesh is let go: its deletion leaves the one in use.
	auto first = lShape(), second = lShape();
	reg.syntheticCT().setMesh(first.get());
	reg.syntheticCT().setMesh(second.get());
	first.reset();
	EXPECT_EQ(reg.syntheticCT().mesh(), second.get());
	reg.compute();
	EXPECT_EQ(reg.status(), Algorithm::Success);
}

TEST(Mesh2D3DRegistration, FramesAddedWhileOptimisingAreSampledToo)
{
	auto [truth, xray, mesh] = lShapeAndItsViews();
	CT::Mesh2D3DRegistrationAlgorithm reg(*xray, *mesh);
	reg.compute();
	ASSERT_EQ(reg.status(), Algorithm::Success);
	CT::Gl2D3DRegistration& level = reg.xray2D3D().nestedRegAlg(0);
	level.p_optimizing = 1;
	level.evaluate();

	// A third view, the first one again, joins the images meanwhile: it is compared, not read
	// from beyond the pixels kept.
	move(*mesh, Eigen::Affine3d(Eigen::Translation3d(3, 0, 0)));
	reg.syntheticCT().update();
	xray->add(xray->get(0)->clone());
	xray->components().getOrCreate<XRayProjection>()->setMatrices({XRayViews::projection(0), XRayViews::projection(1), XRayViews::projection(0)});
	const double optimising = level.evaluate();
	level.p_optimizing = 0;
	EXPECT_DOUBLE_EQ(optimising, level.evaluate());
}

#include "tests/support/MemoryCap.h"

#include <unistd.h>

namespace
{
/// A synthetic CT of 404³ voxels (260 MB) made with 128 MB to spare: exits 0 when it fails
/// cleanly for want of memory, with no volume.
[[noreturn]] void makeASyntheticCTWithLittleMemoryLeft()
{
	const auto box = SolidShapes::box({-100, -100, -100}, {100, 100, 100});
	CT::SyntheticCTFromMeshAlgorithm ct(box.get());
	ct.p_spacing = 0.5;
	Testing::capAddressSpace(std::uint64_t(128) << 20);
	Log::ScopedCapture capture;
	ct.compute();
	_exit(ct.status() == Algorithm::Failed && ct.volume().empty() &&
				capture.texts(Log::Error) == std::vector<std::string>{"Cannot make a synthetic CT: out of memory"}
			? 0
			: 1);
}
}

TEST(SyntheticCTDeathTest, AVolumeTooLargeForTheMemoryLeftFailsInsteadOfThrowing)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(makeASyntheticCTWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}

TEST(SyntheticCT, ACancelFailsWithoutAnErrorAndSaysItWasCancelled)
{
	const auto box = SolidShapes::box({-10, -10, -10}, {10, 10, 10});
	const std::vector<Eigen::Vector3d> vertices = box->vertices();
	CT::SyntheticCTFromMeshAlgorithm ct(box.get());
	TestProgress progress(0, "Synthetic CT");
	ct.setProgress(&progress);
	Log::ScopedCapture capture;
	ct.compute();
	EXPECT_EQ(ct.status(), Algorithm::Failed);
	EXPECT_TRUE(ct.canceled());
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Cannot make a synthetic CT: cancelled"});
	EXPECT_TRUE(capture.texts(Log::Error).empty());
	EXPECT_TRUE(ct.volume().empty());
	EXPECT_EQ(box->vertices(), vertices);

	// The next run without a cancel goes through and clears the flag.
	ct.setProgress(nullptr);
	ct.compute();
	EXPECT_EQ(ct.status(), Algorithm::Success);
	EXPECT_FALSE(ct.canceled());
	EXPECT_FALSE(ct.volume().empty());
}

TEST(Mesh2D3DRegistration, ACancelReachesItsSyntheticCT)
{
	// Making the synthetic CT is the long part of a comparison: the comparison's progress is where
	// the user cancels it.
	auto [truth, xray, mesh] = lShapeAndItsViews();
	CT::Mesh2D3DRegistrationAlgorithm reg(*xray, *mesh);
	TestProgress progress(0, "Synthetic CT");
	reg.setProgress(&progress);
	Log::ScopedCapture capture;
	reg.compute();
	EXPECT_EQ(reg.status(), Algorithm::Failed);
	EXPECT_TRUE(reg.syntheticCT().canceled());
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Cannot make a synthetic CT: cancelled"});
	EXPECT_TRUE(capture.texts(Log::Error).empty());
	EXPECT_EQ(progress.startedTasks(), std::vector<std::string>{"Synthetic CT"});
}
