#include "tests/support/HostAtStep.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestProgress.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/seg/LabelToMeshAlgorithm.h"
#include "host/seg/MarchingCubesTable.h"
#include "tests/host/seg/SegFixtures.h"
#include "tests/support/LabelNoise.h"
#include "tests/support/MemoryCap.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <unistd.h>

#include <cmath>

using namespace Kestrion;
using namespace Kestrion::SegFixtures;

namespace
{
std::vector<std::unique_ptr<Mesh>> labelMeshes(const SharedImageSet& labels, std::vector<unsigned char> listed = {})
{
	LabelToMeshAlgorithm algorithm(&labels, nullptr);
	algorithm.multiLabel.setValue(true);
	algorithm.labels.setValue(listed);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	return algorithm.takeOutput().extractAllOf<Mesh>();
}

std::unique_ptr<Mesh> isoMesh(const SharedImageSet& image, double iso, int smoothing = 0)
{
	LabelToMeshAlgorithm algorithm(&image, nullptr);
	algorithm.isoValue.setValue(iso);
	algorithm.smoothing.setValue(smoothing);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	return algorithm.takeOutput().extractFirst<Mesh>();
}

/// The label of every voxel painted back from meshes named "Label" + value.
std::vector<unsigned char> paintBack(const std::vector<std::unique_ptr<Mesh>>& meshes, const SharedImageSet& grid)
{
	std::vector<std::pair<const Mesh*, unsigned char>> painted;
	for (const auto& mesh : meshes)
		painted.emplace_back(mesh.get(), static_cast<unsigned char>(std::stoi(mesh->name().substr(5))));
	return paint(painted, grid);
}

double sphereVolume(double r)
{
	return 4.0 / 3.0 * M_PI * r * r * r;
}

struct RoundTrip
{
	const char* name;
	Eigen::Vector3i dims;
	std::function<double(int, int, int)> label;
};
}

TEST(MarchingCubesTable, EveryMixedCellHasTrianglesOnItsCrossedEdgesOnly)
{
	const auto& edges = MarchingCubes::cellEdges();
	for (unsigned config = 0; config < 256; ++config)
	{
		const auto& surface = MarchingCubes::cellSurface(config);
		EXPECT_EQ(surface.count == 0, config == 0 || config == 255) << config;
		for (int t = 0; t < surface.count; ++t)
			for (const std::uint8_t e : surface.triangles[static_cast<std::size_t>(t)])
			{
				const int from = edges[e].corner, to = from | (1 << edges[e].axis);
				EXPECT_NE((config >> from) & 1u, (config >> to) & 1u) << config;
			}
	}
}

TEST(LabelToMesh, LabelMapsComeBackVoxelForVoxelFromClosedOutwardMeshes)
{
	const auto noisy = Testing::noisyLabels({9, 10, 8}, 3, 7);
	const auto ball = [](int x, int y, int z, double r) { return std::hypot(x - 7.5, y - 7.0, z - 6.5) <= r; };
	const std::vector<RoundTrip> cases = {
		{"sphere", {16, 15, 14}, [&](int x, int y, int z) { return ball(x, y, z, 5.3) ? 1 : 0; }},
		{"nested shells", {16, 15, 14}, [&](int x, int y, int z) { return ball(x, y, z, 2.5) ? 1 : ball(x, y, z, 5.5) ? 2 : 0; }},
		{"cube", {10, 10, 10}, [](int x, int y, int z) { return x >= 2 && x < 7 && y >= 3 && y < 8 && z >= 1 && z < 6 ? 5 : 0; }},
		{"touching blocks and an edge-only neighbour", {12, 8, 6},
			[](int x, int y, int z) { return z < 1 || z > 4 || y < 1 ? 0 : x < 4 ? (y < 4 ? 1 : 0) : x < 8 ? (y < 4 ? 2 : 0) : (y >= 4 ? 3 : 0); }},
		{"one voxel, inside and in a corner", {5, 6, 7}, [](int x, int y, int z) { return x == 2 && y == 3 && z == 3 ? 9 : x + y + z == 0 ? 4 : 0; }},
		{"labels on the border", {6, 5, 4}, [](int x, int, int z) { return x == 0 ? 1 : z == 3 ? 2 : 3; }},
		{"noise of touching labels", {9, 10, 8}, noisy},
		{"120 touching labels", {20, 24, 3}, [](int x, int y, int) { return 1 + x / 2 + 10 * (y / 2); }},
	};
	for (const RoundTrip& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto labels = volume(c.dims, c.label);
		const auto meshes = labelMeshes(*labels);
		for (const auto& mesh : meshes)
		{
			EXPECT_TRUE(mesh->isWatertight(true)) << mesh->name();
			EXPECT_GT(signedVolume(*mesh), 0) << mesh->name();
		}
		EXPECT_EQ(paintBack(meshes, *labels), valuesOf(*labels));
	}
}

