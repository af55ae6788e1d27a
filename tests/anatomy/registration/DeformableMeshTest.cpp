/*
 * Checks the deformable registration of watertight meshes, from its default settings to its
 * behaviour when the host algorithm fails or when data is deleted under it. Most tests put spheres
 * under the same key in a fixed and a moving structure, run computeRegistration and judge the
 * result by distance to the fixed surface or by the captured log texts. The result describes a
 * movement and leaves the moving structure as it was; carried() applies it to vertices by hand. A
 * failure on one mesh fails its structure, and in the per-anatomy method a failing structure keeps
 * the whole collection from being changed.
 */
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/registration/DeformableMesh.h"
#include "tests/support/LogCapture.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"
#include "tests/support/RegistrationShapes.h"

#include <gtest/gtest.h>

#include <limits>

namespace Kestrion
{
namespace
{
using AnatomicalStructureRegistrations::DeformableMesh;
using namespace RegistrationShapes;

// A smooth displacement of at most 1.5 along the radius, plus a constant offset. For (10, 0, 0)
// the sine of 10/6 is about 0.995, so the radial part is 1.49 and the point goes to about (12.49,
// -0.5, 0.5). It varies over the surface, so no rigid movement or scaling can undo it.
Eigen::Vector3d bulge(const Eigen::Vector3d& p)
{
	return p + 1.5 * std::sin(p.x() / 6.0) * std::cos(p.y() / 8.0) * p.normalized() + Eigen::Vector3d(1.0, -0.5, 0.5);
}

/// Where the deformation takes the points of the mesh stored under `key`.
std::vector<Eigen::Vector3d> carried(const AnatomicalStructureDeformation& d, const std::string& key, const Mesh& mesh)
{
	// The order of the steps is fixed: the displacement of vertex i is added in the mesh's stored
	// coordinates, then the linear part of this mesh is applied, then that of the whole structure.
	// Displacements go by vertex index, so `mesh` must have the vertices of the registered one in
	// the same order.
	const AnatomicalStructurePointwiseDeformation& part = d.meshDeformations().at(key);
	std::vector<Eigen::Vector3d> out;
	for (std::size_t i = 0; i < mesh.vertices().size(); ++i)
		out.push_back(d.linearPart() * (part.linearPart() * (mesh.vertices()[i] + part.nonlinearPart()->at(i))));
	return out;
}

/// A registration with a grid of spacing about 1 on spheres of radius 10.
DeformableMesh coarse()
{
	DeformableMesh registration;
	// The spacing is a hundredth of the mesh's side times this multiplier: 20 / 100 * 5 = 1 for a
	// sphere of diameter 20. The default of 1 would give 0.2, a grid five times finer along each
	// axis.
	registration.p_spacingMultiplier = 5.0;
	registration.p_distCutoff = std::optional<double>(5.0);
	return registration;
}

TEST(DeformableMesh, DefaultsAndTheHostsInitialisationMode)
{
	const DeformableMesh registration;
	EXPECT_EQ(registration.registrationType(), AnatomicalStructureRegistration::Deformable);
	// configuration() writes the settings by name, so the defaults are read back the way a stored
	// configuration would show them.
	Properties properties;
	registration.configuration(&properties);
	EXPECT_EQ(properties.optionalParam<double>("spacingMultiplier"), 1.0);
	EXPECT_EQ(properties.optionalParam<unsigned long long>("memoryLimitMB"), 300u);
	EXPECT_EQ(registration.p_distCutoff.value(), std::nullopt);
	EXPECT_EQ(registration.p_initMode.value(), VolumeBasedMeshRegistrationAlgorithm::SimilarityInitialization);
	EXPECT_EQ(registration.p_initMode.attributes().at("values"), "None,Similarity,Rigid,Affine");
	// The list of allowed values hangs on the property as an attribute, not on its value, so a
	// copy has to carry it along separately.
	const DeformableMesh copy(registration);
	EXPECT_EQ(copy.p_initMode.attributes().at("values"), "None,Similarity,Rigid,Affine");
}

TEST(DeformableMesh, RecoversADeformedMeshAndCarriesTheKeypoints)
{
	const auto fixedMesh = icosphere(10.0, 2);
	// The moving mesh is the fixed one pushed through bulge, so the registration has to find the
	// way back. Both structures get copies, which keeps these two meshes at hand for the
	// comparisons.
	auto movingMesh = deformed(*fixedMesh, bulge);
	GenericAnatomicalStructure fixed("s");
	GenericAnatomicalStructure moving("s");
	fixed.meshes().set("surface", std::make_unique<Mesh>(*fixedMesh));
	moving.meshes().set("surface", std::make_unique<Mesh>(*movingMesh));
	moving.meshes().set("absent", icosphere(3.0, 1)); // no fixed counterpart: skipped
	// Placed exactly on a vertex, so the expected target of the keypoint can be read from the
	// carried vertices.
	moving.keypoints()["tip"].set(movingMesh->vertex(5));
	// Copied before the run to show afterwards that the stored moving mesh was not altered.
	const std::vector<Eigen::Vector3d> stored = movingMesh->vertices();

	const DeformableMesh registration = coarse();
	ASSERT_TRUE(registration.canRegister({fixed, moving, false, nullptr}));
	Log::ScopedCapture capture;
	const auto result = registration.computeRegistration({fixed, moving, false, nullptr});
	ASSERT_TRUE(result);
	const auto texts = capture.sink().texts(Log::Detail);
	// Exactly two texts: one for the skipped key and one for the mesh that ran. The elements are
	// indexed next, hence an ASSERT.
	ASSERT_EQ(texts.size(), 2u);
	EXPECT_EQ(texts[0], "Skipping mesh with key absent because it is not in fixed image");
	// rfind with position 0 matches at the start of the text only. The digits after "1." are left
	// open, since the bulge changes the size of the mesh and with it the spacing.
	EXPECT_EQ(texts[1].rfind("Deformable registration of s with mesh surface with spacing 1.", 0), 0u) << texts[1];
	EXPECT_EQ(moving.meshes().at("surface").value()->vertices(), stored);

	ASSERT_EQ(result->meshDeformations().size(), 1u);
	const auto points = carried(*result, "surface", *movingMesh);
	// Measured to the surface and not to the vertex of the same index, because vertices may slide
	// along the sphere without making the fit worse.
	for (std::size_t i = 0; i < points.size(); ++i)
		ASSERT_LT(distanceToSurface(*fixedMesh, points[i]), 1.0) << i;
	// The keypoint sat on vertex 5 and moves with it.
	ASSERT_EQ(result->keypointDeformations().count("tip"), 1u);
	// Unlike a mesh, a keypoint has no linear part of its own: its displacement is added to the
	// position and only the structure's linear part follows.
	const auto& [position, displacement] = result->keypointDeformations().at("tip");
	EXPECT_LT((result->linearPart() * (position + displacement) - points[5]).norm(), 0.05);
}

TEST(DeformableMesh, AKeypointWithoutPositionIsNotCarried)
{
	const auto fixedMesh = icosphere(10.0, 2);
	GenericAnatomicalStructure fixed("s");
	GenericAnatomicalStructure moving("s");
	fixed.meshes().set("surface", std::make_unique<Mesh>(*fixedMesh));
	moving.meshes().set("surface", deformed(*fixedMesh, bulge));
	moving.keypoints()["tip"].set(moving.meshes().at("surface").value()->vertex(5));
	moving.keypoints()["unset"];  // made, never given a position
	const DeformableMesh registration = coarse();
	Log::ScopedCapture capture;
	const auto result = registration.computeRegistration({fixed, moving, false, nullptr});
	ASSERT_TRUE(result);
	// Taken with the two counts below, this shows that the unset keypoint is left out altogether,
	// neither passed on with a value that is not finite nor able to spoil the rest.
	EXPECT_TRUE(result->allFinite());
	EXPECT_EQ(result->keypointDeformations().count("tip"), 1u);
	EXPECT_EQ(result->keypointDeformations().count("unset"), 0u);
	EXPECT_TRUE(capture.texts(Log::Warning).empty()) << ::testing::PrintToString(capture.texts(Log::Warning));
}

TEST(DeformableMesh, RigidKeepsScaleOneAndAnInitialTranslationIsMeasuredFromTheStart)
{
	const auto fixedMesh = icosphere(10.0, 2);
	// Before the start the moving sphere has radius 10.4 and its centre at x = 40, so the surfaces
	// are 40 - 10 - 10.4 = 19.6 apart. After the initial translation they are concentric, 0.4
	// apart.
	const Eigen::Vector3d shift(40, 0, 0);
	GenericAnatomicalStructure fixed("s");
	GenericAnatomicalStructure moving("s");
	fixed.meshes().set("surface", std::make_unique<Mesh>(*fixedMesh));
	moving.meshes().set("surface", deformed(*fixedMesh, [&](const Eigen::Vector3d& p) { return Eigen::Vector3d(1.04 * p + shift); }));
	const Mesh& movingMesh = *moving.meshes().at("surface").value();
	// Without a start of its own the host relies on the initial translation to find the fixed mesh.
	DeformableMesh registration = coarse();
	registration.p_initMode = VolumeBasedMeshRegistrationAlgorithm::NoInitialization;
	ScaledIso3 back = ScaledIso3::identity();
	back.translation() = -shift;
	const AnatomicalStructureDeformation initial(back);
	Log::ScopedCapture quiet;
	const auto result = registration.computeRegistration({fixed, moving, true, &initial});
	ASSERT_TRUE(result);
	for (const auto& [key, part] : result->meshDeformations())
		EXPECT_EQ(part.linearPart().scale(), 1.0) << key;
	for (const Eigen::Vector3d& p : carried(*result, "surface", movingMesh))
		ASSERT_LT(distanceToSurface(*fixedMesh, p), 1.0);
}

TEST(DeformableMesh, NeedsWatertightMeshesOfFiveVertices)
{
	// A tetrahedron is watertight but has four vertices.
	auto tetrahedron = std::make_unique<Mesh>();
	tetrahedron->setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
	// Secures the premise: the refusal below must come from the number of vertices, not from an
	// open surface.
	ASSERT_TRUE(tetrahedron->isWatertight(false));
	GenericAnatomicalStructure fixed("s");
	GenericAnatomicalStructure moving("s");
	fixed.meshes().set("m", std::move(tetrahedron));
	moving.meshes().set("m", icosphere(1.0, 1));
	Log::ScopedCapture capture;
	const DeformableMesh registration;
	EXPECT_FALSE(registration.canRegister({fixed, moving, false, nullptr}));
	EXPECT_FALSE(registration.computeRegistration({fixed, moving, false, nullptr}));
	// No text at all means that the pair was passed over before any mesh was started, as starting
	// one logs its spacing.
	EXPECT_TRUE(capture.sink().texts(Log::Detail).empty());
}

TEST(DeformableMesh, RefusesSettingsThatCannotWorkAndReportsHostFailures)
{
	GenericAnatomicalStructure fixed("s");
	GenericAnatomicalStructure moving("s");
	fixed.meshes().set("m", icosphere(10.0, 1));
	moving.meshes().set("m", icosphere(10.0, 1));
	// NaN compares false with everything, so a test such as "value <= 0" would let it through; the
	// NaN rows make sure that it is refused.
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// The rows change one setting each and leave the others at their defaults, so the message can
	// name just one. At the upper limit of 100 the spacing equals the mesh's side; 1ull << 30 lies
	// above the memory limit's maximum of 1048576, which is 1 << 20.
	const struct
	{
		std::function<void(DeformableMesh&)> set;
		std::string message;
	} cases[] = {
		{[](DeformableMesh& r) { r.p_spacingMultiplier = 0.0; }, "spacingMultiplier = 0 (greater than 0 and at most 100)"},
		{[&](DeformableMesh& r) { r.p_spacingMultiplier = nan; }, "spacingMultiplier = nan (greater than 0 and at most 100)"},
		// Past a spacing of the mesh's whole side, or one that overflows to infinity.
		{[](DeformableMesh& r) { r.p_spacingMultiplier = 1e5; }, "spacingMultiplier = 1e+05 (greater than 0 and at most 100)"},
		{[](DeformableMesh& r) { r.p_spacingMultiplier = 1e308; }, "spacingMultiplier = 1e+308 (greater than 0 and at most 100)"},
		{[](DeformableMesh& r) { r.p_memoryLimitMB = 0; }, "memoryLimitMB = 0 (from 1 to 1048576)"},
		{[](DeformableMesh& r) { r.p_memoryLimitMB = 1ull << 30; }, "memoryLimitMB = 1073741824 (from 1 to 1048576)"},
		{[&](DeformableMesh& r) { r.p_distCutoff = std::optional<double>(nan); }, "distCutoff = nan (greater than 0)"},
		{[](DeformableMesh& r) { r.p_distCutoff = std::optional<double>(-2.0); }, "distCutoff = -2 (greater than 0)"},
	};
	for (const auto& test : cases)
	{
		DeformableMesh registration;
		test.set(registration);
		Log::ScopedCapture capture;
		EXPECT_FALSE(registration.computeRegistration({fixed, moving, false, nullptr}));
		// The whole list is compared, so the text about starting a mesh must be absent: settings
		// are checked before any mesh is touched.
		EXPECT_EQ(capture.sink().texts(Log::Detail), std::vector<std::string>{"Failed to register deformably: settings outside their range: " + test.message});
	}

	// A mode the host does not know fails its initialisation: logged per key, no result.
	DeformableMesh registration;
	registration.p_initMode = static_cast<VolumeBasedMeshRegistrationAlgorithm::InitializationMode>(7);
	Log::ScopedCapture capture;
	EXPECT_FALSE(registration.computeRegistration({fixed, moving, false, nullptr}));
	const auto texts = capture.sink().texts(Log::Detail);
	// At least three, because the first and the last two are read below. What the host logs in
	// between is left open.
	ASSERT_GE(texts.size(), 3u);
	// Spheres of diameter 20 and the default multiplier: a hundredth of 20.
	EXPECT_EQ(texts.front(), "Deformable registration of s with mesh m with spacing 0.2");
	// The same kind of text is read under Log::Error in other tests, so the list for Log::Detail
	// includes errors too.
	EXPECT_EQ(texts[texts.size() - 2], "Deformable registration init failed for key m");
	EXPECT_EQ(texts.back(), "No successful deformable registrations");
}

TEST(DeformableMesh, AGridTooFineForTheHostNamesTheSettingThatMadeIt)
{
	GenericAnatomicalStructure fixed("s");
	GenericAnatomicalStructure moving("s");
	fixed.meshes().set("m", icosphere(10.0, 1));
	moving.meshes().set("m", icosphere(10.0, 1));
	// A hundredth of the spheres' side 20 times the multiplier: too fine to count its grid, or
	// below the smallest number.
	const struct
	{
		// Both multipliers are greater than 0 and pass the range check, so the failure shows only
		// in the host. 1e-300 gives 20 / 100 * 1e-300 = 2e-301. 1e-323 is held as 9.88131e-324,
		// twice the smallest double; a fifth of that is less than half the smallest one and rounds
		// to 0.
		double multiplier;
		std::string hostReason;
		std::string setting;
	} cases[] = {
		{1e-300, "Failed to initialize mesh registration: the grid spacing 2e-301 mm is too fine",
			"spacingMultiplier = 1e-300 gives a grid spacing of 2e-301 mm"},
		{1e-323, "Failed to initialize mesh registration: spacing must be positive and finite, not 0",
			"spacingMultiplier = 9.88131e-324 gives a grid spacing of 0 mm"},
	};
	for (const auto& c : cases)
	{
		DeformableMesh registration;
		registration.p_spacingMultiplier = c.multiplier;
		Log::ScopedCapture capture;
		EXPECT_FALSE(registration.computeRegistration({fixed, moving, false, nullptr}));
		const auto errors = capture.sink().texts(Log::Error);
		// Two errors exactly, as both are indexed below. The first is compared by its beginning
		// only, since the host may add to its reason; the second must match in full.
		ASSERT_EQ(errors.size(), 2u) << c.multiplier;
		// The host's reason, then which setting to change.
		EXPECT_EQ(errors[0].rfind(c.hostReason, 0), 0u) << errors[0];
		EXPECT_EQ(errors[1], "Deformable registration init failed for key m: " + c.setting + ", too fine for the registration; raise spacingMultiplier");
	}
}
TEST(DeformableMesh, AMeshTheHostFailsOnFailsTheStructureAfterTheOthersRan)
{
	GenericAnatomicalStructure fixed("s");
	GenericAnatomicalStructure moving("s");
	for (const char* key : {"a", "b"})
	{
		fixed.meshes().set(key, icosphere(10.0, 1));
		moving.meshes().set(key, icosphere(10.0, 1));
	}
	// The moving mesh "b" has no vertex left: the host refuses it, while "a" registers.
	moving.meshes().set("b", std::make_unique<Mesh>("empty"));
	const DeformableMesh registration;
	Log::ScopedCapture capture;
	// Success for a alone is not enough: one failing mesh leaves the structure without a result.
	// The last two checks show that a was started nonetheless and that the final error names b.
	EXPECT_FALSE(registration.computeRegistration({fixed, moving, false, nullptr}));
	const std::vector<std::string> errors = capture.sink().texts(Log::Error);
	EXPECT_EQ(errors.back(), "Deformable registration init failed for key b");
	const std::vector<std::string> notes = capture.sink().texts(Log::Detail);
	EXPECT_NE(std::find(notes.begin(), notes.end(), "Deformable registration of s with mesh a with spacing 0.2"), notes.end());
}
}
}

