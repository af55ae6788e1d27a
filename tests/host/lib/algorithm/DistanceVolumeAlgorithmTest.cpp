/*
 * Tests two ways of sampling a mesh on a voxel grid: distances to its surface, signed or unsigned,
 * and labels that are 1 inside and 0 outside. Small helpers build grids centred on a placement,
 * run an algorithm and give typed access to the voxels, which are then compared with closed
 * formulas, with the point-wise inside test or with the other algorithm. The sign convention is
 * shared throughout: negative inside, positive outside. Further tests cover refused input,
 * cancelling, and a mesh or reference deleted in the middle of a run, where status, output and log
 * lines have to agree.
 */
#include "tests/support/HostAtStep.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestProgress.h"
#include "host/gl/Texture.h"
#include "host/lib/algorithm/DistanceVolumeAlgorithm.h"
#include "host/lib/algorithm/MeshToLabelMapAlgorithm.h"
#include "host/lib/image/GlImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/mesh/MeshSignedDistance.h"
#include "tests/support/RegistrationShapes.h"
#include "tests/support/RequireGl.h"
#include "tests/support/SolidShapes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Kestrion;

namespace
{
/// A float grid of n³ voxels of `spacing` centred at the origin of `toWorld`.
std::unique_ptr<SharedImage> floatGrid(int n, double spacing, const Eigen::Matrix4d& toWorld = Eigen::Matrix4d::Identity(),
	PixelType type = PixelType::Float)
{
	// With the grid centred, voxel i lies at (i − (n − 1) / 2) · spacing on its axis: an odd n
	// puts a voxel centre on the origin, an even n puts the nearest ones half a voxel away.
	ImageDescriptor d(type, n, n, n, 1);
	d.setSpacing(Eigen::Vector3d::Constant(spacing), true);
	auto image = std::make_unique<SharedImage>(d);
	image->setMatrixToWorld(toWorld);
	return image;
}

// Companion image for computeDistanceVolumeGPU, which fills an index per voxel beside the
// distance. Only the dimensions are taken over; spacing and placement keep their defaults, so the
// distance grid is the one that carries them.
std::unique_ptr<SharedImage> indexGridFor(const SharedImage& grid)
{
	return std::make_unique<SharedImage>(ImageDescriptor(PixelType::Int, grid.descriptor().dimensions(), 1));
}

// The cast to a reference throws std::bad_cast when the pixels are not float, so a wrong pixel
// type ends the test instead of being misread.
const TypedImage<float>& floats(const SharedImage& image)
{
	return dynamic_cast<const TypedImage<float>&>(*image.mem());
}

/// Signed distances of the mesh on the image's grid, exact everywhere (no truncation).
void signedDistances(const Mesh& mesh, SharedImage& grid)
{
	// No mesh is needed here, since the call below is handed one directly. A failed ASSERT returns
	// from this helper only; the calling test goes on with the grid as it is.
	DistanceVolumeAlgorithm algorithm(nullptr);
	algorithm.truncate.setValue(false);
	auto indices = indexGridFor(grid);
	ASSERT_EQ(algorithm.computeDistanceVolumeGPU(mesh, *indices, grid, true, true, algorithm.voxelLimit()), Algorithm::Success);
}

// The fourth coordinate 1 makes the matrix apply its translation as well as rotation and spacing.
Eigen::Vector3d worldOf(const SharedImage& image, int x, int y, int z)
{
	return (image.descriptorWorld().pixelToWorldMatrix() * Eigen::Vector4d(x, y, z, 1)).head<3>();
}

/// True when an error with exactly that category and text was logged.
bool loggedError(const Log::ScopedCapture& capture, const std::string& category, const std::string& text)
{
	for (const Log::Record& r : capture.records())
		if (r.level == Log::Error && r.category == category && r.text == text)
			return true;
	return false;
}

// Joins the captured lines for the message of a failed check, so the log text that did appear can
// be read there.
std::string loggedTexts(const Log::ScopedCapture& capture)
{
	std::string out;
	for (const std::string& t : capture.texts())
		out += t + "\n";
	return out;
}

/// The label map of the mesh on the reference's first frame; null (with a test failure) when
/// the voxeliser fails.
std::unique_ptr<SharedImageSet> voxelised(const Mesh& mesh, const SharedImageSet& reference)
{
	// EXPECT is used because gtest's ASSERT macros need a function that returns void. Callers
	// therefore have to test the result for null before they read it.
	MeshToLabelMapAlgorithm voxeliser(&mesh, &reference);
	voxeliser.compute();
	EXPECT_EQ(voxeliser.status(), Algorithm::Success);
	auto labels = voxeliser.takeOutput().extractFirst<SharedImageSet>();
	EXPECT_TRUE(labels);
	return labels;
}

const TypedImage<unsigned char>& bytes(const SharedImage& image)
{
	return dynamic_cast<const TypedImage<unsigned char>&>(*image.mem());
}

// Exact signed distance to a box centred at the origin. q is how far p lies beyond the box on each
// axis. Outside, the positive parts form the distance: half size 5 and p = (8, 8, 8) give q = (3,
// 3, 3) and √27. Inside, q is negative on each axis and the largest entry is the nearest face: p =
// 0 gives −5.
double boxDistance(const Eigen::Vector3d& p, const Eigen::Vector3d& halfSize)
{
	const Eigen::Vector3d q = p.cwiseAbs() - halfSize;
	return q.cwiseMax(0.0).norm() + std::min(q.maxCoeff(), 0.0);
}

/// The octahedron |x| + |y| + |z| ≤ r, outward.
std::unique_ptr<Mesh> octahedron(double r)
{
	// Opposite tips sit next to each other: indices 0, 2 and 4 are the positive ends of x, y and
	// z, and 1, 3 and 5 the negative ones. The loops and the parity test below depend on that.
	std::vector<Eigen::Vector3d> v{{r, 0, 0}, {-r, 0, 0}, {0, r, 0}, {0, -r, 0}, {0, 0, r}, {0, 0, -r}};
	std::vector<Mesh::Face> f;
	for (const Mesh::Index x : {0, 1})
		for (const Mesh::Index y : {2, 3})
			for (const Mesh::Index z : {4, 5})
			{
				// Counter-clockwise seen from outside when the octant's sign count is even.
				const bool even = ((x == 1) + (y == 3) + (z == 5)) % 2 == 0;
				// Each negative axis mirrors the octant and so reverses the winding; an odd number
				// of them is undone by swapping two corners. Tips 0, 2, 4 stay {0, 2, 4}, while 1,
				// 2, 4 become {1, 4, 2}, whose normal points to (−, +, +).
				f.push_back(even ? Mesh::Face{x, y, z} : Mesh::Face{x, z, y});
			}
	auto mesh = std::make_unique<Mesh>("octahedron");
	mesh->setGeometry(std::move(v), std::move(f));
	return mesh;
}

/// n³ voxels of 1 mm centred at the origin of `toWorld`.
SharedImageSet unitGrid(int n, const Eigen::Matrix4d& toWorld)
{
	ImageDescriptor d(PixelType::Float, n, n, n, 1);
	d.setSpacing(Eigen::Vector3d::Ones(), true);
	auto image = std::make_shared<SharedImage>(d);
	image->setMatrixToWorld(toWorld);
	SharedImageSet set;
	set.add(image);
	return set;
}
}

