/*
 * Exercises the AnatomyPluginUtils helpers on small synthetic volumes and solids whose right
 * answer can be worked out by hand. `image` fills a volume from a formula and `values` copies its
 * voxels out, so a test can compare results exactly and show that an input kept its contents.
 * Meshes are judged by enclosed volume and by vertex-to-surface distance. Input that a helper
 * refuses shows up as a null result, an empty list or false, and the cancel case needs the name of
 * a task that an earlier run has reported.
 */
#include "anatomy/processing/ImageHelpers.h"
#include "anatomy/processing/LabelToMesh.h"
#include "anatomy/processing/SmoothMeshes.h"
#include "tests/support/LogCapture.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/mesh/MeshSignedDistance.h"
#include "tests/support/SolidShapes.h"
#include "tests/support/TestProgress.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using namespace Kestrion;

namespace
{
// Channel c of a voxel holds the formula's value plus c, which makes channels distinguishable: a
// value of 10 in a two-channel image is stored as 10 and 11. The sum is cast to T, so a formula
// has to stay within T's range.
template <typename T>
std::shared_ptr<SharedImage> image(const Eigen::Vector3i& dims, const std::function<double(int, int, int)>& value, int channels = 1)
{
	ImageDescriptor d(Utils::pixelTypeId<T>(), dims, channels);
	d.setSpacing(Eigen::Vector3d(1, 1, 1), true);
	auto out = std::make_shared<SharedImage>(d);
	// A reference cast throws when the allocated memory is not of type T, so a wrong pixel type
	// stops the test instead of writing through the wrong layout.
	auto& memory = dynamic_cast<TypedImage<T>&>(*out->mem());
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
				for (int c = 0; c < channels; ++c)
					memory.at(x, y, z, c) = static_cast<T>(value(x, y, z) + c);
	return out;
}

// Returns a copy in memory order, x running fastest, so it stays valid as a "before" picture while
// the image is being worked on. T must match the pixel type, or the cast throws.
template <typename T>
std::vector<T> values(const SharedImage& image)
{
	const auto& memory = dynamic_cast<const TypedImage<T>&>(*image.mem());
	return {memory.pointer(), memory.pointer() + memory.size()};
}

// Adds up the signed tetrahedra between the origin and each face. On a closed mesh the parts
// outside the solid cancel, so the origin may lie anywhere, and faces wound inwards give a
// negative total. On an open mesh the number means nothing, so check watertightness first.
double signedVolume(const Mesh& mesh)
{
	double volume = 0;
	for (const Mesh::Face& f : mesh.faces())
		volume += mesh.vertex(f[0]).dot(mesh.vertex(f[1]).cross(mesh.vertex(f[2]))) / 6.0;
	return volume;
}

/// The largest distance from a vertex of `a` to the surface of `b`.
double farthestVertex(const Mesh& a, const Mesh& b)
{
	// The measure is one-sided: a part of `b` far from the vertices of `a` goes unnoticed, which
	// is why callers ask in both directions. A mesh `a` without vertices gives 0.
	const MeshSignedDistance surface(b, false);
	double farthest = 0;
	for (const Eigen::Vector3d& v : a.vertices())
		farthest = std::max(farthest, std::sqrt(surface.tree().closest(v).squaredDistance));
	return farthest;
}
}

TEST(LabelToMeshHelper, ASphereOfRadiusTwentyVoxelsKeepsItsVolumeAndTheCallersSetStays)
{
	const double r = 20;
	// The sphere touches the border: the padded copy closes it there.
	SharedImageSet set;
	// Indices run from 0 to 40 around a centre of 20, so voxel (0, 20, 20) is exactly 20 away and
	// still belongs to the label.
	set.add(image<unsigned char>({41, 41, 41}, [r](int x, int y, int z) { return std::hypot(x - 20.0, y - 20.0, z - 20.0) <= r ? 1 : 0; }));
	const std::vector<unsigned char> before = values<unsigned char>(*set.get(0));
	const auto mesh = AnatomyPluginUtils::labelToMesh(set, 0.5);
	ASSERT_NE(mesh, nullptr);
	EXPECT_TRUE(mesh->isWatertight(true));
	// About 33510 cubic millimetres at 1 mm spacing; the 2 % tolerance of some 670 leaves room for
	// the voxel steps.
	const double expected = 4.0 / 3.0 * M_PI * r * r * r;
	EXPECT_NEAR(signedVolume(*mesh), expected, 0.02 * expected);
	// Padding the caller's image in place would show here as a larger grid, even if the label
	// values survived.
	EXPECT_EQ(set.get(0)->descriptor().dimensions(), Eigen::Vector3i(41, 41, 41));
	EXPECT_EQ(values<unsigned char>(*set.get(0)), before);

	SharedImageSet empty;
	EXPECT_EQ(AnatomyPluginUtils::labelToMesh(empty, 0.5), nullptr);
	// An image without any labelled voxel has no surface at 0.5, which is answered like a set
	// without images.
	SharedImageSet blank;
	blank.add(image<unsigned char>({3, 3, 3}, [](int, int, int) { return 0; }));
	EXPECT_EQ(AnatomyPluginUtils::labelToMesh(blank, 0.5), nullptr);
}

