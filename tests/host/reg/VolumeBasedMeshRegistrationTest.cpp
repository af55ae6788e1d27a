#include "tests/support/LogCapture.h"
#include "tests/support/TestProgress.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/reg/VolumeBasedMeshRegistrationAlgorithm.h"
#include "tests/support/RegistrationShapes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>

namespace Kestrion
{
namespace
{
using namespace RegistrationShapes;

/// A smooth bulge of up to 1.5 on a sphere of radius 10, then a turn and a shift.
Eigen::Vector3d knownField(const Eigen::Vector3d& p)
{
	const Eigen::Vector3d bulged = p + 1.5 * std::sin(p.x() / 6.0) * std::cos(p.y() / 8.0) * p.normalized();
	return Eigen::AngleAxisd(0.15, Eigen::Vector3d(1, 2, 3).normalized()) * bulged + Eigen::Vector3d(2.0, -1.0, 0.5);
}

void configure(VolumeBasedMeshRegistrationAlgorithm& algorithm, double spacing)
{
	algorithm.p_spacing = spacing;
	algorithm.p_distanceCutoff = 5.0 * spacing;
	algorithm.p_symmetric = true;
	algorithm.p_memoryLimitMB = std::optional<std::uint64_t>(300);
}

/// `configure` with spacing 1, the given iteration count, both meshes and the cloud carried along.
void attach(VolumeBasedMeshRegistrationAlgorithm& algorithm, const Mesh& fixed, Mesh& moving, PointCloud& cloud, int iterations)
{
	configure(algorithm, 1.0);
	algorithm.p_iterations = iterations;
	algorithm.pointCloud = &cloud;
	algorithm.setFixed(&fixed);
	algorithm.setMoving(&moving);
}

/// A sphere and the same deformed by the known field, with a cloud of its vertices, attached to a
/// run of five iterations. The run goes first, before the meshes it watches.
struct KnownFieldRun
{
	std::unique_ptr<Mesh> fixed = icosphere(10.0, 2);
	std::unique_ptr<Mesh> moving = deformed(*fixed, knownField);
	PointCloud cloud{moving->vertices(), nullptr, nullptr, ""};
	const std::vector<Eigen::Vector3d> points = cloud.points();
	VolumeBasedMeshRegistrationAlgorithm algorithm;

	KnownFieldRun() { attach(algorithm, *fixed, *moving, cloud, 5); }
};

TEST(VolumeBasedMeshRegistration, RecoversASmoothDeformationBelowTheGridSpacing)
{
	const auto fixed = icosphere(10.0, 3);
	auto moving = deformed(*fixed, knownField);
	const Mesh::Index vertices = moving->numberOfVertices();
	const auto faces = moving->faces();
	// The attached cloud holds the moving vertices: the same field must take it where it takes them.
	PointCloud cloud(moving->vertices(), nullptr, nullptr, "");

	VolumeBasedMeshRegistrationAlgorithm algorithm;
	configure(algorithm, 1.0);
	algorithm.pointCloud = &cloud;
	algorithm.setFixed(fixed.get());
	algorithm.setMoving(moving.get());
	ASSERT_EQ(algorithm.initialize(), Algorithm::Success);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);