TEST(DistanceVolumeAlgorithm, ClosedCubeMatchesTheClosedFormEverywhere)
{
	// Voxel centres at whole millimetres from −8 to 8 around a cube of half-size 5: inside, on
	// faces, edges and corners, and outside near faces, edges and corners. The cube and the grid
	// share a rotated, shifted placement.
	Eigen::Affine3d placement = Eigen::Translation3d(20, -3, 7) * Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized());
	// The box is given by its lowest and highest corner in its own coordinates; the shared
	// placement moves it afterwards.
	auto cube = SolidShapes::box(Eigen::Vector3d::Constant(-5), Eigen::Vector3d::Constant(5));
	cube->setMatrixToWorld(placement.matrix());
	auto grid = floatGrid(17, 1.0, placement.matrix());
	signedDistances(*cube, *grid);
	const auto& d = floats(*grid);
	double worst = 0.0;
	for (int z = 0; z < 17; ++z)
		for (int y = 0; y < 17; ++y)
			for (int x = 0; x < 17; ++x)
			{
				// Voxel 8 of 17 is the middle one, so index minus 8 is the position in millimetres
				// in the common frame. The rotation cancels out and the formula can work on the
				// unplaced box.
				const Eigen::Vector3d local(x - 8, y - 8, z - 8);
				worst = std::max(worst, std::abs(d.at(x, y, z) - boxDistance(local, Eigen::Vector3d::Constant(5))));
			}
	// One bound on the worst of the 4913 voxels reports a single number. It leaves room for float
	// rounding only.
	EXPECT_LT(worst, 1e-5);
	EXPECT_FLOAT_EQ(d.at(8, 8, 8), -5.0f);
	// The last voxel sits at (8, 8, 8), 3 mm beyond the corner on each axis: √27 ≈ 5.196.
	EXPECT_FLOAT_EQ(d.at(16, 16, 16), static_cast<float>(std::sqrt(27.0)));
}

TEST(DistanceVolumeAlgorithm, IcosphereStaysWithinItsChordError)
{
	const double radius = 10.0;
	auto sphere = RegistrationShapes::icosphere(radius, 3);
	// The flattest point of the mesh: the centre of the face nearest to the sphere's centre.
	double sagitta = 0.0;
	for (const Mesh::Face& f : sphere->faces())
	{
		const Eigen::Vector3d a = sphere->vertex(f[0]), b = sphere->vertex(f[1]), c = sphere->vertex(f[2]);
		// The unit normal times a corner is the distance of the face's plane from the centre. What
		// is missing to the radius is how deep that face cuts into the sphere, and the largest
		// such depth is kept.
		sagitta = std::max(sagitta, radius - std::abs((b - a).cross(c - a).normalized().dot(a)));
	}
	auto grid = floatGrid(24, 1.0);
	signedDistances(*sphere, *grid);
	const auto& d = floats(*grid);
	for (int z = 0; z < 24; ++z)
		for (int y = 0; y < 24; ++y)
			for (int x = 0; x < 24; ++x)
			{
				// Distance to the ideal sphere, not to the mesh. The two differ by no more than
				// the mesh surface strays from the sphere, which is why sagitta is the tolerance;
				// the extra 1e-5 covers float storage.
				const double exact = worldOf(*grid, x, y, z).norm() - radius;
				EXPECT_NEAR(d.at(x, y, z), exact, sagitta + 1e-5) << x << " " << y << " " << z;
			}
}