TEST(LabelToMesh, PlacementsThatRotateScaleOrMirrorKeepMeshesOutwardAndExact)
{
	const auto noisy = Testing::noisyLabels({7, 6, 5}, 2, 3);
	Eigen::Matrix4d rotated = Eigen::Matrix4d::Identity();
	rotated.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.6, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
	rotated.topRightCorner<3, 1>() << 40, -12, 7;
	Eigen::Matrix4d mirrored = rotated;
	mirrored.col(0) *= -1;
	for (const Eigen::Matrix4d& placement : {rotated, mirrored})
	{
		const auto labels = volume({7, 6, 5}, noisy, placement,
			Eigen::Vector3d(0.7, 1.3, 2.1));
		const auto meshes = labelMeshes(*labels);
		ASSERT_EQ(meshes.size(), 2u);
		for (const auto& mesh : meshes)
			EXPECT_GT(signedVolume(*mesh), 0) << mesh->name();
		EXPECT_EQ(paintBack(meshes, *labels), valuesOf(*labels));
	}
}

TEST(LabelToMesh, ListedLabelsInAscendingOrderNamedByTheLabelComponent)
{
	auto labels = volume({6, 4, 4}, [](int x, int, int) { return x < 2 ? 7 : x < 4 ? 3 : 0; });
	EXPECT_EQ(labelMeshes(*labels).size(), 2u);
	auto* names = labels->components().add(std::make_unique<LabelDataComponent>());
	names->setLabelConfig(7, {"Liver", Eigen::Vector4d::Ones()});
	names->setLabelConfig(3, {"", Eigen::Vector4d::Ones()});
	const auto meshes = labelMeshes(*labels, {7, 3, 7, 12});
	// 12 has no voxels and gives no mesh; a label without a name is named by its value.
	ASSERT_EQ(meshes.size(), 2u);
	EXPECT_EQ(meshes[0]->name(), "Label3");
	EXPECT_EQ(meshes[1]->name(), "Liver");
	EXPECT_EQ(labelMeshes(*labels, {0}).size(), 1u) << "background is a label like any other when listed";
}

TEST(LabelToMesh, TheMaskTurnsVoxelsIntoBackground)
{
	const auto labels = volume({8, 4, 4}, [](int, int, int) { return 1; });
	const auto mask = volume({8, 4, 4}, [](int x, int, int) { return x < 3 ? 1 : 0; });
	LabelToMeshAlgorithm algorithm(labels.get(), mask.get());
	algorithm.multiLabel.setValue(true);
	algorithm.compute();
	const auto meshes = algorithm.takeOutput().extractAllOf<Mesh>();
	ASSERT_EQ(meshes.size(), 1u);
	EXPECT_EQ(paintBack(meshes, *labels), valuesOf(*mask));
}

