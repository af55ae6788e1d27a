// The categories and levels of what the registration methods and the collection registration log:
// the methods and per-structure registrations log under the empty category, the collection
// registration under its own.
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/registration/ReturnError.h"
#include "host/lib/mesh/Mesh.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"
#include "tests/support/RegistrationShapes.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
using namespace RegistrationFixtures;
using AnatomicalStructureRegistrations::DeformableMesh;
using AnatomicalStructureRegistrations::ImageRegistration;
using RegistrationShapes::blobImage;
using RegistrationShapes::icosphere;

TEST(LogCategories, TranslationAlignment)
{
	// Two empty collections are enough to reach the error, since the method finds no structure to
	// work on.
	expectLogged({{"nothing to align",
		[] {
			GenericASC fixed, moving;
			ASCRegistrationMethods::AlignStructuresByTranslation().computeRegistration(fixed, moving);
		},
		{{Log::Error, "", "No structures to align"}}}});
}

TEST(LogCategories, PerStructureWrapperAndAutomaticChoice)
{
	expectLogged({{"keypoints under other keys",
		[] {
			auto fixed = collectionWith(structureWith("a", {{0, 0, 0}}));
			auto moving = collectionWith(std::make_unique<GenericAnatomicalStructure>("a"));
			// Both structures are called "a", so they pair up, but the moving keypoint sits under
			// a key the fixed one lacks. The automatic choice then finds no method, and the
			// wrapper adds its own record that the structure failed; both are Info, not errors.
			moving->anatomicalStructure(0).keypoints()["other"].set(Eigen::Vector3d(1, 0, 0));
			ASCRegistrationMethods::PerAnatomy<AutomaticRegistration>("Automatic", "Automatic").computeRegistration(*fixed, *moving);
		},
		{{Log::Info, "", "Failed to find suitable registration method for a"},
			{Log::Info, "", "Registering a with method Per-Anatomy Automatic failed."}}}});
}

TEST(LogCategories, PointsAndPlanes)
{
	expectLogged({{"planes through the anchor",
		[] {
			// The plane with normal (0, 0, 1) through (3, 4, 5) is z = 5, and the only keypoint
			// has z = 5 as well. Its distance to the plane is therefore 0, which leaves the solver
			// a singular system, reported as a warning.
			const std::vector<Eigen::Vector4d> through = {planeThrough({0, 0, 1}, {3, 4, 5})};
			auto fixed = structureWith("s", {{3, 4, 5}}, through);
			auto moving = structureWith("s", {{3, 4, 5}}, through);
			PointsAndPlanes(PointsAndPlanes::RotationWithPlanes).computeRegistration({*fixed, *moving, false, nullptr});
		},
		{{Log::Warning, "", "Singular transformation encountered"}}}});
}

TEST(LogCategories, DeformableMesh)
{
	GenericAnatomicalStructure fixed("s"), moving("s");
	// The keys cover three outcomes: "m" is usable on both sides, "x" exists only in the moving
	// structure, and "b" is on both sides but empty in the moving one, so it passes the key check
	// and fails at initialisation. The skip of "x" is expected ahead of the registration of "m",
	// although "m" is set first.
	for (const char* key : {"m", "b"})
		fixed.meshes().set(key, icosphere(10.0, 1));
	moving.meshes().set("m", icosphere(10.0, 1));
	moving.meshes().set("x", icosphere(10.0, 1));
	moving.meshes().set("b", std::make_unique<Mesh>("empty"));
	expectLogged({
		{"a setting outside its range",
			[&] {
				DeformableMesh registration;
				// Zero is the excluded lower bound. The range error is the sole record expected,
				// so the settings must be checked before the keys are walked, even though these
				// meshes would log more.
				registration.p_spacingMultiplier = 0.0;
				registration.computeRegistration({fixed, moving, false, nullptr});
			},
			{{Log::Error, "", "Failed to register deformably: settings outside their range: spacingMultiplier = 0 (greater than 0 and at most 100)"}}},
		{"a key on one side, one the host refuses",
			[&] { DeformableMesh().computeRegistration({fixed, moving, false, nullptr}); },
			{{Log::Detail, "", "Skipping mesh with key x because it is not in fixed image"},
				{Log::Detail, "", "Deformable registration of s with mesh m with spacing 0.2"},
				{Log::Error, "", "Deformable registration init failed for key b"}}},
	});
}