	EXPECT_EQ(moving->numberOfVertices(), vertices);
	EXPECT_EQ(moving->faces(), faces);
	double sum = 0.0, worst = 0.0;
	for (const Eigen::Vector3d& v : moving->vertices())
	{
		const double d = distanceToSurface(*fixed, v);
		sum += d;
		worst = std::max(worst, d);
	}
	EXPECT_LT(sum / static_cast<double>(vertices), 0.25);
	EXPECT_LT(worst, 1.0);
	ASSERT_EQ(cloud.size(), vertices);
	for (Mesh::Index i = 0; i < vertices; ++i)
		ASSERT_LT((cloud.point(i) - moving->vertex(i)).norm(), 1e-9) << i;
}

TEST(VolumeBasedMeshRegistration, IdenticalMeshesStayWhereTheyAre)
{
	const auto fixed = icosphere(10.0, 3);
	auto moving = deformed(*fixed, [](const Eigen::Vector3d& p) { return p; });
	PointCloud cloud(moving->vertices(), nullptr, nullptr, "");
	VolumeBasedMeshRegistrationAlgorithm algorithm;
	attach(algorithm, *fixed, *moving, cloud, 60);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	for (Mesh::Index i = 0; i < moving->numberOfVertices(); ++i)
	{
		ASSERT_LT((moving->vertex(i) - fixed->vertex(i)).norm(), 1e-9) << i;
		ASSERT_LT((cloud.point(i) - fixed->vertex(i)).norm(), 1e-9) << i;
	}
}

TEST(VolumeBasedMeshRegistration, CoarseLevelsReachABulgeBeyondTheCutoff)
{
	// A bulge of up to 4 on a sphere of radius 10, registered with a cutoff of 2.5: on the finest
	// level alone the bulge's top lies beyond any attraction and the mesh stays short of it.
	const auto fixed = deformed(*icosphere(10.0, 2), [](const Eigen::Vector3d& p) {
		const double top = p.normalized().z();
		return Eigen::Vector3d(p + 4.0 * std::exp(-(1.0 - top) / 0.15) * p.normalized());
	});
	struct Run
	{
		double meanDistance;
		double worstDistance;
		std::size_t unreached;
		double reported;
		std::vector<std::string> warnings;
	};
	const auto run = [&](int levels) {
		auto moving = icosphere(10.0, 2);
		VolumeBasedMeshRegistrationAlgorithm algorithm;
		configure(algorithm, 0.5);
		algorithm.p_initializationMode = VolumeBasedMeshRegistrationAlgorithm::NoInitialization;
		algorithm.p_levels = levels;
		algorithm.setFixed(fixed.get());
		algorithm.setMoving(moving.get());
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Success);
		Run result{0.0, 0.0, algorithm.unreachedVertices(), algorithm.finalResidual(), capture.sink().texts(Log::Warning)};
		for (const Eigen::Vector3d& v : moving->vertices())
		{
			const double d = distanceToSurface(*fixed, v);
			result.meanDistance += d / static_cast<double>(moving->numberOfVertices());
			result.worstDistance = std::max(result.worstDistance, d);
		}
		return result;
	};
	const Run single = run(1);
	EXPECT_GT(single.worstDistance, 1.0);
	ASSERT_GT(single.unreached, 0u);
	// The vertices left behind count at the cutoff, not as matched.
	EXPECT_GE(single.reported, 2.5 * static_cast<double>(single.unreached) / 162.0);
	EXPECT_EQ(single.warnings, std::vector<std::string>{fmt::format("{} of 162 moving vertices stayed beyond the distance cutoff of 2.5", single.unreached)});

	const Run layered = run(3);
	EXPECT_EQ(layered.unreached, 0u);
	EXPECT_TRUE(layered.warnings.empty());
	EXPECT_LT(layered.worstDistance, 0.25);
	EXPECT_LT(layered.meanDistance, 0.25 * single.meanDistance);
	EXPECT_NEAR(layered.reported, layered.meanDistance, 0.02);
}

TEST(VolumeBasedMeshRegistration, KeepsTheGridWithinTheMemoryLimit)
{
	const auto fixed = icosphere(10.0, 2);
	auto moving = deformed(*fixed, [](const Eigen::Vector3d& p) { return Eigen::Vector3d(1.05 * p + Eigen::Vector3d(0.5, 0, 0)); });
	VolumeBasedMeshRegistrationAlgorithm algorithm;
	configure(algorithm, 0.02); // some 10⁹ nodes uncapped
	algorithm.p_memoryLimitMB = std::optional<std::uint64_t>(1);
	algorithm.setFixed(fixed.get());
	algorithm.setMoving(moving.get());
	Log::ScopedCapture capture;
	ASSERT_EQ(algorithm.initialize(), Algorithm::Success);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	const double spacing = algorithm.gridSpacing();
	EXPECT_GT(spacing, 0.02);
	const double side = 22.0 / spacing + 9.0; // the meshes' box with the padding nodes
	EXPECT_LE(side * side * side * VolumeBasedMeshRegistrationAlgorithm::bytesPerNode, 1.1 * 1024 * 1024);
	const auto warnings = capture.sink().texts(Log::Warning);
	ASSERT_FALSE(warnings.empty());
	EXPECT_EQ(warnings.front().rfind("Grid spacing raised from 0.02 to ", 0), 0u) << warnings.front();
}