TEST(DistanceVolumeAlgorithm, AnOpenCubeKeepsTheClosedSignAwayFromItsHole)
{
	const Eigen::Vector3d half = Eigen::Vector3d::Constant(5);
	// The box is left open on one side; the comparison below takes z = 5 as that side.
	auto open = SolidShapes::box(-half, half, 5);
	EXPECT_EQ(MeshSignedDistance(*open).signMethod(), MeshSignedDistance::SignMethod::WindingNumber);
	auto grid = floatGrid(25, 0.7);
	signedDistances(*open, *grid);
	const auto& d = floats(*grid);
	int compared = 0;
	for (int z = 0; z < 25; ++z)
		for (int y = 0; y < 25; ++y)
			for (int x = 0; x < 25; ++x)
			{
				const Eigen::Vector3d p = worldOf(*grid, x, y, z);
				// Nearest point of the missing square: x and y are clamped to the side's extent
				// and z is fixed at 5.
				const Eigen::Vector3d onHole(std::clamp(p.x(), -5.0, 5.0), std::clamp(p.y(), -5.0, 5.0), 5.0);
				// Close to the hole nothing separates inside from outside, so the sign there need
				// not match the closed cube and is not compared.
				if ((p - onHole).norm() <= 1.0)
					continue;
				const double closed = boxDistance(p, half);
				// A centre exactly on the closed surface has no side to compare. At a spacing of
				// 0.7 the nearest centres to a face are at 4.9 and 5.6, so this matters once the
				// spacing changes.
				if (closed == 0.0)
					continue;
				++compared;
				EXPECT_EQ(std::signbit(d.at(x, y, z)), closed < 0) << p.transpose();
			}
	// Out of 25³ = 15625 voxels. Without this bound the test could pass with nearly everything
	// skipped.
	EXPECT_GT(compared, 10000);
}

TEST(DistanceVolumeAlgorithm, VoxeliserAndDistanceSignAgreeOnEveryVoxel)
{
	using Method = MeshSignedDistance::SignMethod;
	auto sphere = RegistrationShapes::icosphere(9.0, 3);
	auto inner = RegistrationShapes::icosphere(4.0, 2);
	auto cubeA = SolidShapes::box({-8, -4, -4}, {0, 4, 4});
	auto cubeB = SolidShapes::box({0, -4, -4}, {8, 4, 4});
	struct Case
	{
		const char* name;
		std::unique_ptr<Mesh> mesh;
		Method method;
		// Points with the expected answer to "inside", worked out by hand. They catch the
		// situation where both algorithms agree on the same wrong side.
		std::vector<std::pair<Eigen::Vector3d, bool>> known;
	};
	std::vector<Case> cases;
	cases.push_back({"sphere", RegistrationShapes::icosphere(9.0, 3), Method::PseudoNormals, {{{0, 0, 0}, true}, {{9.5, 0, 0}, false}}});
	cases.push_back({"torus", SolidShapes::torus(7.0, 2.5), Method::PseudoNormals, {{{0, 0, 0}, false}, {{7, 0, 0}, true}}});
	// Same two spheres in this row and the next. Here the space within the inner one is a cavity,
	// so the centre is outside; in the nested row the centre is inside.
	cases.push_back({"hollow shell", SolidShapes::joined(*sphere, *inner, true), Method::WindingNumber,
		{{{0, 0, 0}, false}, {{6.5, 0, 0}, true}}});
	cases.push_back({"nested shells", SolidShapes::joined(*sphere, *inner), Method::WindingNumber, {{{0, 0, 0}, true}, {{6.5, 0, 0}, true}}});
	// The cubes meet in the plane x = 0. Points 0.3 to either side of it are inside, and (0, 5, 0)
	// is outside because the cubes end at y = 4.
	cases.push_back({"touching cubes", SolidShapes::joined(*cubeA, *cubeB), Method::WindingNumber,
		{{{-0.3, 0.2, 0.1}, true}, {{0.3, 0.2, 0.1}, true}, {{0, 5, 0}, false}}});
	// Turned faces must not change the answer: this row and the next expect the centre inside and
	// 9.5 outside, just as for the plain sphere.
	cases.push_back({"flipped faces", SolidShapes::flipped(*sphere, 7), Method::WindingNumber, {{{0, 0, 0}, true}, {{9.5, 0, 0}, false}}});
	cases.push_back({"inside out", SolidShapes::flipped(*sphere, 1), Method::WindingNumber, {{{0, 0, 0}, true}, {{9.5, 0, 0}, false}}});

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const MeshSignedDistance surface(*c.mesh);
		EXPECT_EQ(surface.signMethod(), c.method);
		for (const auto& [p, in] : c.known)
			EXPECT_EQ(surface.inside(p), in) << p.transpose();

		// The small shift keeps voxel centres off the planes of the touching cubes, such as x = 0
		// and y = ±4, where neither side would be a fair expectation.
		auto grid = floatGrid(23, 0.9, Eigen::Affine3d(Eigen::Translation3d(0.13, -0.07, 0.05)).matrix());
		signedDistances(*c.mesh, *grid);
		SharedImageSet reference;
		// A clone, because grid stays owned by the unique_ptr and is still read below. The
		// voxeliser takes its voxel positions from this frame.
		reference.add(std::shared_ptr<SharedImage>(grid->clone()));
		const std::unique_ptr<SharedImageSet> labels = voxelised(*c.mesh, reference);
		ASSERT_TRUE(labels);
		const auto& label = bytes(*labels->get(0));
		const auto& d = floats(*grid);
		int inside = 0, disagree = 0;
		for (std::uint64_t i = 0; i < d.size(); ++i)
		{
			// Labels are 0 or 1, so their sum is the number of inside voxels.
			inside += label[i];
			// A voxel disagrees when exactly one of the two calls it inside: label 1 has to go
			// with a negative distance.
			disagree += (label[i] == 1) != std::signbit(d[i]);
		}
		EXPECT_EQ(disagree, 0);
		// Two empty results would agree as well, so at least one voxel has to be inside.
		EXPECT_GT(inside, 0);
	}
}