TEST(LabelToMesh, AMaskCutsAnIsoSurfaceHalfwayBetweenVoxelsWhateverTheValuesThere)
{
	// Values rising or falling along x, all above the iso value inside a border below it; the
	// mask keeps x ≤ 4. Where the mask cuts, no iso value lies between the voxels.
	const Eigen::Vector3i dims(10, 6, 6);
	const auto border = [dims](int x, int y, int z) { return x == 0 || y == 0 || z == 0 || x == dims.x() - 1 || y == dims.y() - 1 || z == dims.z() - 1; };
	const auto mask = volume(dims, [](int x, int, int) { return x <= 4 ? 1 : 0; });
	const auto expected = volume(dims, [&](int x, int y, int z) { return !border(x, y, z) && x <= 4 ? 1 : 0; });
	for (const double slope : {1.0, -1.0})
	{
		SCOPED_TRACE(slope > 0 ? "rising" : "falling");
		const auto image = volume<float>(dims, [&](int x, int y, int z) { return border(x, y, z) ? 0.0 : 20.0 + slope * x; });
		LabelToMeshAlgorithm algorithm(image.get(), mask.get());
		algorithm.isoValue.setValue(5.0);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), Algorithm::Success);
		const auto mesh = algorithm.takeOutput().extractFirst<Mesh>();
		ASSERT_NE(mesh, nullptr);
		EXPECT_TRUE(mesh->isWatertight(true));
		EXPECT_EQ(paint({{mesh.get(), 1}}, *image), valuesOf(*expected));
		// The cut lies at x = 4.5 voxels, 0.5 voxels from the grid's centre.
		double highest = -1e9;
		for (const Eigen::Vector3d& v : mesh->vertices())
			highest = std::max(highest, v.x());
		EXPECT_NEAR(highest, 0.0, 1e-9);
	}
}

TEST(LabelToMesh, IsoSurfacesOfASphereEncloseItsVolumeFromEitherSide)
{
	const double r = 20;
	const Eigen::Vector3i dims(47, 47, 47);
	const auto distance = [r](int x, int y, int z) { return std::hypot(x - 23.2, y - 22.9, z - 23.1) - r; };
	// A mask with a border of zeros, and a signed distance volume: inside above, inside below.
	const auto mask = volume(dims, [&](int x, int y, int z) { return distance(x, y, z) <= 0 ? 1 : 0; });
	const auto field = volume<float>(dims, distance);
	for (const auto& [image, iso] : {std::pair{mask.get(), 0.5}, std::pair{field.get(), 0.0}})
	{
		const auto mesh = isoMesh(*image, iso);
		ASSERT_NE(mesh, nullptr);
		EXPECT_TRUE(mesh->isWatertight(true));
		EXPECT_NEAR(signedVolume(*mesh), sphereVolume(r), 0.02 * sphereVolume(r));
	}
	// Interpolated vertices lie on the sphere, whose centre is at (0.2, −0.1, 0.1) mm from the
	// grid's centre.
	const auto mesh = isoMesh(*field, 0.0);
	for (const Eigen::Vector3d& v : mesh->vertices())
		ASSERT_NEAR((v - Eigen::Vector3d(0.2, -0.1, 0.1)).norm(), r, 0.05);
}

TEST(LabelToMesh, VoxelsThatAreNotNumbersDoNotChooseTheInside)
{
	// A signed distance volume whose border is unknown (NaN) but on two faces: the known border
	// lies outside the sphere, above the iso value, so the sphere below it is the inside.
	const double r = 8;
	const Eigen::Vector3i dims(21, 21, 21);
	const auto field = volume<float>(dims, [r](int x, int y, int z) {
		if (y == 0 || y == 20 || z == 0 || z == 20)
			return std::nan("");
		return std::hypot(x - 10.1, y - 9.9, z - 10.2) - r;
	});
	const auto mesh = isoMesh(*field, 0.0);
	ASSERT_NE(mesh, nullptr);
	EXPECT_TRUE(mesh->isWatertight(true));
	EXPECT_NEAR(signedVolume(*mesh), sphereVolume(r), 0.03 * sphereVolume(r));
}

TEST(LabelToMesh, SmoothingKeepsTheVolumeAndStaysNearTheSurface)
{
	const double r = 12;
	const auto mask = volume({31, 31, 31}, [r](int x, int y, int z) { return std::hypot(x - 15.3, y - 14.8, z - 15.1) <= r ? 1 : 0; });
	const auto raw = isoMesh(*mask, 0.5);
	const auto smooth = isoMesh(*mask, 0.5, 10);
	ASSERT_NE(smooth, nullptr);
	ASSERT_EQ(smooth->numberOfVertices(), raw->numberOfVertices());
	EXPECT_NEAR(signedVolume(*smooth), signedVolume(*raw), 0.02 * signedVolume(*raw));
	double moved = 0;
	for (Mesh::Index i = 0; i < raw->numberOfVertices(); ++i)
		moved = std::max(moved, (smooth->vertex(i) - raw->vertex(i)).norm());
	EXPECT_GT(moved, 0.05);
	EXPECT_LT(moved, 1.0);
}

