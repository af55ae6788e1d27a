/*
 * Tests the displacement field from its grid to its values: how the domain is sized and placed,
 * when an existing field is reused, and how CPU and GPU fills write the motion of warp samples
 * into it. mapForward is the reference: a texel must hold mapForward(x) − x at its own world
 * position. The fill tests that need GL share a fixture that sets the preferred path, which is
 * static state and has to be reset after each test. Refused input is checked through its result
 * and through the exact log texts.
 */
#include "anatomy/deformation/DisplacementField.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestProgress.h"
#include "host/gl/Context.h"
#include "host/gl/ProgramCache.h"
#include "host/lib/display/GlDenseDeformation.h"
#include "host/lib/image/MemImage.h"
#include "tests/anatomy/deformation/WarpFixtures.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Kestrion
{
namespace
{
using namespace WarpFixtures;

/// One group with matrix m and a sample at the origin: every point moves by m.
Samples affineSamples(const Eigen::Matrix4d& m)
{
	// The w of a position is the index of the sample's group, here 0, the only one. Matrix m must
	// be invertible; it is inverted in double precision and then narrowed, which loses less than
	// inverting the float matrix.
	Samples s;
	s.matrices.push_back(m.cast<float>());
	s.inverseMatrices.push_back(m.inverse().cast<float>());
	s.positions.emplace_back(0.0f, 0.0f, 0.0f, 0.0f);
	s.displacements.emplace_back(0.0f, 0.0f, 0.0f, 1.0f);
	return s;
}

/// A 10 × 20 × 5 image of 10 mm on every side, turned and moved.
SharedImage placedImage()
{
	ImageDescriptor d(PixelType::UnsignedShort, 10, 20, 5);
	d.setSpacing(Eigen::Vector3d(1.0, 0.5, 2.0), true);
	SharedImage image(d);
	image.setMatrixToWorld(StructureFixtures::similarity(0.4, {1, 2, 0}, {30, -10, 5}));
	return image;
}

/// The samples of the spine deformation as a warp without inversion prepares them.
Samples backwardSpineSamples()
{
	const auto spine = makeSpine();
	const ASCDeformation deformation = makeSpineDeformation(*spine);
	// The order counts: the samples are inverted first, and the collection's linear part is then
	// multiplied on as it stands. Multiplied on earlier, it would be inverted along with the rest.
	Samples s = *ApplyASCDeformation().buildDeformationData(*spine, deformation, nullptr);
	ApplyASCDeformation::invertDeformationData(s);
	ApplyASCDeformation::leftMultiply(deformation.linearPart(), s);
	return s;
}

/// A field around the spine, 3 mm apart.
std::shared_ptr<GlDenseDeformation> spineField(const Samples& s)
{
	ImageDescriptor d(PixelType::Float, 24, 26, 28);
	d.setSpacing(Eigen::Vector3d(2.0, 2.0, 2.0), true);
	SharedImage image(d);
	image.setMatrixToWorld(StructureFixtures::similarity(0.1, {0, 0, 1}, {0, 0, -10}));
	std::optional<ImageDescriptorWorld> grid = DisplacementField::computeDeformationDomain(image, 3.0, s);
	// EXPECT, as this function returns a value.
	EXPECT_TRUE(grid);
	// Three float channels, one for each component of the displacement. They are set before the
	// field is made, since the field takes its layout from the grid.
	grid->setChannels(3);
	grid->setPixelType(PixelType::Float);
	return DisplacementField::getOrCreateDenseDeformation(nullptr, *grid);
}

/// Largest distance, over every texel, between the field and mapForward(x) − x at the texel's
/// world position (its centre in texture coordinates, as the GPU sees it).
double largestDeviation(const GlDenseDeformation& field, const Samples& s)
{
	const SharedImage& image = field.displacementField();
	const MemImage* memory = image.mem();
	EXPECT_NE(memory, nullptr);
	// Infinity makes the caller's upper bound fail; a 0 would pass for a perfect field.
	if (!memory)
		return std::numeric_limits<double>::infinity();
	const float* v = static_cast<const float*>(memory->data());
	const ImageDescriptor& d = image.descriptor();
	const Eigen::Matrix4d textureToWorld = image.textureToWorldMatrix();
	double largest = 0.0;
	for (int z = 0; z < d.slices(); ++z)
		for (int y = 0; y < d.height(); ++y)
			for (int x = 0; x < d.width(); ++x)
			{
				// Texel centres sit at half steps: with a width of 4, x = 0 is at 0.125 and x = 3
				// at 0.875.
				const Eigen::Vector3d t((x + 0.5) / d.width(), (y + 0.5) / d.height(), (z + 0.5) / d.slices());
				const Eigen::Vector3d world = (textureToWorld * t.homogeneous()).head<3>();
				const Eigen::Vector3d expected = ApplyASCDeformation::mapForward(world, s) - world;
				// The index counts floats, not voxels, and points to the first of the texel's
				// three components.
				const float* texel = v + d.index(x, y, z);
				largest = std::max(largest, (Eigen::Vector3d(texel[0], texel[1], texel[2]) - expected).norm());
			}
	return largest;
}

TEST(DisplacementFieldGrid, UnmovedCornersGiveTheImageBoxAtTheGivenSpacing)
{
	const SharedImage image = placedImage();
	const Samples identity = affineSamples(Eigen::Matrix4d::Identity());
	// Along a side of 10 mm the grid has floor(10 / spacing) + 1 points: 0.7 fits 14 times, which
	// gives 15 points, and 3.0 fits 3 times, which gives 4. The spacing is kept as asked and not
	// stretched to fill the side.
	for (const auto& [spacing, points] : {std::pair{1.0, 11}, std::pair{0.7, 15}, std::pair{3.0, 4}, std::pair{10.0, 2}})
	{
		const auto grid = DisplacementField::computeDeformationDomain(image, spacing, identity);
		ASSERT_TRUE(grid) << spacing;
		EXPECT_EQ(grid->dimensions(), Eigen::Vector3i::Constant(points)) << spacing;
		EXPECT_EQ(grid->spacing(), Eigen::Vector3d::Constant(spacing));
		// The grid takes over the image's own axes and centre, not the axes of the world.
		EXPECT_TRUE(grid->matrixFromWorld().isApprox(image.matrix()));
	}
}

TEST(DisplacementFieldGrid, GrowsToHoldTheBackMappedCorners)
{
	const SharedImage image = placedImage();
	// Forward: image coordinates shift by +5 mm along the image's x axis; back-mapped corners
	// lie 5 mm further down that axis.
	Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
	// The samples work in world coordinates, so the 5 mm along the image's x axis are turned into
	// the world by the image's rotation.
	shift.topRightCorner<3, 1>() = image.matrixToWorld().topLeftCorner<3, 3>() * Eigen::Vector3d(5, 0, 0);
	const auto grid = DisplacementField::computeDeformationDomain(image, 1.0, affineSamples(shift));
	ASSERT_TRUE(grid);
	// Along x the image spans −5 to 5 and the back-mapped corners −10 to 0. The grid holds both,
	// −10 to 5: 15 mm and so 16 points, with its centre at −2.5. The other sides keep 10 mm and 11
	// points.
	EXPECT_EQ(grid->dimensions(), Eigen::Vector3i(16, 11, 11));
	const Eigen::Vector3d centre = (grid->matrixToWorld() * Eigen::Vector4d(0, 0, 0, 1)).head<3>();
	// Samples are single precision.
	EXPECT_LT((centre - (image.matrixToWorld() * Eigen::Vector4d(-2.5, 0, 0, 1)).head<3>()).norm(), 1e-5);
}

TEST(DisplacementFieldGrid, RefusesSpacingsThatGiveNoSensibleGrid)
{
	const SharedImage image = placedImage();
	const Samples identity = affineSamples(Eigen::Matrix4d::Identity());
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	// At 0.01 a side needs 10 / 0.01 + 1 = 1001 points, over a thousand million in all. At 1e-300
	// the count is beyond any integer type, so it has to be judged while it is still a
	// floating-point number.
	const struct
	{
		double spacing;
		const char* error;
	} cases[] = {
		{0.0, "Invalid resolution 0: the displacement field needs a finite grid spacing above 0"},
		{-2.0, "Invalid resolution -2: the displacement field needs a finite grid spacing above 0"},
		{nan, "Invalid resolution nan: the displacement field needs a finite grid spacing above 0"},
		{inf, "Invalid resolution inf: the displacement field needs a finite grid spacing above 0"},
		{0.01, "A displacement field grid of 1001x1001x1001 points at resolution 0.01 exceeds the limit of 67108864 points"},
		// Counts past any grid are said in a few digits, not in hundreds.
		{1e-300, "A displacement field grid of 1e+301x1e+301x1e+301 points at resolution 1e-300 exceeds the limit of 67108864 points"},
	};
	for (const auto& c : cases)
	{
		// A capture for each case, so that exactly one warning is demanded of each spacing.
		Log::ScopedCapture capture;
		EXPECT_FALSE(DisplacementField::computeDeformationDomain(image, c.spacing, identity)) << c.spacing;
		EXPECT_EQ(capture.texts(Log::Warning), std::vector<std::string>{c.error});
	}
	// Samples that send the corners nowhere finite give no grid either.
	Samples degenerate = affineSamples(Eigen::Matrix4d::Identity());
	// Spoiling the inverse matrix alone is enough, because the corners are mapped back through it.
	degenerate.inverseMatrices[0](0, 3) = std::numeric_limits<float>::infinity();
	Log::ScopedCapture capture;
	EXPECT_FALSE(DisplacementField::computeDeformationDomain(image, 1.0, degenerate));
	EXPECT_EQ(capture.texts(Log::Warning), std::vector<std::string>{"The displacement field grid has no finite extent"});
}

TEST(DisplacementFieldGrid, ACompatibleFieldIsReusedAndPlacedAnew)
{
	ImageDescriptorWorld grid(ImageDescriptor(PixelType::Float, 4, 5, 6, 3));
	grid.setSpacing(Eigen::Vector3d::Constant(2.0), true);
	grid.setMatrixToWorld(StructureFixtures::similarity(0.2, {0, 1, 0}, {1, 2, 3}));
	// Same size, type and channels as the grid, but given neither spacing nor placement: what is
	// found later must come from the grid.
	auto field = std::make_shared<GlDenseDeformation>(ImageDescriptor(PixelType::Float, 4, 5, 6, 3));

	const auto reused = DisplacementField::getOrCreateDenseDeformation(field, grid);
	// Pointer equality: the field itself is handed back, not a copy of it.
	EXPECT_EQ(reused, field);
	EXPECT_EQ(reused->displacementField().descriptor().spacing(), Eigen::Vector3d::Constant(2.0));
	EXPECT_TRUE(reused->displacementField().matrixToWorld().isApprox(grid.matrixToWorld()));

	// One more slice, and the old field no longer fits, so a new one is made and placed like the
	// grid.
	grid.setDimensions(Eigen::Vector3i(4, 5, 7));
	const auto fresh = DisplacementField::getOrCreateDenseDeformation(field, grid);
	ASSERT_NE(fresh, nullptr);
	EXPECT_NE(fresh, field);
	EXPECT_EQ(fresh->displacementField().descriptor().dimensions(), Eigen::Vector3i(4, 5, 7));
	EXPECT_TRUE(fresh->displacementField().matrixToWorld().isApprox(grid.matrixToWorld()));

	grid.setDimensions(Eigen::Vector3i(4, 0, 7));
	Log::ScopedCapture capture;
	EXPECT_EQ(DisplacementField::getOrCreateDenseDeformation(field, grid), nullptr);
	EXPECT_EQ(capture.texts(Log::Warning), std::vector<std::string>{"Refused displacement field grid: 4x0x7 points hold no point"});
}

/// The field's elements (brought down from the GPU when it holds the current ones).
std::vector<float> elementsOf(const GlDenseDeformation& field)
{
	const MemImage* memory = field.displacementField().mem();
	// An empty list stands for a field without memory; the tests that index the result check its
	// size first.
	if (!memory)
		return {};
	const float* v = static_cast<const float*>(memory->data());
	return std::vector<float>(v, v + field.displacementField().descriptor().numberOfElements());
}

/// Fills take the GPU path first unless a test says otherwise; the process decides afresh after.
class DisplacementFieldFill : public ::testing::Test
{
protected:
	void SetUp() override
	{
		KESTRION_REQUIRE_GL();
		// Without this the path would depend on the renderer the tests run on.
		DisplacementField::setPreferredPath(DisplacementField::Path::Gpu);
	}
	// The preference is static and would outlive the test. TearDown also runs after a failed
	// assertion, so a failing test does not pass its path on to the next.
	void TearDown() override { DisplacementField::setPreferredPath(std::nullopt); }

	ShaderRepository m_repository;
	// GoogleTest makes a new fixture object for each test, so the program cache starts anew; the
	// exact counts of compiled programs below rest on that.
	ApplyASCDeformation m_warp;
};

TEST_F(DisplacementFieldFill, GpuFieldEqualsMapForwardOnEveryTexel)
{
	const Samples s = backwardSpineSamples();
	const auto field = spineField(s);
	ASSERT_NE(field, nullptr);
	EXPECT_GT(field->displacementField().descriptor().numberOfVoxels(), 5000u);
	// The returned value names the path that did the work, so a silent fall back to the CPU would
	// fail here.
	ASSERT_EQ(DisplacementField::fillDisplacementField(s, m_warp.programCache(), *field), DisplacementField::Fill::Gpu);
	EXPECT_LT(largestDeviation(*field, s), 1e-4);

	// The CPU fill gives the same values.
	ASSERT_EQ(DisplacementField::fillOnCpu(s, *field), DisplacementField::Fill::Cpu);
	EXPECT_LT(largestDeviation(*field, s), 1e-6);

	// One compiled variant per group count.
	ASSERT_EQ(DisplacementField::fillOnGpu(s, *m_warp.programCache(), *field), DisplacementField::Fill::Gpu);
	EXPECT_EQ(m_warp.programCache()->size(), 1);
	Samples more = s;
	// The added group is named by no sample; only the number of groups changes. Both matrix lists
	// grow together, since a group's index is used for either.
	more.matrices.push_back(more.matrices.back());
	more.inverseMatrices.push_back(more.inverseMatrices.back());
	ASSERT_EQ(DisplacementField::fillOnGpu(more, *m_warp.programCache(), *field), DisplacementField::Fill::Gpu);
	EXPECT_EQ(m_warp.programCache()->size(), 2);
}

TEST_F(DisplacementFieldFill, TheRendererDecidesThePathOncePerProcess)
{
	// Mesa's software renderer runs the shader several times slower than the CPU fill: there no
	// shader is compiled at all.
	DisplacementField::setPreferredPath(std::nullopt);
	// Both outcomes are valid; this picks the one to expect on the machine at hand.
	const bool software = GL::Context::isSoftwareRenderer();
	const Samples s = backwardSpineSamples();
	const auto field = spineField(s);
	ASSERT_NE(field, nullptr);
	EXPECT_EQ(DisplacementField::fillDisplacementField(s, m_warp.programCache(), *field),
			  software ? DisplacementField::Fill::Cpu : DisplacementField::Fill::Gpu);
	EXPECT_EQ(m_warp.programCache()->size(), software ? 0 : 1);
	// The choice made by the fill is kept and can be read afterwards.
	EXPECT_EQ(DisplacementField::preferredPath(), software ? DisplacementField::Path::Cpu : DisplacementField::Path::Gpu);
	EXPECT_LT(largestDeviation(*field, s), 1e-4);
}

TEST_F(DisplacementFieldFill, FillsReportProgressAndACancelLeavesTheFieldAsItWas)
{
	const Samples s = backwardSpineSamples();
	Samples shifted = s;
	// A motion 5 mm further on: had the canceled fill written anything, the values would differ
	// from those already there.
	ApplyASCDeformation::leftMultiply(similarityAbout({0, 0, 0}, 0.0, {0, 0, 1}, {5, 0, 0}, 1.0), shifted);
	for (const auto& [path, done] : {std::pair{DisplacementField::Path::Cpu, DisplacementField::Fill::Cpu},
									 std::pair{DisplacementField::Path::Gpu, DisplacementField::Fill::Gpu}})
	{
		DisplacementField::setPreferredPath(path);
		const auto field = spineField(s);
		ASSERT_NE(field, nullptr);
		TestProgress watching;
		ASSERT_EQ(DisplacementField::fillDisplacementField(s, m_warp.programCache(), *field, &watching), done);
		// Both paths report under one task name, which the canceling progress below relies on as
		// well.
		ASSERT_EQ(watching.startedTasks(), std::vector<std::string>{"Filling the displacement field"});
		const TestProgress::Event last = watching.events().back();
		EXPECT_EQ(last.kind, TestProgress::Event::Ended);
		// The task must end on its last step, and with more than one step it gives a cancel a
		// chance to be noticed on the way.
		EXPECT_EQ(last.currentStep, last.steps);
		EXPECT_GT(last.steps, 1);
		// Taken after a complete fill, so there are known values to be preserved.
		const std::vector<float> before = elementsOf(*field);

		TestProgress canceling(1, "Filling the displacement field");
		EXPECT_EQ(DisplacementField::fillDisplacementField(shifted, m_warp.programCache(), *field, &canceling),
				  DisplacementField::Fill::Canceled);
		EXPECT_TRUE(canceling.canceled());
		EXPECT_EQ(elementsOf(*field), before) << "a canceled fill writes nothing";
		// A canceled fill still has to close the task it opened.
		EXPECT_EQ(canceling.openTasks(), 0);
	}
}

TEST_F(DisplacementFieldFill, GroupsBeyondTheShadersUniformsFillOnTheCpuWithoutAnError)
{
	// A group per sample, one matrix more than a fragment shader's uniforms can hold.
	const int groups = GL::Context::maxFragmentUniformComponents() / 16 + 1;
	Samples s;
	for (int i = 0; i < groups; ++i)
	{
		// Spreads the samples within 40 mm of the origin on each axis.
		const Eigen::Vector3d p = 40.0 * Eigen::Vector3d(std::sin(i * 0.37), std::cos(i * 0.11), std::sin(i * 0.07 + 1.0));
		Eigen::Matrix4d m = StructureFixtures::similarity(0.001 * (i % 17), {0, 0, 1}, Eigen::Vector3d(0.01 * (i % 7), 0, 0.5));
		s.matrices.push_back(m.cast<float>());
		s.inverseMatrices.push_back(m.inverse().cast<float>());
		// The fourth value ties sample i to group i.
		s.positions.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()), static_cast<float>(i));
		s.displacements.emplace_back(0.1f, 0.0f, -0.1f, 1.0f);
	}
	// Only 6 × 5 × 4 voxels, since each is worked out on the CPU against all the groups.
	ImageDescriptorWorld grid(ImageDescriptor(PixelType::Float, 6, 5, 4, 3));
	grid.setSpacing(Eigen::Vector3d::Constant(10.0), true);
	GlDenseDeformation field(grid);

	// The compiler's refusal was logged as an error beside a field filled right.
	Log::ScopedCapture capture;
	// The fixture prefers the GPU, so the result shows that the fill changed over by itself.
	ASSERT_EQ(DisplacementField::fillDisplacementField(s, m_warp.programCache(), field), DisplacementField::Fill::Cpu);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
	EXPECT_EQ(capture.texts(Log::Warning).size(), 1u);
	// No failed compilation may be counted: the limit is noticed beforehand, not learnt from a
	// shader that was turned down.
	EXPECT_EQ(m_warp.programCache()->failures(), 0);
	EXPECT_LT(largestDeviation(field, s), 1e-6);
}