TEST(DistanceVolumeAlgorithm, OwnGridCoversTheMeshWithTwoVoxelsOfMargin)
{
	auto cube = SolidShapes::box({0, 0, 0}, {10, 4, 1});
	DistanceVolumeAlgorithm algorithm(cube.get());
	algorithm.spacing.setValue(0.5);
	algorithm.truncationVoxels.setValue(2.0);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	OwningDataList output = algorithm.takeOutput();
	const auto* set = dynamic_cast<const SharedImageSet*>(output.get(0));
	ASSERT_TRUE(set);
	const SharedImage& image = *set->get(0);
	// At 0.5 mm the box of 10 × 4 × 1 takes 20 × 8 × 2 voxels, and two more at each end of an axis
	// give 24 × 12 × 6.
	EXPECT_EQ(image.descriptor().dimensions(), Eigen::Vector3i(24, 12, 6));
	const Eigen::Vector3d centre = image.matrixToWorld().topRightCorner<3, 1>();
	EXPECT_TRUE(centre.isApprox(Eigen::Vector3d(5, 2, 0.5)));
	// Unsigned by default, and truncated at two voxels here.
	const auto& d = floats(image);
	// This voxel lies at (5.25, 2.25, 0.25), so the bottom face z = 0 is nearest at 0.25.
	EXPECT_FLOAT_EQ(d.at(12, 6, 2), 0.25f);
	// The first voxel lies 0.75 mm beyond the corner on each axis, a true distance of about 1.3.
	// The band of 2 voxels · 0.5 mm cuts it to 1.
	EXPECT_FLOAT_EQ(d.at(0, 0, 0), 1.0f);

	algorithm.signedDistance.setValue(true);
	algorithm.truncate.setValue(false);
	algorithm.compute();
	// set, image and d refer to the first result, which this assignment replaces; they must not be
	// read from here on.
	output = algorithm.takeOutput();
	const auto& s = floats(*dynamic_cast<const SharedImageSet*>(output.get(0))->get(0));
	// Same voxel as before, now signed: it lies inside the box, so the 0.25 turns negative.
	EXPECT_FLOAT_EQ(s.at(12, 6, 2), -0.25f);
	EXPECT_NEAR(s.at(0, 0, 0), std::sqrt(3 * 0.75 * 0.75), 1e-5);
}