TEST(LabelToMeshHelper, ReportsItsSurfacesAndACancelGivesNoneWithTheSetUnchanged)
{
	SharedImageSet set;
	set.add(image<unsigned char>({21, 21, 21}, [](int x, int y, int z) { return std::hypot(x - 10.0, y - 10.0, z - 10.0) <= 8 ? 1 : 0; }));
	const std::vector<unsigned char> before = values<unsigned char>(*set.get(0));
	// The uncancelled run comes first because it proves that the task name used for cancelling
	// below is really reported.
	TestProgress reported;
	EXPECT_NE(AnatomyPluginUtils::labelToMesh(set, 0.5, &reported), nullptr);
	const std::vector<std::string> tasks = reported.startedTasks();
	EXPECT_NE(std::find(tasks.begin(), tasks.end(), "Extracting surfaces"), tasks.end()) << ::testing::PrintToString(tasks);
	EXPECT_EQ(reported.openTasks(), 0);

	TestProgress canceling(0, "Extracting surfaces");
	Log::ScopedCapture capture;
	EXPECT_EQ(AnatomyPluginUtils::labelToMesh(set, 0.5, &canceling), nullptr);
	// Without this check, a null result with some other cause would pass for a cancel.
	EXPECT_TRUE(canceling.canceled());
	// Tasks must be closed on the cancelled path too, or a progress display would be left with one
	// open.
	EXPECT_EQ(canceling.openTasks(), 0);
	EXPECT_EQ(set.get(0)->descriptor().dimensions(), Eigen::Vector3i(21, 21, 21));
	EXPECT_EQ(values<unsigned char>(*set.get(0)), before);
}

TEST(SmoothMeshHelper, ReMeshesWithinOneVoxelOfTheInputAndLeavesItAlone)
{
	const auto torus = SolidShapes::torus(12, 5, 64, 32);
	const std::vector<Eigen::Vector3d> before = torus->vertices();
	for (const int smoothing : {0, 5})
	{
		SCOPED_TRACE(smoothing);
		const auto smooth = AnatomyPluginUtils::smoothMesh(*torus, smoothing, 1.0);
		ASSERT_NE(smooth, nullptr);
		// Even with 0 iterations the result is a mesh of its own, not the input handed back.
		EXPECT_NE(smooth.get(), torus.get());
		EXPECT_EQ(smooth->name(), "torus");
		EXPECT_TRUE(smooth->isWatertight(true));
		// This direction finds stray vertices of the result; the next one finds parts of the torus
		// that the result has lost. The bound of 1.0 is the voxel size passed in.
		EXPECT_LT(farthestVertex(*smooth, *torus), 1.0);
		EXPECT_LT(farthestVertex(*torus, *smooth), 1.0);
	}
	EXPECT_EQ(torus->vertices(), before);
	Log::ScopedCapture capture;
	EXPECT_EQ(AnatomyPluginUtils::smoothMesh(*torus, 0, 0.0), nullptr);
	// NaN needs its own case because it fails every ordered comparison, so a test for "size <= 0"
	// alone would let it through.
	EXPECT_EQ(AnatomyPluginUtils::smoothMesh(*torus, 0, std::nan("")), nullptr);
	Mesh none;
	EXPECT_EQ(AnatomyPluginUtils::smoothMesh(none, 0, 1.0), nullptr);
	// A metre-wide box at 1 mm would take some 10^9 voxels: refused before any is sampled.
	const auto wide = SolidShapes::box(Eigen::Vector3d::Constant(-500), Eigen::Vector3d::Constant(500));
	EXPECT_EQ(AnatomyPluginUtils::smoothMesh(*wide, 0, 1.0), nullptr);
}