namespace Kestrion
{
TEST(DeformableMesh, AMeshWhoseFrameCannotBeInvertedFailsItsStructureAndTheMethod)
{
	// Two structures; the moving mesh of "b" lies in a flat frame: no registered vertex can be
	// written back into it.
	std::vector<std::unique_ptr<GenericAnatomicalStructure>> fixedStructures, movingStructures;
	for (const char* identifier : {"a", "b"})
	{
		fixedStructures.push_back(std::make_unique<GenericAnatomicalStructure>(identifier));
		movingStructures.push_back(std::make_unique<GenericAnatomicalStructure>(identifier));
		fixedStructures.back()->meshes().set("m", RegistrationShapes::icosphere(10.0, 1));
		movingStructures.back()->meshes().set("m", RegistrationShapes::icosphere(10.0, 1));
	}
	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	// With a zero on the z diagonal all points land in the plane z = 0, the matrix is singular and
	// has no inverse.
	flat(2, 2) = 0.0;
	// back() is the structure b, the last one made in the loop; a keeps its usual frame.
	movingStructures.back()->meshes().at("m").value()->setMatrixToWorld(flat);
	auto fixed = RegistrationFixtures::collectionOf(std::move(fixedStructures));
	auto moving = RegistrationFixtures::collectionOf(std::move(movingStructures));
	// Taken from structure 0, the one that can be registered, since it is the one that would
	// change if results were applied one by one.
	const std::vector<Eigen::Vector3d> before = moving->anatomicalStructure(0).meshes().at("m").value()->vertices();

	ASCRegistrationMethods::PerAnatomy<DeformableMesh> method("DeformableMesh", "Deformable Mesh");
	// Reaches the settings of the wrapped registration, giving a spacing of 1 for the spheres and
	// so a quicker run.
	method.reg().p_spacingMultiplier = 5.0;
	Log::ScopedCapture capture;
	EXPECT_FALSE(method.computeRegistration(*fixed, *moving));
	// Both errors belong to b, and the list is compared in full, so a must have run without any.
	EXPECT_EQ(capture.sink().texts(Log::Error),
		(std::vector<std::string>{"Failed to initialize mesh registration: the moving mesh's matrix to world cannot be inverted",
			"Deformable registration init failed for key m"}));
	const std::vector<std::string> notes = capture.sink().texts(Log::Info);
	EXPECT_NE(std::find(notes.begin(), notes.end(), "Registering b with method Per-Anatomy Deformable Mesh failed."), notes.end());
	// Although a has a result, it must not be applied once b has failed: the collection is changed
	// as a whole or not at all.
	EXPECT_EQ(moving->anatomicalStructure(0).meshes().at("m").value()->vertices(), before) << "nothing is applied";
}
}