TEST(VolumeBasedMeshRegistration, RefusesSettingsThatCannotWork)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const struct
	{
		const char* what;
		double spacing;
		double cutoff;
		std::optional<std::uint64_t> memory;
		const char* message;
		int levels = 3;
		int iterations = 60;
	} cases[] = {
		{"zero spacing", 0.0, 1.0, 300, "spacing must be positive and finite, not 0"},
		{"negative spacing", -1.0, 1.0, 300, "spacing must be positive and finite, not -1"},
		{"NaN spacing", nan, 1.0, 300, "spacing must be positive and finite, not nan"},
		{"NaN cutoff", 1.0, nan, 300, "distance cutoff must be positive and finite, not nan"},
		{"zero memory", 1.0, 1.0, 0, "memory limit must be from 1 to 1048576 MB, not 0"},
		{"absurd memory", 1.0, 1.0, std::uint64_t(1) << 40, "memory limit must be from 1 to 1048576 MB, not 1099511627776"},
		{"unlimited tiny grid", 1e-6, 1.0, std::nullopt, "a grid of "},
		// So fine that the grid cannot be counted: the cap would raise it past every number.
		{"spacing the cap cannot raise", 1e-300, 1.0, 300,
			"the grid spacing 1e-300 mm is too fine to be raised to one within the memory limit of 300 MB (raising it gave inf) over "},
		{"no level", 1.0, 1.0, 300, "levels must be from 1 to 8, not 0", 0},
		{"too many levels", 1.0, 1.0, 300, "levels must be from 1 to 8, not 9", 9},
		// More steps than the progress can count.
		{"iterations past counting", 1.0, 1.0, 300, "1073741824 iterations on each of 2 levels are too many", 2, 1 << 30},
	};
	const auto fixed = icosphere(10.0, 1);
	for (const auto& test : cases)
	{
		auto moving = std::make_unique<Mesh>(*fixed);
		VolumeBasedMeshRegistrationAlgorithm algorithm;
		algorithm.p_spacing = test.spacing;
		algorithm.p_distanceCutoff = test.cutoff;
		algorithm.p_memoryLimitMB = test.memory;
		algorithm.p_levels = test.levels;
		algorithm.p_iterations = test.iterations;
		algorithm.setFixed(fixed.get());
		algorithm.setMoving(moving.get());
		Log::ScopedCapture capture;
		EXPECT_EQ(algorithm.initialize(), Algorithm::Failed) << test.what;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed) << test.what;
		EXPECT_EQ(moving->vertices(), fixed->vertices()) << test.what;
		const auto errors = capture.sink().texts(Log::Error);
		ASSERT_FALSE(errors.empty()) << test.what;
		EXPECT_EQ(errors.front().rfind(std::string("Failed to initialize mesh registration: ") + test.message, 0), 0u) << errors.front();
	}

	VolumeBasedMeshRegistrationAlgorithm missing;
	Log::ScopedCapture capture;
	EXPECT_EQ(missing.initialize(), Algorithm::MissingInput);
}

TEST(VolumeBasedMeshRegistration, RefusesTheGridOfAStartThatLeavesTheMeshesFarApart)
{
	// Initialising lays the meshes over each other to size the grid; without a start transform
	// the run's grid has to span the kilometres between them.
	const auto fixed = icosphere(10.0, 1);
	auto moving = deformed(*fixed, [](const Eigen::Vector3d& p) { return Eigen::Vector3d(p + Eigen::Vector3d(1e9, 0, 0)); });
	const std::vector<Eigen::Vector3d> before = moving->vertices();
	VolumeBasedMeshRegistrationAlgorithm algorithm;
	algorithm.p_spacing = 1.0;
	algorithm.p_levels = 1;
	algorithm.p_initializationMode = VolumeBasedMeshRegistrationAlgorithm::NoInitialization;
	algorithm.setFixed(fixed.get());
	algorithm.setMoving(moving.get());
	Log::ScopedCapture capture;
	ASSERT_EQ(algorithm.initialize(), Algorithm::Success);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_EQ(moving->vertices(), before);
	const auto errors = capture.sink().texts(Log::Error);
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_EQ(errors.front().rfind("Failed to register meshes: a grid of ", 0), 0u) << errors.front();
}
}
}