TEST(LabelToMesh, AnIsoSurfaceReachingTheBorderStaysOpenThere)
{
	const auto ramp = volume<float>({6, 6, 6}, [](int x, int, int) { return x; });
	const auto mesh = isoMesh(*ramp, 2.5);
	ASSERT_NE(mesh, nullptr);
	EXPECT_FALSE(mesh->isClosed());
	for (const Eigen::Vector3d& v : mesh->vertices())
		EXPECT_NEAR(v.x(), 0.0, 1e-9) << "the plane x = 2.5 voxels, centred";
	const auto flat = volume<float>({6, 6, 6}, [](int, int, int) { return 1.0; });
	LabelToMeshAlgorithm none(flat.get(), nullptr);
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::Success);
	EXPECT_TRUE(none.takeOutput().empty());
}

TEST(LabelToMesh, TheResultDoesNotDependOnTheThreadCount)
{
	const auto labels = volume({30, 20, 25}, Testing::noisyLabels({30, 20, 25}, 4, 11));
	const int threads = omp_get_max_threads();
	omp_set_num_threads(1);
	const auto one = labelMeshes(*labels);
	omp_set_num_threads(4);
	const auto four = labelMeshes(*labels);
	omp_set_num_threads(threads);
	ASSERT_EQ(one.size(), four.size());
	for (std::size_t i = 0; i < one.size(); ++i)
	{
		EXPECT_EQ(one[i]->vertices(), four[i]->vertices());
		EXPECT_EQ(one[i]->faces(), four[i]->faces());
	}
}

TEST(LabelToMesh, RefusesWhatItCannotMeshAndStopsOnCancel)
{
	const auto labels = volume({4, 4, 4}, [](int x, int, int) { return x > 1; });
	const auto wide = volume<unsigned short>({4, 4, 4}, [](int x, int, int) { return x > 1; });
	const auto otherMask = volume({4, 4, 5}, [](int, int, int) { return 1; });
	SharedImageSet empty;
	ImageDescriptor twoChannels(PixelType::Float, 4, 4, 4, 2);
	SharedImageSet pairs;
	pairs.add(std::make_shared<SharedImage>(twoChannels));
	struct Case
	{
		const char* reason;
		const SharedImageSet* images;
		const SharedImageSet* mask;
		bool multiLabel;
		double iso;
		int smoothing;
	};
	const Case cases[] = {
		{"Failed to extract surfaces: no image", &empty, nullptr, false, 0.5, 0},
		{"Failed to extract surfaces: the image has 2 channels; surfaces come from one", &pairs, nullptr, false, 0.5, 0},
		{"Failed to extract surfaces: a label map must be unsigned 8-bit, not pixel type 5123", wide.get(), nullptr, true, 0.5, 0},
		{"Failed to extract surfaces: the mask must be one unsigned 8-bit channel of the image's dimensions", labels.get(), otherMask.get(), true, 0.5, 0},
		{"Failed to extract surfaces: the iso value is not finite", labels.get(), nullptr, false, std::nan(""), 0},
		{"Failed to extract surfaces: the smoothing iterations are negative", labels.get(), nullptr, false, 0.5, -1},
	};
	for (const Case& c : cases)
	{
		Log::ScopedCapture capture;
		LabelToMeshAlgorithm algorithm(c.images, c.mask);
		algorithm.multiLabel.setValue(c.multiLabel);
		algorithm.isoValue.setValue(c.iso);
		algorithm.smoothing.setValue(c.smoothing);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed) << c.reason;
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{c.reason});
		EXPECT_TRUE(algorithm.takeOutput().empty());
	}
	// At the start, and at the extraction's last report (step 100), after its last slab.
	for (const int step : {0, 100})
	{
		Log::ScopedCapture capture;
		TestProgress progress(step, "Extracting surfaces");
		LabelToMeshAlgorithm cancelled(labels.get(), nullptr);
		cancelled.setProgress(&progress);
		cancelled.compute();
		EXPECT_TRUE(progress.canceled()) << step;
		EXPECT_EQ(cancelled.status(), Algorithm::Failed) << step;
		EXPECT_TRUE(cancelled.canceled()) << step;
		// A cancel is the user's choice, not a failure: no error line.
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{}) << step;
		EXPECT_TRUE(cancelled.takeOutput().empty());
		EXPECT_EQ(progress.openTasks(), 0);
	}
}