#include "tests/support/HostAtStep.h"

namespace Kestrion
{
// A receiver of the host's progress deletes a structure, or a mesh out of one: the registration
// ends or fails that mesh, reads nothing that went and gives no result.
TEST(DeformableMesh, FailsWhereAReceiverOfItsProgressDeletesAStructureOrAMesh)
{
	using Structure = std::unique_ptr<GenericAnatomicalStructure>;
	// The callbacks take the owning pointers by reference, since a reset has to reach the test's
	// own objects. The mesh rows drop what take() hands back, and with it the mesh. Deleting a
	// structure ends the run with one general text, while deleting a mesh gives an error that
	// names its key.
	const struct
	{
		const char* name;
		std::function<void(Structure&, Structure&)> remove;
		const char* error;
	} cases[] = {
		{"fixed structure", [](Structure& fixed, Structure&) { fixed.reset(); },
			"Failed to register deformably: a structure was deleted during the registration"},
		{"moving structure", [](Structure&, Structure& moving) { moving.reset(); },
			"Failed to register deformably: a structure was deleted during the registration"},
		{"fixed mesh", [](Structure& fixed, Structure&) { fixed->meshes().take("a"); }, "Deformable registration failed for key a"},
		{"moving mesh", [](Structure&, Structure& moving) { moving->meshes().take("a"); },
			"Deformable registration failed for key a: the moving mesh was deleted during the registration"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto fixed = std::make_unique<GenericAnatomicalStructure>("s");
		auto moving = std::make_unique<GenericAnatomicalStructure>("s");
		// Two meshes, so that when the callback runs for a there is still b to come, which must
		// not be looked up in a deleted structure.
		for (const char* key : {"a", "b"})
		{
			fixed->meshes().set(key, icosphere(10.0, 1));
			moving->meshes().set(key, icosphere(10.0, 1));
		}
		DeformableMesh registration = coarse();
		// Runs the deletion from inside the host's progress report, at step 1 of "Registering
		// meshes", while computeRegistration is still on the stack. The lambda captures by
		// reference, so it acts on the structures of this row.
		HostAtStep host("Registering meshes", 1, [&] { c.remove(fixed, moving); });
		registration.setProgress(&host);
		Log::ScopedCapture capture;
		EXPECT_FALSE(registration.computeRegistration({*fixed, *moving, false, nullptr}));
		const std::vector<std::string> errors = capture.sink().texts(Log::Error);
		// Searched for and not compared as a list, because other errors may stand beside the
		// expected one.
		EXPECT_NE(std::find(errors.begin(), errors.end(), c.error), errors.end()) << ::testing::PrintToString(errors);
	}
}
}