namespace Kestrion
{
TEST(VolumeBasedMeshRegistration, ReportsIterationsAndACancelLeavesTheMeshes)
{
	const auto fixed = RegistrationShapes::icosphere(10.0, 2);
	auto moving = RegistrationShapes::deformed(*fixed, knownField);
	const std::vector<Eigen::Vector3d> before = moving->vertices();
	PointCloud cloud(before, nullptr, nullptr, "");
	VolumeBasedMeshRegistrationAlgorithm algorithm;
	attach(algorithm, *fixed, *moving, cloud, 20);
	TestProgress progress(5, "Registering meshes");
	algorithm.setProgress(&progress);
	Log::ScopedCapture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_TRUE(algorithm.canceled());
	EXPECT_TRUE(capture.texts().empty());
	EXPECT_EQ(moving->vertices(), before);
	for (PointCloud::Index i = 0; i < cloud.size(); ++i)
		EXPECT_EQ(cloud.point(i), before[static_cast<size_t>(i)]);
	EXPECT_EQ(progress.startedTasks(), std::vector<std::string>{"Registering meshes"});
	EXPECT_EQ(progress.openTasks(), 0);

	// Without a cancel the same run goes through and clears the flag.
	TestProgress watching;
	algorithm.setProgress(&watching);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_FALSE(algorithm.canceled());
	EXPECT_GE(watching.events().size(), 3u);
}

TEST(VolumeBasedMeshRegistration, ACancelDuringTheStartAlignmentStopsIt)
{
	// The start searches every vertex some eighty times: a cancel asked for meanwhile ends the run
	// there, before the start is reported done, not after it.
	KnownFieldRun run;
	const std::vector<Eigen::Vector3d> before = run.moving->vertices();
	TestProgress progress(0, "Registering meshes");
	run.algorithm.setProgress(&progress);
	Log::ScopedCapture capture;
	run.algorithm.compute();
	EXPECT_EQ(run.algorithm.status(), Algorithm::Failed);
	EXPECT_TRUE(run.algorithm.canceled());
	EXPECT_TRUE(capture.texts().empty());
	EXPECT_EQ(run.moving->vertices(), before);
	EXPECT_EQ(run.cloud.points(), run.points);
	for (const TestProgress::Event& event : progress.events())
		EXPECT_EQ(event.currentStep, 0) << "the run went past its start alignment";
	EXPECT_EQ(progress.cancelQueries(), 1);
}
}

namespace Kestrion
{
TEST(VolumeBasedMeshRegistration, FailsWithTheReasonWhereItCouldNotPlaceEveryPoint)
{
	const auto fixed = RegistrationShapes::icosphere(10.0, 1);
	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	flat(2, 2) = 0.0;
	const double infinity = std::numeric_limits<double>::infinity();
	const struct
	{
		const char* what;
		std::function<void(Mesh&, PointCloud&)> spoil;
		const char* reason;
	} cases[] = {
		{"flat moving mesh", [&](Mesh& m, PointCloud&) { m.setMatrixToWorld(flat); }, "the moving mesh's matrix to world cannot be inverted"},
		{"flat point cloud", [&](Mesh&, PointCloud& c) { c.setMatrixToWorld(flat); }, "the point cloud's matrix to world cannot be inverted"},
		{"infinite point", [&](Mesh&, PointCloud& c) { c.setPoint(3, Eigen::Vector3d(infinity, 0, 0)); }, "point 3 of the point cloud is not finite"},
	};
	for (const auto& test : cases)
	{
		auto moving = std::make_unique<Mesh>(*fixed);
		PointCloud cloud(fixed->vertices(), nullptr, nullptr, "");
		test.spoil(*moving, cloud);
		const std::vector<Eigen::Vector3d> vertices = moving->vertices();
		const std::vector<Eigen::Vector3d> points = cloud.points();
		VolumeBasedMeshRegistrationAlgorithm algorithm;
		attach(algorithm, *fixed, *moving, cloud, 2);
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed) << test.what;
		EXPECT_EQ(capture.sink().texts(Log::Error), std::vector<std::string>{std::string("Failed to initialize mesh registration: ") + test.reason})
			<< test.what;
		EXPECT_EQ(moving->vertices(), vertices) << test.what;
		EXPECT_EQ(cloud.points(), points) << test.what;
	}
}
}