TEST(SmoothMeshHelper, IterationsPastWhatSmoothMeshesTakesAreRefusedBeforeAnyWork)
{
	// The mesh smoothing algorithm takes at most `maxSmoothing` iterations; the helper it runs on
	// would otherwise smooth for hours, until a cancel.
	const auto torus = SolidShapes::torus(12, 5, 64, 32);
	// One below the range, one above it, and the largest int, where a check that does arithmetic
	// on the count could overflow.
	for (const int smoothing : {-1, AnatomicalStructureProcessing::SmoothMeshes::maxSmoothing + 1, std::numeric_limits<int>::max()})
	{
		SCOPED_TRACE(smoothing);
		TestProgress progress(0, "Smoothing surfaces");
		Log::ScopedCapture capture;
		EXPECT_EQ(AnatomyPluginUtils::smoothMesh(*torus, smoothing, 1.0, &progress), nullptr);
		// Not even a task start may be reported, which shows that the count is checked before the
		// work begins.
		EXPECT_TRUE(progress.events().empty());
		// The upper limit is spelled out in this text, so a change of `maxSmoothing` has to be
		// followed here.
		EXPECT_EQ(capture.texts(Log::Error),
			std::vector<std::string>{"Failed to smooth mesh: " + std::to_string(smoothing) + " smoothing iterations, it takes 0 to 1000"});
	}
	// The limit itself is accepted: the range is inclusive.
	EXPECT_NE(AnatomyPluginUtils::smoothMesh(*torus, AnatomicalStructureProcessing::SmoothMeshes::maxSmoothing, 1.0), nullptr);
}

TEST(ResampleToHelper, ALinearRampIsExactInsideTheSourceGridAndTheImageIsLeftAlone)
{
	// Linear interpolation reproduces a linear function exactly, so the expected value is known at
	// any point between the voxels, not just on them.
	const auto ramp = image<float>({6, 5, 4}, [](int x, int y, int z) { return 2.0 * x - y + 0.5 * z; });
	Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
	placement.topRightCorner<3, 1>() << 1, 2, 3;
	ramp->setMatrixToWorld(placement);
	SharedImageSet owner;
	owner.add(ramp);
	// The layout asks for bytes while the ramp is float; the result must follow the image's pixel
	// type and take only the geometry from the grid.
	ImageDescriptor layout(PixelType::UnsignedByte, 5, 4, 3);
	layout.setSpacing(Eigen::Vector3d(0.5, 0.5, 0.5), true);
	// Moves the grid by fractions of a source voxel, so samples fall between voxels. They have to
	// stay inside the source, since the ramp's formula says nothing about values beyond its
	// border.
	Eigen::Matrix4d shifted = placement;
	shifted.topRightCorner<3, 1>() += Eigen::Vector3d(0.3, -0.2, 0.1);
	const ImageDescriptorWorld grid(layout, shifted);

	const auto resampled = AnatomyPluginUtils::resampleTo(*ramp, grid);
	ASSERT_NE(resampled, nullptr);
	EXPECT_EQ(resampled->descriptor().pixelType(), PixelType::Float);
	const auto& out = dynamic_cast<const TypedImage<float>&>(*resampled->mem());
	for (int z = 0; z < 3; ++z)
		for (int y = 0; y < 4; ++y)
			for (int x = 0; x < 5; ++x)
			{
				const Eigen::Vector3d world = (grid.pixelToWorldMatrix() * Eigen::Vector4d(x, y, z, 1)).head<3>();
				// Goes from target voxel through world space to source voxel coordinates, where
				// the formula applies: p = (2, 1, 1) should give 4 - 1 + 0.5 = 3.5.
				const Eigen::Vector3d p = (ramp->descriptorWorld().worldToPixelMatrix() * world.homogeneous()).head<3>();
				EXPECT_NEAR(out.at(x, y, z), 2.0 * p.x() - p.y() + 0.5 * p.z(), 1e-5);
			}
	EXPECT_EQ(owner.size(), 1);
	EXPECT_EQ(owner.get(0), ramp.get());
	// One reference is held here and one by `owner`; a third would mean that the helper or its
	// result kept hold of the source.
	EXPECT_EQ(ramp.use_count(), 2);

	const auto set = AnatomyPluginUtils::resampleTo(owner, grid);
	ASSERT_NE(set, nullptr);
	EXPECT_EQ(values<float>(*set->get(0)), values<float>(*resampled));
	SharedImageSet empty;
	EXPECT_EQ(AnatomyPluginUtils::resampleTo(empty, grid), nullptr);
}