TEST(LabelToMesh, AMeshThatCannotBeMadeLeavesNoOutput)
{
	// Voxels so wide that the outer faces of the last one lie beyond the largest double: label 1
	// in the middle gives a mesh, label 2 at the edge only infinite and then NaN corners.
	const auto labels = volume({5, 1, 1}, [](int x, int, int) { return x == 2 ? 1 : x == 4 ? 2 : 0; }, Eigen::Matrix4d::Identity(),
		Eigen::Vector3d(5e307, 1.0, 1.0));
	Log::ScopedCapture capture;
	LabelToMeshAlgorithm algorithm(labels.get(), nullptr);
	algorithm.multiLabel.setValue(true);
	algorithm.smoothing.setValue(1);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error).back(), "Failed to extract surfaces: the surface of Label2 is not a valid mesh");
	EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST(LabelToMesh, ACancelDuringTheSmoothingFailsTheRun)
{
	// The user presses Cancel once the surfaces are extracted, while they are being smoothed.
	class CancelAfterExtraction : public TestProgress
	{
	protected:
		void taskEnded(const Task& task) override
		{
			TestProgress::taskEnded(task);
			if (task.description() == "Extracting surfaces")
				cancel();
		}
	};
	const auto mask = volume({12, 12, 12}, [](int x, int y, int z) { return std::hypot(x - 5.5, y - 5.5, z - 5.5) <= 4 ? 1 : 0; });
	Log::ScopedCapture capture;
	CancelAfterExtraction progress;
	LabelToMeshAlgorithm algorithm(mask.get(), nullptr);
	algorithm.smoothing.setValue(50);
	algorithm.setProgress(&progress);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_TRUE(algorithm.canceled());
	EXPECT_TRUE(algorithm.takeOutput().empty());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
	EXPECT_EQ(progress.openTasks(), 0);
}

TEST(LabelToMesh, AnImageOrMaskDeletedWhileTheSurfacesAreExtractedFailsTheRun)
{
	// A host that handles events while the surfaces are extracted deletes the image or the mask.
	for (const bool deleteMask : {false, true})
	{
		SCOPED_TRACE(deleteMask ? "mask deleted" : "image deleted");
		std::unique_ptr<SharedImageSet> image = volume<float>({12, 12, 12}, [](int x, int y, int z) { return 4.0 - std::hypot(x - 5.5, y - 5.5, z - 5.5); });
		std::unique_ptr<SharedImageSet> mask = volume({12, 12, 12}, [](int, int, int) { return 1; });
		HostAtStep host("Extracting surfaces", 100, [&] { (deleteMask ? mask : image).reset(); });
		Log::ScopedCapture capture;
		LabelToMeshAlgorithm algorithm(image.get(), mask.get());
		algorithm.isoValue.setValue(0.0);
		algorithm.smoothing.setValue(2);
		algorithm.setProgress(&host);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_TRUE(algorithm.takeOutput().empty());
		EXPECT_EQ(capture.texts(Log::Error),
			std::vector<std::string>{deleteMask ? "Failed to extract surfaces: the mask was deleted" : "Failed to extract surfaces: the image was deleted"});
		// Deleted before a run, it is missing, not read.
		Log::ScopedCapture again;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_EQ(again.texts(Log::Error).size(), 1u);
	}
}