TEST(DistanceVolumeAlgorithm, RefusesWhatItCannotMeasureAndLeavesTheImagesAlone)
{
	auto cube = SolidShapes::box(Eigen::Vector3d::Constant(-1), Eigen::Vector3d::Constant(1));
	auto far = SolidShapes::box(Eigen::Vector3d::Constant(-1), Eigen::Vector3d::Constant(1));
	std::vector<Eigen::Vector3d> v = far->vertices();
	// One bad coordinate in an otherwise valid cube is enough to be refused.
	v[3].x() = std::numeric_limits<double>::infinity();
	far->setGeometry(v, far->faces());
	Mesh empty;
	struct Case
	{
		const char* name;
		const Mesh* mesh;
		std::unique_ptr<SharedImage> grid;
		// Highest number of voxels allowed. Left empty, the algorithm applies a limit of its own,
		// which the last message shows to be 17179869184, or 2^34.
		std::optional<unsigned long long> limit;
		const char* message;
	};
	std::vector<Case> cases;
	cases.push_back({"infinite vertex", far.get(), floatGrid(4, 1.0), std::nullopt,
		"Failed to compute the distance volume: a vertex is not finite in world coordinates"});
	cases.push_back({"no triangles", &empty, floatGrid(4, 1.0), std::nullopt, "Failed to compute the distance volume: the mesh has no triangles"});
	cases.push_back({"no voxels", cube.get(), floatGrid(0, 1.0), std::nullopt,
		"Failed to compute the distance volume: the distance grid has no voxels (0 x 0 x 0)"});
	cases.push_back({"not float", cube.get(), floatGrid(4, 1.0, Eigen::Matrix4d::Identity(), PixelType::Double), std::nullopt,
		"Failed to compute the distance volume: the distance image must have one channel of pixel type 5126"});
	// 4³ = 64 voxels against a limit of 63, so the refusal starts at the first voxel too many.
	cases.push_back({"past the limit", cube.get(), floatGrid(4, 1.0), 63ull,
		"Failed to compute the distance volume: the distance grid has more than 63 voxels"});
	// 2^64 voxels: a count that wraps to nothing in 64 bits.
	cases.push_back({"past 64 bits", cube.get(), std::make_unique<SharedImage>(ImageDescriptor(PixelType::Float, {1 << 21, 1 << 21, 1 << 22}, 1)),
		std::nullopt, "Failed to compute the distance volume: the distance grid has more than 17179869184 voxels"});
	for (Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Writes 7 into the 64 = 4³ voxels where there is a float buffer of that size. A grid that
		// reports no voxels is passed over before its memory is asked for, and for the double grid
		// the cast gives null.
		if (c.grid->descriptor().numberOfVoxels() > 0)
			dynamic_cast<TypedImage<float>*>(c.grid->mem()) ? (void)std::fill_n(static_cast<float*>(c.grid->mem()->data()), 64, 7.0f) : (void)0;
		// Read after the fill, so that a later difference can only come from the algorithm.
		const std::uint64_t before = c.grid->memModificationCount();
		Log::ScopedCapture capture;
		DistanceVolumeAlgorithm algorithm(nullptr);
		auto indices = indexGridFor(*c.grid);
		EXPECT_EQ(algorithm.computeDistanceVolumeGPU(*c.mesh, *indices, *c.grid, true, false, c.limit), Algorithm::Failed);
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_TRUE(loggedError(capture, "Lib.DistanceVolumeAlgorithm", c.message)) << loggedTexts(capture);
		EXPECT_EQ(c.grid->memModificationCount(), before);
	}

	// A band of no finite width is no setting to guess at.
	for (const double band : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
	{
		SCOPED_TRACE(band);
		auto target = floatGrid(4, 1.0);
		std::fill_n(static_cast<float*>(target->mem()->data()), 64, 7.0f);
		const std::uint64_t before = target->memModificationCount();
		Log::ScopedCapture capture;
		DistanceVolumeAlgorithm algorithm(cube.get());
		algorithm.truncationVoxels.setValue(band);
		auto indices = indexGridFor(*target);
		EXPECT_EQ(algorithm.computeDistanceVolumeGPU(*cube, *indices, *target, true, false, std::nullopt), Algorithm::Failed);
		EXPECT_EQ(target->memModificationCount(), before);
		// The path with its own grid has to refuse the band too, which is why the capture holds
		// the same message twice.
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_TRUE(algorithm.takeOutput().empty());
		const std::string message =
			fmt::format("Failed to compute the distance volume: the truncation band must be a finite number of voxels, not {}", band);
		EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{message, message}));
		// Without truncation the band is not used.
		algorithm.truncate.setValue(false);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Success);
	}

	// A cancel, at the first report or in the middle, leaves the target as it was; it is the
	// user's choice, not a failure: no error line.
	for (const int step : {0, 5})
	{
		SCOPED_TRACE(step);
		auto grid = floatGrid(12, 0.5);
		// 7 cannot be a result here: the outermost centres are at ±2.75 around a cube of half size
		// 1, so no distance exceeds about 3.03. Finding it afterwards shows that the voxel was not
		// written.
		std::fill_n(static_cast<float*>(grid->mem()->data()), 12 * 12 * 12, 7.0f);
		TestProgress progress(step);
		DistanceVolumeAlgorithm algorithm(nullptr);
		algorithm.setProgress(&progress);
		auto indices = indexGridFor(*grid);
		Log::ScopedCapture capture;
		EXPECT_EQ(algorithm.computeDistanceVolumeGPU(*cube, *indices, *grid, true, true, std::nullopt), Algorithm::Failed);
		EXPECT_TRUE(progress.canceled());
		EXPECT_TRUE(algorithm.canceled());
		EXPECT_EQ(floats(*grid).at(6, 6, 6), 7.0f);
		// Tasks opened for the progress have to be closed on the way out of a cancelled run as
		// well.
		EXPECT_EQ(progress.openTasks(), 0);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
	}
	// The same cancel through compute(), where the algorithm makes its own grid: there is no
	// target to compare, so the empty output and the untouched mesh are checked.
	const std::vector<Eigen::Vector3d> vertices = cube->vertices();
	TestProgress progress(0);
	DistanceVolumeAlgorithm algorithm(cube.get());
	algorithm.setProgress(&progress);
	Log::ScopedCapture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_TRUE(algorithm.canceled());
	EXPECT_TRUE(algorithm.takeOutput().empty());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
	EXPECT_EQ(cube->vertices(), vertices);
	// The same object is run again without the cancelling progress; the cancelled state must not
	// stick to it.
	algorithm.setProgress(nullptr);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_FALSE(algorithm.canceled());
}