TEST(LogCategories, RigidImages)
{
	GenericAnatomicalStructure fixed("s"), moving("s");
	fixed.images().set("a", blobImage(16));
	moving.images().set("a", blobImage(16));
	moving.images().set("c", blobImage(16));
	// It carries the same identifier as the others, so only the key "z" keeps it from matching. A
	// single unmatched key is a Detail because "a" still registers; no key in common at all is a
	// Warning.
	GenericAnatomicalStructure elsewhere("s");
	elsewhere.images().set("z", blobImage(16));
	expectLogged({
		{"a key on one side",
			[&] { ImageRegistration().computeRegistration({fixed, moving, false, nullptr}); },
			{{Log::Detail, "", "Linear image registration of s"},
				{Log::Detail, "", "Skipping image with key c because it is not in fixed image"}}},
		{"no common key",
			[&] { ImageRegistration().computeRegistration({fixed, elsewhere, false, nullptr}); },
			{{Log::Warning, "", "Skipping rigid image registration of s: …"}}},
	});
}

TEST(LogCategories, ICP)
{
	expectLogged({
		{"no common point set",
			[] {
				// These structures pair by name but hold keypoints and no mesh, which gives ICP no
				// point set to search.
				auto fixed = collectionWith(structureWith("a", {{0, 0, 0}}));
				auto moving = collectionWith(structureWith("a", {{1, 0, 0}}));
				ASCRegistrationMethods::ICP().computeRegistration(*fixed, *moving);
			},
			{{Log::Error, "", "No suitable point sets found for computing ICP correspondences."}}},
		{"an empty mesh under a common key",
			[] {
				auto fixed = collectionWith(std::make_unique<GenericAnatomicalStructure>("a"));
				auto moving = collectionWith(std::make_unique<GenericAnatomicalStructure>("a"));
				fixed->anatomicalStructure(0).meshes().set("m", icosphere(10.0, 1));
				// The key "m" matches on both sides, so the pair is found first and dropped only
				// because the moving mesh has no points.
				moving->anatomicalStructure(0).meshes().set("m", std::make_unique<Mesh>("empty"));
				ASCRegistrationMethods::ICP().computeRegistration(*fixed, *moving);
			},
			{{Log::Warning, "", "Skipping empty point set for a m"}}},
		{"a setting outside its range",
			[] {
				GenericASC fixed, moving;
				ASCRegistrationMethods::ICP icp;
				// Zero is just below the minimum of 1. The collections are empty too, yet the
				// expected error names the setting, so the range check has to come before the
				// search for point sets.
				icp.maxIterations = 0;
				icp.computeRegistration(fixed, moving);
			},
			{{Log::Error, "", "Failed to run ICP: settings outside their range: maxIterations = 0 (at least 1)"}}},
	});
}

TEST(LogCategories, ErrorStandInAndCollectionRegistration)
{
	// Needed before the sequence cases below, which look methods up by name.
	registerMethods();
	const std::string category = "AnatomyPlugin.ASCRegistration";
	expectLogged({
		{"the stand-in alone",
			[] {
				GenericASC fixed, moving;
				ASCRegistrationMethods::ReturnError("why").computeRegistration(fixed, moving);
			},
			{{Log::Error, "", "Error: why"}}},
		{"a sequence with a stand-in",
			[] {
				GenericASC fixed, moving;
				ASCRegistration registration(fixed, moving, nullptr, nullptr);
				registration.insertIntoRegistrationSequence(0, std::unique_ptr<ASCRegistrationMethod>(), false);
				registration.compute();
			},
			{{Log::Error, "", "Error: nullptr passed as registration method"},
				{Log::Error, category, "Registration method Return an error failed, aborting."}}},
		{"the deprecated identifiers",
			[] {
				GenericASC fixed, moving;
				// Assigning the member is enough to bring the warning; compute is not called.
				ASCRegistration(fixed, moving, nullptr, nullptr).p_identifiers = std::vector<std::string>{"a"};
			},
			{{Log::Warning, category, "Using the p_identifiers member of the ASCRegistration class is deprecated. …"}}},
		{"a setting outside its range",
			[] {
				GenericASC fixed, moving;
				ASCRegistration registration(fixed, moving, nullptr, nullptr);
				// The assignment itself takes the negative value; the expected message comes from
				// the check when compute runs.
				registration.p_deformationFieldResolution = -1.0;
				registration.compute();
			},
			{{Log::Error, category, "Failed to register: settings outside their range: deformationFieldResolution = -1 (greater than 0 and at most 100)"}}},
		{"an unknown method in the sequence",
			[] {
				GenericASC fixed, moving;
				ASCRegistration registration(fixed, moving, nullptr, nullptr);
				Properties settings;
				settings.setParamText("methodSequence", "Nonsense");
				// The unknown name is reported while the settings are read, so this case needs no
				// compute.
				registration.configure(&settings);
			},
			{{Log::Error, category, "Unknown registration method 'Nonsense' in methodSequence. …"}}},
	});
}
}
}