namespace
{
/// Extracts the surfaces of `input` (label 1 of a label map, or else an iso-surface) with `cap`
/// bytes of address space: exits 0 when the run fails cleanly for want of memory, with no output.
[[noreturn]] void exitZeroWhenOutOfMemory(SharedImageSet& input, bool labelMap, std::uint64_t cap)
{
	Testing::capAddressSpace(cap);
	Log::ScopedCapture capture;
	LabelToMeshAlgorithm algorithm(&input, nullptr);
	if (labelMap)
	{
		algorithm.multiLabel.setValue(true);
		algorithm.labels.setValue({1});
	}
	algorithm.compute();
	const std::vector<std::string> errors{"Failed to extract surfaces: out of memory"};
	_exit(algorithm.status() == Algorithm::Failed && capture.texts(Log::Error) == errors && algorithm.takeOutput().empty() ? 0 : 1);
}

/// A label map whose volume padded by one voxel all round holds 2^32 + 5 voxels, meshed with
/// little memory left: exits 0 when the run fails cleanly for want of memory.
[[noreturn]] void meshAVolumeWhosePaddingPassesTwoToThe32()
{
	const int slices = 477218587; // 3 · 3 · (slices + 2) = 2^32 + 5
	auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, Eigen::Vector3i(1, 1, slices), 1));
	auto* memory = dynamic_cast<TypedImage<unsigned char>*>(image->mem());
	if (!memory)
		_exit(2);
	(*memory)[slices / 2] = 1;
	SharedImageSet labels;
	labels.add(image);
	exitZeroWhenOutOfMemory(labels, true, std::uint64_t(1) << 30);
}

/// An iso-surface of a float volume whose codes need 64 MB, with 32 MB left: exits 0 when the
/// run fails cleanly for want of memory.
[[noreturn]] void meshAnIsoSurfaceWithLittleMemoryLeft()
{
	const int slices = 1 << 25;
	auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(1, 1, slices), 1));
	if (!image->mem())
		_exit(2);
	SharedImageSet values;
	values.add(image);
	exitZeroWhenOutOfMemory(values, false, std::uint64_t(32) << 20);
}
}

TEST(LabelToMeshDeathTest, CodeVolumesTooLargeToHoldAreRefusedNotOverrun)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(meshAVolumeWhosePaddingPassesTwoToThe32(), ::testing::ExitedWithCode(0), "");
	EXPECT_EXIT(meshAnIsoSurfaceWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}

namespace
{
/// A checkerboard label map, every cell of which holds triangles, meshed with little memory
/// left: exits 0 when the run fails cleanly for want of memory.
[[noreturn]] void meshACheckerboardWithLittleMemoryLeft()
{
	const std::unique_ptr<SharedImageSet> labels = volume({160, 160, 160}, [](int x, int y, int z) { return (x + y + z) % 2; });
	// The threads' stacks are taken before the cap, so that the cap meets the triangles.
	const auto small = volume({10, 10, 10}, [](int x, int, int) { return x > 4; });
	labelMeshes(*small);
	exitZeroWhenOutOfMemory(*labels, true, std::uint64_t(128) << 20);
}
}

TEST(LabelToMeshDeathTest, SurfacesTooLargeForTheMemoryLeftFailInsteadOfEndingTheProgram)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(meshACheckerboardWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}

namespace
{
/// 40³ separate voxels of label 1, each a closed surface of 8 triangles: their extraction fits in
/// 64 MB, their smoothing's edge lists (about 100 bytes a triangle) do not. Exits 0 when the run
/// fails cleanly for want of memory.
[[noreturn]] void smoothSurfacesWithLittleMemoryLeft()
{
	const std::unique_ptr<SharedImageSet> labels =
		volume({80, 80, 80}, [](int x, int y, int z) { return x % 2 == 0 && y % 2 == 0 && z % 2 == 0; });
	// One thread: the others' heaps would make the memory taken vary from run to run.
	omp_set_num_threads(1);
	Testing::capAddressSpace(std::uint64_t(64) << 20);
	Log::ScopedCapture capture;
	LabelToMeshAlgorithm algorithm(labels.get(), nullptr);
	algorithm.multiLabel.setValue(true);
	algorithm.smoothing.setValue(1);
	algorithm.compute();
	const std::vector<std::string> errors{"Failed to extract surfaces: out of memory"};
	_exit(algorithm.status() == Algorithm::Failed && capture.texts(Log::Error) == errors && algorithm.takeOutput().empty() ? 0 : 1);
}
}

TEST(LabelToMeshDeathTest, SmoothingTooLargeForTheMemoryLeftFailsInsteadOfThrowing)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(smoothSurfacesWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}