TEST(DistanceVolumeAlgorithm, GpuTexturesReceiveTheSameValuesAsMemory)
{
	KESTRION_REQUIRE_GL();
	auto torus = SolidShapes::torus(6.0, 2.0);
	auto memory = floatGrid(20, 0.8);
	signedDistances(*torus, *memory);
	auto memoryIndices = indexGridFor(*memory);
	DistanceVolumeAlgorithm algorithm(nullptr);
	algorithm.truncate.setValue(false);
	// The helper above throws its index image away. This run repeats the distances and keeps the
	// indices, which are needed for the comparison.
	ASSERT_EQ(algorithm.computeDistanceVolumeGPU(*torus, *memoryIndices, *memory, true, true, std::nullopt), Algorithm::Success);

	const Eigen::Vector3i dims(20, 20, 20);
	// Texture-backed images, with one 32-bit float channel for distances and one 32-bit integer
	// channel for indices, matching the pixel types of the memory images.
	SharedImage distances(std::make_shared<GlImage>(std::make_unique<GL::Texture>(dims, GL::InternalFormat::R32F)));
	SharedImage indices(std::make_shared<GlImage>(std::make_unique<GL::Texture>(dims, GL::InternalFormat::R32I)));
	// The textures come with dimensions only, so spacing and placement have to be set to those of
	// the memory grid before the voxels can mean the same points.
	for (SharedImage* image : {&distances, &indices})
	{
		image->setSpacing(Eigen::Vector3d::Constant(0.8), true);
		image->setMatrixToWorld(memory->matrixToWorld());
	}
	ASSERT_EQ(algorithm.computeDistanceVolumeGPU(*torus, indices, distances, true, true, std::nullopt), Algorithm::Success);
	// No modification of the memory side was counted. Checked before the values are read back
	// through mem() below.
	EXPECT_EQ(distances.memModificationCount(), 0u);
	const auto& gpu = floats(distances);
	const auto& cpu = floats(*memory);
	// The casts to const pick the const form of mem() for images that are themselves not const.
	const auto& gpuIndices = dynamic_cast<const TypedImage<int>&>(*static_cast<const SharedImage&>(indices).mem());
	const auto& cpuIndices = dynamic_cast<const TypedImage<int>&>(*static_cast<const SharedImage&>(*memoryIndices).mem());
	for (std::uint64_t i = 0; i < cpu.size(); ++i)
	{
		// Compared without a tolerance: both targets must receive identical numbers. ASSERT stops
		// at the first of the 8000 voxels that differs.
		ASSERT_EQ(gpu[i], cpu[i]) << i;
		ASSERT_EQ(gpuIndices[i], cpuIndices[i]) << i;
	}
}

TEST(MeshToLabelMapAlgorithm, OwnGridAndReferenceFrames)
{
	auto cube = SolidShapes::box({0, 0, 0}, {3, 2, 0.4});
	MeshToLabelMapAlgorithm own(cube.get(), nullptr);
	own.compute();
	ASSERT_EQ(own.status(), Algorithm::Success);
	OwningDataList output = own.takeOutput();
	const auto* set = dynamic_cast<const SharedImageSet*>(output.get(0));
	ASSERT_TRUE(set);
	EXPECT_EQ(set->modality(), Data::LabelMapModality);
	const SharedImage& image = *set->get(0);
	// 1 mm voxels, the box plus one voxel on every side; a flat box is still one voxel thick.
	EXPECT_EQ(image.descriptor().dimensions(), Eigen::Vector3i(5, 4, 3));
	EXPECT_EQ(image.descriptor().pixelType(), PixelType::UnsignedByte);
	const auto& labels = dynamic_cast<const TypedImage<unsigned char>&>(*image.mem());
	int inside = 0;
	for (std::uint64_t i = 0; i < labels.size(); ++i)
		inside += labels[i];
	// 3 · 2 · 1 centres: x at 0.5, 1.5 and 2.5, y at 0.5 and 1.5, and the single layer z = 0.2 in
	// the middle of the flat box.
	EXPECT_EQ(inside, 6);
	EXPECT_EQ(labels.at(1, 1, 1), 1);

	// One label map per frame of the reference, each on its frame's grid.
	SharedImageSet reference;
	// The frames differ in size, spacing and placement, so using one frame's grid for both would
	// show.
	reference.add(std::shared_ptr<SharedImage>(floatGrid(4, 1.0)));
	reference.add(std::shared_ptr<SharedImage>(floatGrid(6, 0.5, Eigen::Affine3d(Eigen::Translation3d(1.5, 1, 0.2)).matrix())));
	MeshToLabelMapAlgorithm framed(cube.get(), &reference);
	framed.compute();
	ASSERT_EQ(framed.status(), Algorithm::Success);
	output = framed.takeOutput();
	set = dynamic_cast<const SharedImageSet*>(output.get(0));
	ASSERT_EQ(set->size(), 2);
	for (int i = 0; i < 2; ++i)
		EXPECT_TRUE(set->get(i)->descriptorWorld().isApprox(reference.get(i)->descriptorWorld(),
			ImageDescriptorWorld::CompareDimensions | ImageDescriptorWorld::CompareSpacing | ImageDescriptorWorld::CompareMatrix));

	Log::ScopedCapture capture;
	// A set without images is not the same as no set: a null reference leads to a grid of the
	// mesh's own, an empty one to a failure.
	SharedImageSet empty;
	MeshToLabelMapAlgorithm none(cube.get(), &empty);
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::Failed);
	EXPECT_TRUE(none.takeOutput().size() == 0);
	EXPECT_TRUE(loggedError(capture, "Lib.MeshToLabelMapAlgorithm", "Failed to voxelise the mesh: the reference image set has no images"));
}