TEST(ResampleToHelper, OneFunctionWhateverTheConstnessOfTheSet)
{
	// An 8-bit set keeps its pixel type on a float grid, read through a const or a mutable set.
	auto bytes = image<unsigned char>({4, 4, 4}, [](int x, int y, int z) { return 10 * x + 3 * y + z; });
	SharedImageSet owner;
	owner.add(bytes);
	ImageDescriptor layout(PixelType::Float, 3, 3, 3);
	layout.setSpacing(Eigen::Vector3d::Constant(0.7), true);
	const ImageDescriptorWorld grid(layout, Eigen::Matrix4d::Identity());
	// The same object seen as const, so constness is all that differs between the two calls.
	const SharedImageSet& readOnly = owner;
	const auto fromMutable = AnatomyPluginUtils::resampleTo(owner, grid);
	const auto fromConst = AnatomyPluginUtils::resampleTo(readOnly, grid);
	ASSERT_TRUE(fromMutable && fromConst);
	for (const SharedImageSet* set : {fromMutable.get(), fromConst.get()})
		EXPECT_EQ(set->get(0)->descriptor().pixelType(), PixelType::UnsignedByte);
	EXPECT_EQ(values<unsigned char>(*fromConst->get(0)), values<unsigned char>(*fromMutable->get(0)));
	const SharedImage& single = *bytes;
	EXPECT_EQ(values<unsigned char>(*AnatomyPluginUtils::resampleTo(single, grid)), values<unsigned char>(*fromConst->get(0)));
}

TEST(SplitChannelsHelper, OneSetPerChannelOrNone)
{
	SharedImageSet set;
	set.add(image<short>({2, 2, 1}, [](int x, int, int) { return 10 * x; }, 2));
	const auto channels = AnatomyPluginUtils::splitChannels(set);
	ASSERT_EQ(channels.size(), 2u);
	// Channel 1 is channel 0 plus one: x = 0 gives 1 and x = 1 gives 11, repeated for both rows.
	EXPECT_EQ(values<short>(*channels[1]->get(0)), (std::vector<short>{1, 11, 1, 11}));
	SharedImageSet empty;
	EXPECT_TRUE(AnatomyPluginUtils::splitChannels(empty).empty());
}

TEST(LargestConnectedComponentHelper, KeepsTheLargerRegionsValuesAndZeroesTheRest)
{
	// Two bright regions: 3 voxels of 5..7 and 2 voxels of 9, in a dim background of 1.
	const auto bright = [](int x, int y, int z) { return y == 1 && z == 0 ? (x < 3 ? 5.0 + x : x > 3 ? 9.0 : 1.0) : 1.0; };
	const auto picture = image<float>({6, 3, 1}, bright);
	// The threshold of 2 lies between the background and both regions. Size decides, not
	// brightness: three voxels of 5 to 7 win over two voxels of 9.
	ASSERT_TRUE(AnatomyPluginUtils::setZeroOutsideOfLargestConnectedComponent(*picture, 2.0));
	// Voxel (x, 1, 0) of a grid 6 wide is at index 6 + x, so the kept region fills 6 to 8. The
	// background of 1 is zeroed as well.
	std::vector<float> expected(18, 0.0f);
	expected[6] = 5;
	expected[7] = 6;
	expected[8] = 7;
	EXPECT_EQ(values<float>(*picture), expected);

	// Two channels would be read against a one-channel mask: refused, unchanged, one error.
	const auto pairs = image<float>({6, 3, 1}, bright, 2);
	const std::vector<float> before = values<float>(*pairs);
	for (const double threshold : {2.0, std::nan("")})
	{
		Log::ScopedCapture capture;
		// Only NaN differs from itself, so 2.0 goes with the two-channel image and NaN with the
		// one-channel image, giving each round a single reason to be refused.
		const auto target = threshold == threshold ? pairs : picture;
		const std::vector<float> kept = values<float>(*target);
		EXPECT_FALSE(AnatomyPluginUtils::setZeroOutsideOfLargestConnectedComponent(*target, threshold));
		std::vector<std::string> errors;
		for (const Log::Record& r : capture.records())
			if (r.level == Log::Error && r.category.empty())
				errors.push_back(r.text);
		EXPECT_EQ(errors, std::vector<std::string>{"Failed to compute connected components"});
		EXPECT_EQ(values<float>(*target), kept);
	}
	EXPECT_EQ(values<float>(*pairs), before);
}