#include "tests/support/HostAtStep.h"

namespace Kestrion
{
// The host deletes data while the run reports progress: the run ends there, reads nothing that
// went and moves nothing, and says which input went.
TEST(VolumeBasedMeshRegistration, FailsWhereAReceiverOfItsProgressDeletesAnInput)
{
	enum Input { Fixed, Moving, Cloud };
	const struct
	{
		Input deleted;
		int step;
		const char* named;
	} cases[] = {
		{Fixed, 1, "fixed mesh"}, {Fixed, 3, "fixed mesh"}, {Moving, 1, "moving mesh"},
		{Moving, 2, "moving mesh"}, {Cloud, 1, "point cloud"}, {Cloud, 4, "point cloud"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(fmt::format("input {} at step {}", static_cast<int>(c.deleted), c.step));
		std::unique_ptr<Mesh> fixed = RegistrationShapes::icosphere(10.0, 2);
		std::unique_ptr<Mesh> moving = RegistrationShapes::deformed(*fixed, knownField);
		const std::vector<Eigen::Vector3d> before = moving->vertices();
		auto cloud = std::make_unique<PointCloud>(before, nullptr, nullptr, "");
		VolumeBasedMeshRegistrationAlgorithm algorithm;
		attach(algorithm, *fixed, *moving, *cloud, 5);
		HostAtStep host("Registering meshes", c.step, [&] {
			if (c.deleted == Fixed)
				fixed.reset();
			else if (c.deleted == Moving)
				moving.reset();
			else
				cloud.reset();
		});
		algorithm.setProgress(&host);
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_FALSE(algorithm.canceled());
		const std::vector<std::string> errors = capture.texts(Log::Error);
		ASSERT_EQ(errors.size(), 1u);
		EXPECT_NE(errors[0].find(c.named), std::string::npos) << errors[0];
		if (moving)
		{
			EXPECT_EQ(moving->vertices(), before);
		}
		if (cloud)
		{
			for (PointCloud::Index i = 0; i < cloud->size(); ++i)
				EXPECT_EQ(cloud->point(i), before[static_cast<size_t>(i)]);
		}
	}
}

TEST(VolumeBasedMeshRegistration, LetsGoOfACloudDeletedOnceAttached)
{
	// Deleted before `initialize` or before `compute`: nothing reads the cloud after that, and the
	// meshes are registered without it.
	for (const bool beforeInitialize : {true, false})
	{
		const std::unique_ptr<Mesh> fixed = RegistrationShapes::icosphere(10.0, 2);
		const std::unique_ptr<Mesh> moving = RegistrationShapes::deformed(*fixed, knownField);
		auto cloud = std::make_unique<PointCloud>(moving->vertices(), nullptr, nullptr, "");
		VolumeBasedMeshRegistrationAlgorithm algorithm;
		attach(algorithm, *fixed, *moving, *cloud, 5);
		if (beforeInitialize)
			cloud.reset();
		ASSERT_EQ(algorithm.initialize(), Algorithm::Success) << beforeInitialize;
		cloud.reset();
		EXPECT_TRUE(algorithm.pointCloud == nullptr) << beforeInitialize;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Success) << beforeInitialize;
	}
}
}