// Rows of voxel centres that run through vertices, along edges and within faces must count each
// sheet of the surface once, and centres on the surface lie outside, as the point-wise test says.
TEST(MeshToLabelMapAlgorithm, RowsThroughVerticesEdgesAndFacesAgreeWithThePointwiseTest)
{
	const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
	// Turns the grid so that its rows run along the world's y axis instead of x.
	Eigen::Matrix4d turned = Eigen::Affine3d(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ())).matrix();
	// Flips x, which gives the voxel-to-world matrix a negative determinant; a row then runs
	// towards falling x.
	Eigen::Matrix4d mirrored = identity;
	mirrored(0, 0) = -1;
	Eigen::Matrix4d oblique = Eigen::Affine3d(Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized())).matrix();
	oblique.topRightCorner<3, 1>() = Eigen::Vector3d(0.21, -0.13, 0.07);
	struct Case
	{
		const char* name;
		std::unique_ptr<Mesh> mesh;
		Eigen::Matrix4d grid;
		// Expected number of inside voxels; −1 where no count is worked out by hand.
		int inside;
	};
	std::vector<Case> cases;
	// Faces on planes of voxel centres, rows along edges and through corners: 3³ centres inside.
	cases.push_back({"box on voxel centres", SolidShapes::box({-2, -2, -2}, {2, 2, 2}), identity, 27});
	// Vertices on voxel centres and edges through them: the centres with |x|+|y|+|z| ≤ 2.
	cases.push_back({"octahedron through centres", octahedron(3), identity, 25});
	// Rows through vertices between centres, as on surfaces from label maps.
	cases.push_back({"octahedron, half-voxel vertices", octahedron(2.5), identity, 25});
	// Turning or mirroring the grid maps the octahedron onto itself, so the count stays: 1 centre
	// with |x| + |y| + |z| = 0, 6 with sum 1 and 18 with sum 2 make 25.
	cases.push_back({"octahedron, rows along world y", octahedron(2.5), turned, 25});
	cases.push_back({"octahedron, mirrored grid", octahedron(2.5), mirrored, 25});
	cases.push_back({"box, mirrored grid", SolidShapes::box({-2, -2, -2}, {2, 2, 2}), mirrored, 27});
	cases.push_back({"box, oblique grid", SolidShapes::box({-2.5, -1.5, -3.2}, {2.2, 3.1, 1.7}), oblique, -1});
	// Too far away for exact row tests: the point-wise test answers.
	cases.push_back({"box far away", SolidShapes::box({1e15, 0, 0}, {1e15 + 3, 3, 3}), identity, 0});

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// 11 voxels of 1 mm put the centres at whole numbers from −5 to 5, which is what makes the
		// rows hit corners and edges of these shapes.
		const SharedImageSet reference = unitGrid(11, c.grid);
		const std::unique_ptr<SharedImageSet> labels = voxelised(*c.mesh, reference);
		ASSERT_TRUE(labels);
		const SharedImage& image = *labels->get(0);
		const auto& label = bytes(image);
		const MeshSignedDistance pointwise(*c.mesh);
		const Eigen::Matrix4d toWorld = image.descriptorWorld().pixelToWorldMatrix();
		int inside = 0, disagree = 0;
		for (int z = 0; z < 11; ++z)
			for (int y = 0; y < 11; ++y)
				for (int x = 0; x < 11; ++x)
				{
					const bool in = label.at(x, y, z) == 1;
					inside += in;
					// The point goes through the label map's own matrix, so this also notices
					// labels that are right but placed wrongly.
					disagree += in != pointwise.inside((toWorld * Eigen::Vector4d(x, y, z, 1)).head<3>());
				}
		EXPECT_EQ(disagree, 0);
		// Without a known count it is enough that something was found, since two empty answers
		// would agree too.
		if (c.inside >= 0)
			EXPECT_EQ(inside, c.inside);
		else
			EXPECT_GT(inside, 0);
	}
}