// Voxel (i, j, k) of a grid of X × Y × Z voxels has its centre at ((i − (X−1)/2)·sx, ...) in the
// grid's millimetres, placed in the world by its matrix: there the field holds the motion, and
// between voxel centres an affine motion is interpolated exactly.
TEST(DisplacementFieldFillInput, TheCpuFieldHoldsTheMotionAtEachVoxelCentre)
{
	const Eigen::Matrix4d motion = StructureFixtures::similarity(0.3, {0, 1, 1}, {2, -1, 4}, 1.1);
	const Eigen::Matrix4d placement = StructureFixtures::similarity(0.4, {1, 2, 0}, {30, -10, 5});
	ImageDescriptor layout(PixelType::Float, 4, 3, 2, 3);
	// A different spacing and count on each axis, so that swapped axes would show.
	layout.setSpacing(Eigen::Vector3d(1.0, 0.5, 2.0), true);
	const auto field = DisplacementField::getOrCreateDenseDeformation(nullptr, ImageDescriptorWorld(layout, placement));
	ASSERT_NE(field, nullptr);
	ASSERT_EQ(DisplacementField::fillOnCpu(affineSamples(motion), *field), DisplacementField::Fill::Cpu);
	// Takes a position in the grid's millimetres into the world and gives it with the displacement
	// expected there, motion·world − world.
	const auto motionAt = [&](const Eigen::Vector3d& grid) {
		const Eigen::Vector3d world = (placement * grid.homogeneous()).head<3>();
		return std::pair{world, Eigen::Vector3d((motion * world.homogeneous()).head<3>() - world)};
	};
	const std::vector<float> values = elementsOf(*field);
	ASSERT_EQ(values.size(), 4u * 3 * 2 * 3);
	for (int k = 0; k < 2; ++k)
		for (int j = 0; j < 3; ++j)
			for (int i = 0; i < 4; ++i)
			{
				// Half of (count − 1) centres the grid: voxel (0, 0, 0) lies at (−1.5, −0.5, −1.0)
				// mm.
				const auto [world, expected] = motionAt({(i - 1.5) * 1.0, (j - 1.0) * 0.5, (k - 0.5) * 2.0});
				// x runs fastest, with three floats to a voxel: voxel (3, 2, 1) is number (1·3 +
				// 2)·4 + 3 = 23 and starts at 69, so the last of the 72 values is at 71.
				const std::size_t at = 3 * static_cast<std::size_t>((k * 3 + j) * 4 + i);
				EXPECT_LT((Eigen::Vector3d(values[at], values[at + 1], values[at + 2]) - expected).norm(), 1e-5) << i << j << k;
				// The same value must come back through the world position, which tests the
				// placement along with the storage.
				EXPECT_LT((field->displacement(world) - expected).norm(), 1e-5) << i << j << k;
			}
	// Inside the outermost voxel centres (±1.5, ±0.5, ±1.0) but on none of them, so the value has
	// to be interpolated.
	const auto [between, expected] = motionAt({0.2, -0.1, 0.3});
	EXPECT_LT((field->displacement(between) - expected).norm(), 1e-5);
}

TEST(DisplacementFieldFillInput, UnusableSamplesFillNothing)
{
	GlDenseDeformation field(ImageDescriptor(PixelType::Float, 2, 2, 2, 3));
	Samples bad = affineSamples(Eigen::Matrix4d::Identity());
	// Names group 3, while the samples hold a single group with index 0.
	bad.positions[0].w() = 3.0f;
	for (const auto& [samples, error] : {std::pair{Samples(), "No warp samples to fill the displacement field with"},
										 std::pair{bad, "Unusable warp samples: sample 0 names group 3 of 1"}})
	{
		Log::ScopedCapture capture;
		// The program cache is null, yet the one warning allowed is about the samples.
		EXPECT_EQ(DisplacementField::fillDisplacementField(samples, nullptr, field), DisplacementField::Fill::Failed);
		EXPECT_EQ(capture.texts(Log::Warning), std::vector<std::string>{error});
	}
}
}
}