namespace Kestrion
{
TEST(VolumeBasedMeshRegistration, RegistersOntoTheFixedMeshAsTheRunFoundIt)
{
	// The host gives the fixed mesh a finer surface while the run reports its start: the run goes
	// on with the surface it started from, vertices and faces alike.
	const auto registered = [](bool refine) {
		KnownFieldRun run;
		const std::unique_ptr<Mesh> finer = RegistrationShapes::icosphere(12.0, 3);
		HostAtStep host("Registering meshes", 1, [&] {
			if (refine)
				run.fixed->setGeometry(finer->vertices(), finer->faces());
		});
		run.algorithm.setProgress(&host);
		run.algorithm.compute();
		EXPECT_EQ(run.algorithm.status(), Algorithm::Success) << refine;
		return run.moving->vertices();
	};
	EXPECT_EQ(registered(true), registered(false));
}
}

namespace Kestrion
{
TEST(VolumeBasedMeshRegistration, FailsWhereAReceiverOfItsProgressGivesTheMovingMeshOtherVertices)
{
	// The host gives the moving mesh fewer vertices while the run reports progress: the positions
	// found are those of the vertices the run started from, and none of them is written.
	KnownFieldRun run;
	const std::unique_ptr<Mesh> coarser = RegistrationShapes::icosphere(10.0, 1);
	HostAtStep host("Registering meshes", 2, [&] { run.moving->setGeometry(coarser->vertices(), coarser->faces()); });
	run.algorithm.setProgress(&host);
	Log::ScopedCapture capture;
	run.algorithm.compute();
	EXPECT_EQ(run.algorithm.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Failed to register meshes: the moving mesh's vertices changed during the registration; the meshes are "
								 "left as they are"});
	EXPECT_EQ(run.moving->vertices(), coarser->vertices());
	EXPECT_EQ(run.cloud.points(), run.points);
}

TEST(VolumeBasedMeshRegistration, ARunSizesItsGridForTheSettingsChangedAfterInitialize)
{
	// `initialize` sized the grid for the settings of its time; a run takes those it is given.
	KnownFieldRun run;
	ASSERT_EQ(run.algorithm.initialize(), Algorithm::Success);
	ASSERT_EQ(run.algorithm.gridSpacing(), 1.0);
	run.algorithm.p_spacing = 2.0;
	run.algorithm.compute();
	ASSERT_EQ(run.algorithm.status(), Algorithm::Success);
	EXPECT_EQ(run.algorithm.gridSpacing(), 2.0);

	// A memory limit raised after a run capped the spacing lets the next run use the spacing asked for.
	run.algorithm.p_spacing = 0.05;
	run.algorithm.p_memoryLimitMB = std::optional<std::uint64_t>(1);
	Log::ScopedCapture capture;
	ASSERT_EQ(run.algorithm.initialize(), Algorithm::Success);
	ASSERT_GT(run.algorithm.gridSpacing(), 0.05);
	run.algorithm.p_spacing = 1.0;
	run.algorithm.p_memoryLimitMB = std::optional<std::uint64_t>(300);
	run.algorithm.compute();
	ASSERT_EQ(run.algorithm.status(), Algorithm::Success);
	EXPECT_EQ(run.algorithm.gridSpacing(), 1.0);
}

TEST(VolumeBasedMeshRegistration, ChecksItsInputsAgainWhenTheyChangeAfterInitialize)
{
	// Emptied between `initialize` and `compute`: the run fails as `initialize` would have, instead
	// of reporting success over nothing to register onto or nothing to move.
	for (const bool emptyFixed : {true, false})
	{
		SCOPED_TRACE(emptyFixed ? "fixed emptied" : "moving emptied");
		KnownFieldRun run;
		ASSERT_EQ(run.algorithm.initialize(), Algorithm::Success);
		(emptyFixed ? *run.fixed : *run.moving).setGeometry({}, {});
		Log::ScopedCapture capture;
		run.algorithm.compute();
		EXPECT_EQ(run.algorithm.status(), Algorithm::Failed);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{emptyFixed ? "Failed to register meshes: fixed mesh has no faces"
																				   : "Failed to register meshes: moving mesh has no vertices"});
		EXPECT_EQ(run.cloud.points(), run.points);
	}
}
}