// A cancel is the user's choice, not a failure: no error line, no output, the mesh and the
// reference as they were; a later run is not taken for a cancel.
TEST(MeshToLabelMapAlgorithm, ACancelFailsWithoutOutputOrErrorLine)
{
	auto cube = SolidShapes::box({-3, -3, -3}, {3, 3, 3});
	// Closed, scanned row by row; open, tested voxel by voxel.
	auto open = SolidShapes::box({-3, -3, -3}, {3, 3, 3});
	// Dropping the last face leaves a hole, which is what sends this mesh down the other path.
	std::vector<Mesh::Face> faces = open->faces();
	faces.pop_back();
	// The vertices are passed as a copy, so the mesh is not handed its own storage while it
	// replaces it.
	ASSERT_TRUE(open->setGeometry(std::vector<Eigen::Vector3d>(open->vertices()), std::move(faces)));
	const SharedImageSet reference = unitGrid(16, Eigen::Matrix4d::Identity());
	for (const Mesh* mesh : {static_cast<const Mesh*>(cube.get()), static_cast<const Mesh*>(open.get())})
	{
		SCOPED_TRACE(mesh == cube.get() ? "closed" : "open");
		const std::vector<Eigen::Vector3d> vertices = mesh->vertices();
		const std::size_t faceCount = mesh->faces().size();
		// Cancels at the first report of the task with this name.
		TestProgress progress(0, "Voxelising mesh");
		Log::ScopedCapture capture;
		MeshToLabelMapAlgorithm voxeliser(mesh, &reference);
		voxeliser.setProgress(&progress);
		voxeliser.compute();
		EXPECT_TRUE(progress.canceled());
		EXPECT_EQ(voxeliser.status(), Algorithm::Failed);
		EXPECT_TRUE(voxeliser.canceled());
		EXPECT_EQ(voxeliser.takeOutput().size(), 0);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
		EXPECT_EQ(progress.openTasks(), 0);
		// Vertices and number of faces are compared with what was noted before the run.
		EXPECT_EQ(mesh->vertices(), vertices);
		EXPECT_EQ(mesh->faces().size(), faceCount);
		EXPECT_EQ(reference.size(), 1);

		// progress stays cancelled, so it has to be detached before the second run can succeed.
		voxeliser.setProgress(nullptr);
		voxeliser.compute();
		EXPECT_EQ(voxeliser.status(), Algorithm::Success);
		EXPECT_FALSE(voxeliser.canceled());
	}
}

// A receiver of the progress (a host handling events) may delete the mesh, or the reference,
// while they are sampled: the run finishes on what it took at its start, and a later run finds
// them missing.
TEST(DistanceVolumeAlgorithm, AMeshOrReferenceDeletedDuringTheRunIsNotReadAgain)
{
	// Held by unique_ptr so that a callback can delete it. Two frames make the run read its input
	// again after the first one is done.
	auto reference = std::make_unique<SharedImageSet>();
	reference->add(std::shared_ptr<SharedImage>(floatGrid(17, 1.0)));
	reference->add(std::shared_ptr<SharedImage>(floatGrid(17, 0.8)));
	const auto intact = SolidShapes::box(Eigen::Vector3d::Constant(-5), Eigen::Vector3d::Constant(5));
	// Taken from an intact cube of the same size before anything is deleted, as the result to
	// compare with.
	const std::unique_ptr<SharedImageSet> expected = voxelised(*intact, *reference);
	ASSERT_TRUE(expected);
	{
		auto cube = SolidShapes::box(Eigen::Vector3d::Constant(-5), Eigen::Vector3d::Constant(5));
		MeshToLabelMapAlgorithm voxeliser(cube.get(), reference.get());
		// Deletes the cube from within the run, at step 1 of the named task; the voxeliser was
		// given only a plain pointer to it.
		HostAtStep progress("Voxelising mesh", 1, [&] { cube.reset(); });
		voxeliser.setProgress(&progress);
		voxeliser.compute();
		ASSERT_EQ(voxeliser.status(), Algorithm::Success);
		const auto labels = voxeliser.takeOutput().extractFirst<SharedImageSet>();
		ASSERT_TRUE(labels);
		ASSERT_EQ(labels->size(), 2);
		for (int frame = 0; frame < 2; ++frame)
		{
			const TypedImage<unsigned char>&got = bytes(*labels->get(frame)), &want = bytes(*expected->get(frame));
			ASSERT_EQ(got.size(), want.size());
			EXPECT_TRUE(std::equal(got.pointer(), got.pointer() + got.size(), want.pointer())) << frame;
		}
		Log::ScopedCapture capture;
		// The cube is gone before this run starts, so it has to fail with one error line. The
		// callback may fire again without harm, as resetting an empty unique_ptr does nothing.
		voxeliser.compute();
		EXPECT_EQ(voxeliser.status(), Algorithm::Failed);
		EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
	}
	{
		auto cube = SolidShapes::box(Eigen::Vector3d::Constant(-5), Eigen::Vector3d::Constant(5));
		MeshToLabelMapAlgorithm voxeliser(cube.get(), reference.get());
		// Removes the reference that the block above still needed, so this block has to come after
		// it.
		HostAtStep progress("Voxelising mesh", 1, [&] { reference.reset(); });
		voxeliser.setProgress(&progress);
		voxeliser.compute();
		EXPECT_EQ(voxeliser.status(), Algorithm::Success);
		Log::ScopedCapture capture;
		voxeliser.compute();
		EXPECT_EQ(voxeliser.status(), Algorithm::Failed);
		EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
	}
	{
		auto cube = SolidShapes::box(Eigen::Vector3d::Constant(-5), Eigen::Vector3d::Constant(5));
		// Named so that the check on the volume's name can show where it came from.
		cube->setName("cube");
		DistanceVolumeAlgorithm distances(cube.get());
		HostAtStep progress("Computing distance volume", 1, [&] { cube.reset(); });
		distances.setProgress(&progress);
		distances.compute();
		ASSERT_EQ(distances.status(), Algorithm::Success);
		const auto volume = distances.takeOutput().extractFirst<SharedImageSet>();
		ASSERT_TRUE(volume);
		// The cube no longer exists when the output is made ready, so its name must have been read
		// before it was deleted.
		EXPECT_EQ(volume->name(), "cube distance");
		Log::ScopedCapture capture;
		distances.compute();
		EXPECT_EQ(distances.status(), Algorithm::Failed);
		EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
	}
}
