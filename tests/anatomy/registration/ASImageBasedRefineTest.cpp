// The image-based refinement: its caches, its image formulas, its registrations on a synthetic
// image pair whose motion is known, and the registration method that runs it per structure.
#include "anatomy/keys/AnatomyKeys.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/registration/ASImageBasedRefine.h"
#include "anatomy/registration/DisplacementToDeformation.h"
#include "anatomy/registration/MotionToDeformation.h"
#include "anatomy/registration/PerAnatomyImageBasedRefine.h"
#include "host/lib/image/FloatVolume.h"
#include "host/lib/image/ImageDescriptorWorld.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "tests/anatomy/structures/StructureFixtures.h"
#include "tests/support/RegistrationShapes.h"
#include "tests/support/TestProgress.h"
#include "anatomy/processing/BoundingGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace Kestrion
{
namespace
{
using namespace RegistrationFixtures;
using AnatomicalStructureRegistrations::ASImageBasedRefine;

// The log category that the refinement class writes its own messages under. The per-structure
// method logs under an empty category instead, so tests that check both can tell which of the two
// layers spoke.
const char* const category = "AnatomyPlugin.ASImageBasedRefine";
// The ball sits off the origin, so a rotation or scale taken about the origin instead of about the
// ball gives a visibly different result.
const Eigen::Vector3d sphereCentre(1.0, 0.0, -1.0);
constexpr double radius = 10.0;

/// A bright ball around the structure with textured surroundings: smooth, with no symmetry.
double scene(const Eigen::Vector3d& p)
{
	// A logistic edge around the sphere: about 100 at the centre, exactly 50 on the surface
	// (distance 10) and about 1.8 at distance 14, where 100 / (1 + e⁴) applies. The edge is a few
	// millimetres wide, so an image sampled at 1 mm can represent it and the similarity measures
	// have a gradient to follow.
	double value = 100.0 / (1.0 + std::exp((p - sphereCentre).norm() - radius));
	const struct
	{
		// The four centres lie between about 13 and 17 mm from the ball's centre, so outside its
		// surface but near enough to fall into or beside a crop with a 10 mm margin. The ball
		// alone would look the same after any turn about its centre; these blobs settle the
		// rotation.
		Eigen::Vector3d centre;
		// Each blob has its own width and height, so no two can be swapped for one another by a
		// turned alignment.
		double sigma, height;
	} blobs[] = {{{-14, 6, 3}, 3.0, 40.0}, {{8, -13, 5}, 4.0, 60.0}, {{4, 9, -12}, 3.5, 50.0}, {{-6, -8, -9}, 2.5, 70.0}};
	// Each blob is a Gaussian that adds its full height at its centre and about 61 % of it one
	// sigma away. The sums overlap smoothly, so the scene can be evaluated at any real position
	// and serves as ground truth for resampled voxels.
	for (const auto& b : blobs)
		value += b.height * std::exp(-0.5 * (p - b.centre).squaredNorm() / (b.sigma * b.sigma));
	return value;
}

/// The scene sampled at x + shift on a 56³ grid of 1 mm voxels centred at the origin: its
/// content lies `shift` away from where the scene has it.
std::unique_ptr<SharedImageSet> sceneImage(const Eigen::Vector3d& shift)
{
	const int n = 56;
	ImageDescriptor descriptor(PixelType::Float, n, n, n);
	descriptor.setSpacing(Eigen::Vector3d::Ones(), true);
	auto memory = TypedImage<float>::create(descriptor);
	// Half the distance between the first and last voxel centre: with 56 voxels it is 27.5, so
	// index 0 lies at -27.5 mm and index 55 at +27.5 mm. The count is even, so no voxel centre
	// falls on the origin.
	const double h = (n - 1) / 2.0;
	// The scene is read at position + shift, so what the scene has at p appears in the image at p
	// - shift. With the shift (2, -1.5, 1) the ball's centre (1, 0, -1) shows up at (-1, 1.5, -2),
	// which is where ball(..., -shift) puts the mesh. Image and structure agree only while both
	// keep these signs.
	for (int z = 0; z < n; ++z)
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
				memory->at(x, y, z) = static_cast<float>(scene(Eigen::Vector3d(x - h, y - h, z - h) + shift));
	// The voxel memory is handed on into the shared image and that into the set, so the returned
	// set is the only owner. A test that resets the set's pointer therefore really deletes the
	// image.
	auto set = std::make_unique<SharedImageSet>();
	set->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(memory))));
	return set;
}

/// The ball's surface as a mesh with four keypoints on it, moved by `offset`.
std::unique_ptr<GenericAnatomicalStructure> ball(const std::string& identifier, const Eigen::Vector3d& offset)
{
	auto s = std::make_unique<GenericAnatomicalStructure>(identifier);
	s->meshes()["surface"].set(RegistrationShapes::icosphere(radius, 3, sphereCentre + offset));
	// All four lie at distance 10 from the centre, the last one too: (-6, 8, 0) has the norm √(36
	// + 64) = 10. They are not in one plane, so together they can determine a full similarity.
	const Points keys = {{radius, 0, 0}, {0, radius, 0}, {0, 0, -radius}, {-radius * 0.6, radius * 0.8, 0}};
	// The keys k0 to k3 are the same for every ball. Correspondence between a fixed and a moving
	// ball goes by these names, so renaming them on one side only would leave nothing to match.
	for (std::size_t i = 0; i < keys.size(); ++i)
		s->keypoints()["k" + std::to_string(i)].set(Eigen::Vector3d(sphereCentre + offset + keys[i]));
	return s;
}

/// Where a deformation puts the moving structure's keypoints and mesh vertices.
Points deformedPoints(const AnatomicalStructure& moving, const AnatomicalStructureDeformation& d)
{
	// Keypoints go in first and mesh vertices after them, in the same order as in pointsOf.
	// Callers compare the two lists index by index, so the order of the two functions must be
	// changed together.
	Points out;
	for (const auto& [key, entry] : moving.keypoints().entries)
	{
		// The lookup throws when the deformation has no entry for a keypoint, so a keypoint that
		// was left out ends the test instead of going unnoticed.
		const auto& [p, shift] = d.keypointDeformations().at(key);
		// The displacement is added before the linear part is applied, so it is expressed in the
		// frame of the undeformed structure. Under a linear scale of 2, a displacement of 1 mm
		// moves the point by 2 mm.
		out.push_back(d.linearPart() * (p + shift));
	}
	for (const auto& [key, entry] : moving.meshes().entries)
	{
		// The nonlinear part holds one displacement per vertex, under the same index. It is
		// dereferenced without a test, so this helper is meant for deformations that carry
		// displacements for each mesh.
		const auto& displacements = *d.meshDeformations().at(key).nonlinearPart();
		for (Mesh::Index i = 0; i < entry.value()->numberOfVertices(); ++i)
			out.push_back(d.linearPart() * (entry.value()->vertex(i) + displacements[static_cast<std::size_t>(i)]));
	}
	return out;
}

/// The moving structure's keypoints and mesh vertices as they lie.
Points pointsOf(const AnatomicalStructure& moving)
{
	// Must list the points in the order deformedPoints uses: keypoints, then the vertices mesh by
	// mesh.
	Points out = keypointsOf(moving);
	for (const auto& [key, entry] : moving.meshes().entries)
		for (Mesh::Index i = 0; i < entry.value()->numberOfVertices(); ++i)
			out.push_back(entry.value()->vertex(i));
	return out;
}

/// The largest distance of the moving points, deformed by `d`, from `shift` further on.
double largestError(const AnatomicalStructure& moving, const AnatomicalStructureDeformation& d, const Eigen::Vector3d& shift)
{
	// The two lists are paired by index. The result is a maximum rather than a mean, so a single
	// vertex left behind is enough to exceed a tolerance.
	const Points before = pointsOf(moving), after = deformedPoints(moving, d);
	// A structure without points gives 0, which would pass any tolerance, so callers pass one that
	// has points.
	double worst = 0.0;
	for (std::size_t i = 0; i < after.size(); ++i)
		worst = std::max(worst, (after[i] - (before[i] + shift)).norm());
	return worst;
}

/// The value of the voxel of an image nearest to a world point.
float valueNear(const SharedImage& image, const Eigen::Vector3d& world, Eigen::Vector3d& voxelCentre)
{
	// The image must be convertible to a float volume: the optional is used without a test.
	const std::optional<FloatVolume> v = FloatVolume::fromImage(image);
	const Eigen::Vector3d pixel = (v->pixelToWorld.inverse() * world.homogeneous()).head<3>();
	// Rounds to the nearest voxel index without checking the image's bounds, so the world point
	// has to lie within the grid.
	const Eigen::Vector3i at = pixel.array().round().cast<int>();
	// The centre of the voxel actually read is handed back so that the caller measures its
	// expected distance there. Rounding can move the position by half a voxel diagonal, 0.87 mm at
	// 1 mm voxels, which on a ramp over 4 mm would be an error of 0.22, well past the tolerances
	// used.
	voxelCentre = (v->pixelToWorld * at.cast<double>().homogeneous()).head<3>();
	return v->at(v->index(at.x(), at.y(), at.z()), 0);
}

// Shared setup with a known truth: fixed image and ball lie where the scene has them, moving image
// and ball lie `shift` further back. A right registration therefore moves the moving structure by
// +shift, a distance of √(4 + 2.25 + 1) ≈ 2.69 mm.
class ImageBasedRefine : public ::testing::Test
{
protected:
	/// The moving image shows the scene `shift` further back, and its structure lies there.
	const Eigen::Vector3d shift{2.0, -1.5, 1.0};
	// The images are declared before `refine`, which is built from them. Members are made in this
	// order and destroyed in reverse, so the refinement is gone before the images it was given.
	std::unique_ptr<SharedImageSet> fixedImage = sceneImage(Eigen::Vector3d::Zero());
	std::unique_ptr<SharedImageSet> movingImage = sceneImage(shift);
	std::unique_ptr<GenericAnatomicalStructure> fixed = ball("ball", Eigen::Vector3d::Zero());
	std::unique_ptr<GenericAnatomicalStructure> moving = ball("ball", -shift);
	// Starts with the default settings. Tests that need others change them on this object or build
	// their own refinement from the same two images.
	ASImageBasedRefine refine{*fixedImage, *movingImage};

	/// Fresh fixed and moving image sets, one of which the test deletes.
	struct ImageSets
	{
		// `fixedGoes` picks which of the two sets `goes` stands for, so one test body can cover
		// both deletions.
		ImageSets(const Eigen::Vector3d& shift, bool fixedGoes)
			: fixed(sceneImage(Eigen::Vector3d::Zero()))
			, moving(sceneImage(shift))
			, goes(fixedGoes ? fixed : moving)
		{
		}
		std::unique_ptr<SharedImageSet> fixed;
		std::unique_ptr<SharedImageSet> moving;
		// Refers to one of the struct's own pointers. Resetting it empties that member, and
		// testing it shows whether the deletion took place. Because of the reference an instance
		// has to stay where it was built: moved elsewhere, it would still refer to the old
		// object's member.
		std::unique_ptr<SharedImageSet>& goes;
	};
};

TEST_F(ImageBasedRefine, ParametersAndWhatItAnswersBeforeAnyCrop)
{
	// The default measure is DISA, on which several tests below rely without setting it.
	EXPECT_EQ(refine.similarityMeasure.value(), ASImageBasedRefine::DISA);
	// The order of these names matters: stored settings hold the measure as its index, so 0 is
	// DISA, 1 LNCC, 2 NONE, 3 LC2 and 4 NCC. Tests further down set these numbers through
	// Properties.
	EXPECT_EQ(refine.similarityMeasure.attribute("values"), "DISA,LNCC,NONE,LC2,NCC");
	EXPECT_EQ(refine.cropResolution.attribute("suffix"), " mm");
	Properties settings;
	refine.configuration(&settings);
	std::vector<std::string> keys;
	for (const auto& name : settings.paramNames())
		keys.push_back(name);
	// Written in name order.
	EXPECT_EQ(keys, (std::vector<std::string>{"cropMargin", "cropResolution", "similarityMeasure", "useDistanceVolumesAsTargetChannel",
		"weightDecay", "weightMargin"}));
	for (const auto method : {ASImageBasedRefine::DISA, ASImageBasedRefine::LNCC, ASImageBasedRefine::NONE, ASImageBasedRefine::LC2,
			 ASImageBasedRefine::NCC})
	{
		refine.similarityMeasure = method;
		// The request holds the fixed structure, the moving structure, whether the result must be
		// rigid, and a first guess, where null stands for the identity. No crop is stored yet, so
		// no measure can register, not even NONE.
		EXPECT_FALSE(refine.canRegister({*fixed, *moving, false, nullptr})) << method;
		// The type does not depend on the measure: even NONE counts as deformable.
		EXPECT_EQ(refine.registrationType(), AnatomicalStructureRegistration::Deformable);
	}
}

TEST_F(ImageBasedRefine, CropsAreCachedAndDescriptorsCarryTheDistanceChannel)
{
	Log::ScopedCapture capture;
	// With a null first guess the moving mesh alone decides the crop grid, and both structures get
	// their crop and descriptor stored in their own image lists.
	ASSERT_TRUE(refine.computeCropsAndDISA(*fixed, *moving, nullptr));
	const std::string crop = Keys::Crop.str(), descriptor = Keys::DISADescriptor.str();
	ASSERT_TRUE(moving->images().contains(descriptor));
	EXPECT_EQ(moving->images().at(descriptor).value()->size(), 7) << "six features and the distance";
	bool combined = false;
	// The attribute records whether the distance channel is part of the descriptor, so later calls
	// need not infer it from the channel count. It must be present as well as true.
	EXPECT_TRUE(fixed->images().at(descriptor).attributes().param("combinedWithDistanceVolume", combined) && combined);
	// With the identity as first guess both crops share one grid.
	EXPECT_TRUE(fixed->images().at(crop).value()->get(0)->descriptorWorld().isApprox(
		moving->images().at(crop).value()->get(0)->descriptorWorld()));

	// The distance channel: 1 inside and on the surface, falling to 0 at 4 mm outside.
	const SharedImage& distance = *moving->images().at(descriptor).value()->get(6);
	// The expectation is measured on the moving mesh, because the channel under test was taken
	// from the moving structure's descriptor.
	const Mesh& surface = *moving->meshes().at("surface").value();
	// Points outward: from the moving ball's centre, (-1, 1.5, -2), to its first vertex. Positive
	// offsets along it leave the ball, negative ones enter it.
	const Eigen::Vector3d direction = (surface.vertex(0) - (sphereCentre - shift)).normalized();
	// The offsets cover each part of the curve: inside, on the surface, along the ramp, and beyond
	// its end at 4 mm.
	for (const double outside : {-5.0, 0.0, 1.0, 2.0, 3.0, 5.0})
	{
		Eigen::Vector3d voxel;
		const float c = valueNear(distance, surface.vertex(0) + outside * direction, voxel);
		// Inside the ball the expected distance is set to 0 by hand, since the channel is flat
		// there however deep the voxel lies.
		const double d = outside < 0.0 ? 0.0 : RegistrationShapes::distanceToSurface(surface, voxel);
		// The ramp is linear: at 1 mm outside 0.75 is expected, at 3 mm 0.25, and at 5 mm the
		// clamp gives 0. The tolerance of 0.06 stands for a distance error of about a quarter of a
		// millimetre.
		EXPECT_NEAR(c, 1.0 - std::clamp(d, 0.0, 4.0) / 4.0, 0.06) << outside;
	}
	// The crops and descriptors just stored are what turns the answer from false to true; no
	// registration has run.
	EXPECT_TRUE(refine.canRegister({*fixed, *moving, false, nullptr}));

	// The records of the first computation are dropped, so the one record counted next can only
	// come from the second call.
	capture.clear();
	ASSERT_TRUE(refine.computeCropsAndDISA(*fixed, *moving, nullptr));
	ASSERT_EQ(capture.records().size(), 1u);
	EXPECT_EQ(capture.records()[0].text, "Re-using old crops and descriptors");
	EXPECT_EQ(capture.records()[0].category, category);
	EXPECT_EQ(capture.records()[0].level, Log::Info);

	// A changed setting recomputes: without the distance the descriptors have six channels.
	refine.useDistanceVolumesAsTargetChannel = false;
	capture.clear();
	ASSERT_TRUE(refine.computeCropsAndDISA(*fixed, *moving, nullptr));
	EXPECT_EQ(capture.texts(Log::Info), std::vector<std::string>{"Recomputing crops and descriptors since settings changed"});
	EXPECT_EQ(moving->images().at(descriptor).value()->size(), 6);
	// `combined` still holds true from the first check, so the false expected here must have been
	// written by this lookup.
	EXPECT_TRUE(moving->images().at(descriptor).attributes().param("combinedWithDistanceVolume", combined) && !combined);
}

TEST_F(ImageBasedRefine, AChangedCropGridRecomputesTheCaches)
{
	// Each change moves or resizes the grid the moving crop must lie on: the caches are made
	// again, on the new grid, and a call after that reuses them.
	const auto translated = [](AnatomicalStructure& structure, const Eigen::Vector3d& by) {
		// The translation is multiplied from the left, so it moves the structure along the world
		// axes whatever matrix it already has.
		Eigen::Matrix4d translation = Eigen::Matrix4d::Identity();
		translation.block<3, 1>(0, 3) = by;
		return Eigen::Matrix4d(translation * structure.matrixToWorld());
	};
	const struct
	{
		const char* name;
		// Receives the refiner and the moving structure, so one table covers changed settings as
		// well as changed geometry.
		std::function<void(ASImageBasedRefine&, AnatomicalStructure&)> change;
	} cases[] = {
		{"a finer crop resolution", [](ASImageBasedRefine& r, AnatomicalStructure&) { r.cropResolution = 0.75; }},
		{"a coarser crop resolution", [](ASImageBasedRefine& r, AnatomicalStructure&) { r.cropResolution = 2.0; }},
		{"a wider crop margin", [](ASImageBasedRefine& r, AnatomicalStructure&) { r.cropMargin = 14.0; }},
		{"the moving mesh moved", [](ASImageBasedRefine&, AnatomicalStructure& s) {
			 // The new sphere has the same radius and subdivision and only its centre differs, so
			 // the crop grid keeps its size and a check of its dimensions alone would take the old
			 // cache for current.
			 s.meshes()["surface"].set(RegistrationShapes::icosphere(radius, 3, sphereCentre + Eigen::Vector3d(1.5, -2.0, 0.5)));
		 }},
		{"the moving structure moved, caches and all", [&](ASImageBasedRefine&, AnatomicalStructure& s) {
			 // The stored crop is carried along with the structure, so its place relative to the
			 // mesh does not betray the move. The moving image stayed where it was, so the old
			 // voxels no longer show what lies around the mesh.
			 s.setMatrixToWorld(translated(s, {1.5, -2.0, 0.5}), true);
		 }},
	};
	const std::string crop = Keys::Crop.str();
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Each case gets its own refiner and structures; a resolution or margin set by one case
		// would otherwise change the grid of the next.
		ASImageBasedRefine refiner(*fixedImage, *movingImage);
		auto fixedBall = ball("ball", Eigen::Vector3d::Zero());
		auto movingBall = ball("ball", -shift);
		ASSERT_TRUE(refiner.computeCropsAndDISA(*fixedBall, *movingBall, nullptr));
		// Applied between two calls that are otherwise the same, so the change is the only
		// possible reason for a recomputation.
		c.change(refiner, *movingBall);
		Log::ScopedCapture capture;
		ASSERT_TRUE(refiner.computeCropsAndDISA(*fixedBall, *movingBall, nullptr));
		EXPECT_EQ(capture.texts(Log::Info), std::vector<std::string>{"Recomputing crops and descriptors since settings changed"});
		// The expected grid is worked out apart from the refinement, from the moving structure's
		// meshes and the settings after the change. Keypoints are left out, as they have no part
		// in the crop domain.
		const std::optional<ImageDescriptorWorld> grid = AnatomyPluginUtils::boundingImageDescriptorWorld(*movingBall,
			refiner.cropResolution.value(), refiner.cropMargin.value(), std::nullopt, {AnatomyPlugin::ContentType::Meshes});
		ASSERT_TRUE(grid);
		// Limits the comparison to size, spacing and placement of the grid.
		const int layout = ImageDescriptorWorld::CompareDimensions | ImageDescriptorWorld::CompareSpacing | ImageDescriptorWorld::CompareMatrix;
		// Without a first guess the fixed crop is sampled on the moving grid too, so both crops
		// have to match the same expectation.
		for (const AnatomicalStructure* s : {static_cast<AnatomicalStructure*>(fixedBall.get()), static_cast<AnatomicalStructure*>(movingBall.get())})
			EXPECT_TRUE(s->images().at(crop).value()->get(0)->descriptorWorld().isApprox(*grid, layout));
		capture.clear();
		ASSERT_TRUE(refiner.computeCropsAndDISA(*fixedBall, *movingBall, nullptr));
		// Shows that the recomputed caches are accepted afterwards. Without this check, an
		// implementation that recomputed on each call would pass as well.
		EXPECT_EQ(capture.texts(Log::Info), std::vector<std::string>{"Re-using old crops and descriptors"});
	}
}

TEST_F(ImageBasedRefine, CachesOfOtherImagesOrAnotherFirstGuessAreMadeAgain)
{
	// The crops on the structures were sampled from the images and with the first guess of the
	// run before: a run on other images, or from another guess, that took them would register
	// the wrong anatomy. Its caches are the ones structures without any get.
	const auto otherFixed = sceneImage({3.0, 1.0, -2.0});
	const auto otherMoving = sceneImage({-1.0, 2.5, 0.5});
	// A first guess that only translates, by (2, 0, -1). It leaves the moving grid as it is and
	// changes where the fixed image is sampled, so a comparison of the moving crop's grid alone
	// would not notice it.
	const AnatomicalStructureDeformation shifted(ScaledIso3(sphereCentre, Eigen::Matrix3d::Identity(), {2.0, 0.0, -1.0}, 1.0));
	const struct
	{
		const char* name;
		SharedImageSet& fixedImages;
		SharedImageSet& movingImages;
		const AnatomicalStructureDeformation* initial;
	} cases[] = {
		{"another fixed image set", *otherFixed, *movingImage, nullptr},
		{"another moving image set", *fixedImage, *otherMoving, nullptr},
		{"another first guess", *fixedImage, *movingImage, &shifted},
	};
	// Reads the voxel values of the first image only, which is the whole crop and the first
	// channel of the descriptor.
	const auto values = [](const AnatomicalStructure& s, const std::string& key) {
		return FloatVolume::fromImage(*s.images().at(key).value()->get(0))->values;
	};
	const std::string crop = Keys::Crop.str(), descriptor = Keys::DISADescriptor.str();
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto fixedBall = ball("ball", Eigen::Vector3d::Zero());
		auto movingBall = ball("ball", -shift);
		ASSERT_TRUE(refine.computeCropsAndDISA(*fixedBall, *movingBall, nullptr));
		// Has the same default settings as `refine`, so the settings give no sign that the caches
		// are stale; only the images or the guess differ.
		ASImageBasedRefine other(c.fixedImages, c.movingImages);
		Log::ScopedCapture capture;
		ASSERT_TRUE(other.computeCropsAndDISA(*fixedBall, *movingBall, c.initial));
		EXPECT_EQ(capture.texts(Log::Info), std::vector<std::string>{"Recomputing crops and descriptors since settings changed"});
		// The reference: structures without caches, run through the same refiner with the same
		// guess.
		auto freshFixed = ball("ball", Eigen::Vector3d::Zero());
		auto freshMoving = ball("ball", -shift);
		ASSERT_TRUE(other.computeCropsAndDISA(*freshFixed, *freshMoving, c.initial));
		for (const std::string& key : {crop, descriptor})
		{
			// Compared for exact equality, without a tolerance. Both sides come from the same
			// computation on the same input, so a difference means that something of the earlier
			// run was kept.
			EXPECT_EQ(values(*fixedBall, key), values(*freshFixed, key)) << key;
			EXPECT_EQ(values(*movingBall, key), values(*freshMoving, key)) << key;
		}
		EXPECT_TRUE(fixedBall->images().at(crop).value()->get(0)->descriptorWorld().isApprox(
			freshFixed->images().at(crop).value()->get(0)->descriptorWorld()));
		// The same images and guess again: taken as they are.
		capture.clear();
		ASSERT_TRUE(other.computeCropsAndDISA(*fixedBall, *movingBall, c.initial));
		EXPECT_EQ(capture.texts(Log::Info), std::vector<std::string>{"Re-using old crops and descriptors"});
	}
}

TEST_F(ImageBasedRefine, AFixedStructureWithoutMeshGivesNoDistanceChannel)
{
	// The moving mesh remains and still defines the crop grid, so the crops can be made; only the
	// fixed side's distance is impossible.
	fixed->meshes().take("surface");
	ASSERT_TRUE(refine.computeCropsAndDISA(*fixed, *moving, nullptr));
	// Starts as true so that the false expected below has to be read from the attribute.
	bool combined = true;
	// Both descriptors drop the channel, though the moving structure could supply one: they are
	// compared channel by channel and must have the same layout.
	for (const AnatomicalStructure* s : {static_cast<AnatomicalStructure*>(fixed.get()), static_cast<AnatomicalStructure*>(moving.get())})
	{
		EXPECT_EQ(s->images().at(Keys::DISADescriptor.str()).value()->size(), 6);
		EXPECT_TRUE(s->images().at(Keys::DISADescriptor.str()).attributes().param("combinedWithDistanceVolume", combined) && !combined);
	}
}

TEST_F(ImageBasedRefine, WithoutAnyMeshThereIsNoCropDomain)
{
	// The keypoints stay in place. They do not stand in for a mesh when the crop domain is
	// estimated.
	fixed->meshes().take("surface");
	moving->meshes().take("surface");
	Log::ScopedCapture capture;
	EXPECT_FALSE(refine.computeCropsAndDISA(*fixed, *moving, nullptr));
	ASSERT_EQ(capture.records().size(), 1u);
	EXPECT_EQ(capture.records()[0].text, "Failed to estimate the domain of the moving image");
	EXPECT_EQ(capture.records()[0].level, Log::Error);
	// A failure leaves nothing behind on either structure, so a later call can't mistake half a
	// result for a cache.
	EXPECT_TRUE(fixed->images().empty());
	EXPECT_TRUE(moving->images().empty());
	// The registration makes its own crops first and so fails for the same reason.
	EXPECT_FALSE(refine.computeRegistration({*fixed, *moving, false, nullptr}));
}

TEST_F(ImageBasedRefine, OtherModesRecomputeTheCropsOnEveryCallAndNeedNoDescriptor)
{
	refine.similarityMeasure = ASImageBasedRefine::LNCC;
	ASSERT_TRUE(refine.computeCropsAndDISA(*fixed, *moving, nullptr));
	EXPECT_FALSE(moving->images().contains(Keys::DISADescriptor.str()));
	// For LNCC the stored crops suffice.
	EXPECT_TRUE(refine.canRegister({*fixed, *moving, false, nullptr}));
	// Switching the measure back without recomputing shows that the answer depends on the current
	// measure: DISA misses its descriptor although the crops are there.
	refine.similarityMeasure = ASImageBasedRefine::DISA;
	EXPECT_FALSE(refine.canRegister({*fixed, *moving, false, nullptr}));
	refine.similarityMeasure = ASImageBasedRefine::NCC;
	Log::ScopedCapture capture;
	ASSERT_TRUE(refine.computeCropsAndDISA(*fixed, *moving, nullptr));
	EXPECT_EQ(capture.texts(Log::Info), std::vector<std::string>{"Recomputing crops and descriptors since settings changed"});
}

TEST_F(ImageBasedRefine, TheWeightIsOneUpToTheMarginThenDecays)
{
	// A structure without a mesh has no surface to measure from, so the result is null and callers
	// have to test for it.
	EXPECT_FALSE(refine.computeWeightImage(GenericAnatomicalStructure("empty")));
	const std::unique_ptr<SharedImageSet> weight = refine.computeWeightImage(*fixed);
	ASSERT_TRUE(weight);
	const Mesh& surface = *fixed->meshes().at("surface").value();
	const Eigen::Vector3d direction = (surface.vertex(0) - sphereCentre).normalized();
	// The offsets stay clear of 2 mm, where the weight jumps; rounding to a voxel there could land
	// on either side of the step.
	for (const double outside : {-6.0, 0.0, 1.0, 3.0, 5.0, 8.0})
	{
		Eigen::Vector3d voxel;
		const float w = valueNear(*weight->get(0), surface.vertex(0) + outside * direction, voxel);
		// Inside, any value at or below the margin does, since the weight is 1 there. -1 stands
		// for all depths.
		const double d = outside < 0.0 ? -1.0 : RegistrationShapes::distanceToSurface(surface, voxel);
		// The decay is measured from the surface, not from the margin, so the weight is not
		// continuous: it is 1 up to 2 mm, drops to e⁻¹ ≈ 0.37 just past it, and then reads about
		// 0.22 at 3 mm and 0.08 at 5 mm.
		EXPECT_NEAR(w, d > 2.0 ? std::exp(-d / 2.0) : 1.0, 0.03) << outside;
	}
}

TEST_F(ImageBasedRefine, WithoutRegistrationTheResultIsTheFirstGuess)
{
	refine.similarityMeasure = ASImageBasedRefine::NONE;
	// A turn of 0.2 rad about z, a shift and a scale of 1.1, all about the ball's centre. Each
	// part differs from the identity, so a result that dropped or reordered one of them would miss
	// the points.
	ScaledIso3 guess(sphereCentre, Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitZ()).toRotationMatrix(), {1, 2, -1}, 1.1);
	const AnatomicalStructureDeformation initial(guess);
	// Taken before the run, as the truth each result is compared with. The registration returns a
	// deformation and does not move the structure itself.
	const Points start = pointsOf(*moving);
	std::optional<AnatomicalStructureDeformation> result = refine.computeRegistration({*fixed, *moving, false, &initial});
	ASSERT_TRUE(result);
	const Points moved = deformedPoints(*moving, *result);
	for (std::size_t i = 0; i < moved.size(); ++i)
		EXPECT_LT((moved[i] - guess * start[i]).norm(), 1e-6) << i;
	// The guess is a similarity, so the linear part can hold all of it and the displacements have
	// to vanish. Checking the end positions alone would also accept a result that put the motion
	// into the displacements.
	for (const auto& [key, pair] : result->keypointDeformations())
		EXPECT_LT(pair.second.norm(), 1e-6) << key;
	EXPECT_NEAR(result->linearPart().scale(), 1.1, 1e-9);

	// Rigid: no scale in the linear part, the doubling goes into the displacements.
	guess.scale() = 2.0;
	const AnatomicalStructureDeformation doubling(guess);
	result = refine.computeRegistration({*fixed, *moving, true, &doubling});
	ASSERT_TRUE(result);
	// A surface point has to go from 10 mm to 20 mm off the ball's centre, which a linear part of
	// scale 1 cannot do. The displacements carry the rest, and the next check confirms that the
	// points still end where the guess puts them.
	EXPECT_DOUBLE_EQ(result->linearPart().scale(), 1.0);
	const Points doubled = deformedPoints(*moving, *result);
	for (std::size_t i = 0; i < doubled.size(); ++i)
		EXPECT_LT((doubled[i] - guess * start[i]).norm(), 1e-6) << i;
}

TEST_F(ImageBasedRefine, RegistrationsRefineTheStructureTowardsTheTruth)
{
	// About 2.69 mm, the error of leaving the structure as it is; it is printed on failure to show
	// how much of it was removed.
	const double before = shift.norm();
	const struct
	{
		ASImageBasedRefine::AlignmentMethod method;
		// Allowed distance in mm for the worst point. DISA gets slightly more room than the
		// measures that compare the crops directly.
		double tolerance;
	} cases[] = {{ASImageBasedRefine::DISA, 0.6}, {ASImageBasedRefine::LNCC, 0.5}, {ASImageBasedRefine::NCC, 0.5},
		{ASImageBasedRefine::LC2, 0.5}};
	for (const auto& c : cases)
	{
		// The same structures go through all measures. The caches of one measure are not taken
		// over by the next, and the result is not applied, so each case begins from the same
		// misalignment.
		refine.similarityMeasure = c.method;
		const std::optional<AnatomicalStructureDeformation> result = refine.computeRegistration({*fixed, *moving, false, nullptr});
		ASSERT_TRUE(result) << c.method;
		EXPECT_LT(largestError(*moving, *result, shift), c.tolerance) << c.method << " from " << before;
	}
}

TEST_F(ImageBasedRefine, DisaNeedsTheMovingWeight)
{
	// Keypoints only on the moving side: the crop comes from the fixed mesh, but no weight.
	moving->meshes().take("surface");
	// DISA is the measure in use here by default. Its registration needs a weight around the
	// moving structure, which is made from the moving mesh.
	const std::optional<AnatomicalStructureDeformation> result = refine.computeRegistration({*fixed, *moving, false, nullptr});
	EXPECT_FALSE(result);
	refine.similarityMeasure = ASImageBasedRefine::LNCC;
	const std::optional<AnatomicalStructureDeformation> keypointsOnly = refine.computeRegistration({*fixed, *moving, false, nullptr});
	ASSERT_TRUE(keypointsOnly);
	// There is no mesh on the moving side, so there is nothing to hold vertex displacements for.
	EXPECT_TRUE(keypointsOnly->meshDeformations().empty());
	// The identity of an empty average, centred at the origin; the keypoints carry the motion.
	EXPECT_EQ(keypointsOnly->linearPart().center(), Eigen::Vector3d::Zero().eval());
	EXPECT_EQ(keypointsOnly->linearPart().toMatrix(), Eigen::Matrix4d::Identity());
	ASSERT_EQ(keypointsOnly->keypointDeformations().size(), 4u);
	// With an identity as linear part the displacement is the whole motion, so it can be compared
	// with the shift directly.
	for (const auto& [key, pair] : keypointsOnly->keypointDeformations())
		EXPECT_LT((pair.second - shift).norm(), 0.6) << key;
}

/// A closed box from `lo` to `hi`.
std::unique_ptr<Mesh> box(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi)
{
	auto mesh = std::make_unique<Mesh>("box");
	// The bits of i select the corner: bit 0 takes x, bit 1 y and bit 2 z from `hi` when set. For
	// example i = 5, binary 101, gives (hi.x, lo.y, hi.z).
	for (int i = 0; i < 8; ++i)
		mesh->addVertex(Eigen::Vector3d(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z()));
	// Two triangles per side, all wound so that their normals point out of the box as long as `lo`
	// lies below `hi` on each axis. The first, 0-2-1, lies in the lower z plane and its normal
	// points along -z. A reversed triangle would blur what counts as inside.
	for (const auto& [a, b, c] : std::vector<std::array<int, 3>>{{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
			 {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}})
		mesh->addFace(a, b, c);
	return mesh;
}

TEST_F(ImageBasedRefine, AWeightThatLeavesTheAffineFitUndeterminedFailsTheRefinement)
{
	// A slab thinner than a voxel and between voxel centres, with a weight that vanishes right
	// outside it: no voxel of the displacement field carries any weight.
	for (GenericAnatomicalStructure* s : {fixed.get(), moving.get()})
	{
		// In z the slab's 0.4 mm and twice the margin of 9.8 mm make 20 mm, or ten voxels of 2 mm.
		// The centres nearest to the slab then lie at z = ±1, which is 0.8 mm outside it.
		s->meshes()["surface"].set(box({-10, -10, -0.2}, {10, 10, 0.2}));
		s->keypoints().clear();
		s->keypoints()["k"].set(Eigen::Vector3d(10, 10, 0));
	}
	refine.cropResolution = 2.0;
	refine.cropMargin = 9.8;
	// Margin and decay work together here: without a margin the weight leaves 1 right at the
	// surface, and with the smallest decay allowed a voxel 0.8 mm out gets exp(-800), which is 0
	// in floating point. A larger value of either would give some voxel a weight and make the fit
	// possible.
	refine.weightMargin = 0.0;
	refine.weightDecay = 1e-3;
	Log::ScopedCapture capture;
	// Called in place of computeRegistration, because its result tells a failed refinement from
	// one that decided to keep the first guess.
	const ASImageBasedRefine::Refinement refinement = refine.refine({*fixed, *moving, false, nullptr});
	EXPECT_FALSE(refinement.deformation);
	// An undetermined fit must not pass for a deliberate return to the first guess: that would
	// count as success.
	EXPECT_FALSE(refinement.keptFirstGuess);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to refine ball: the structure's weight leaves the affine "
																	"fit of the displacement field undetermined"});
}

TEST_F(ImageBasedRefine, WithoutMovingMeshesTheCropGridIsTheFixedOneCarriedBackByTheFirstGuess)
{
	// The moving image is the fixed one carried by the inverse of a similarity with a turn and a
	// scale, which a grid left in the fixed frame, or carried the wrong way, would miss; that
	// similarity is the first guess, and the truth.
	const ScaledIso3 guess(-shift, Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 0).normalized()).toRotationMatrix(), shift, 1.08);
	std::unique_ptr<SharedImageSet> carried = fixedImage->clone();
	// The carried image shows at guess⁻¹ · p what the fixed image shows at p. Applying the guess
	// to the moving side therefore brings the contents into agreement exactly.
	carried->setMatrix(guess.inverse().toMatrix() * fixedImage->matrixToWorld());
	// Hides the fixture's refinement, which was built on the other moving image.
	ASImageBasedRefine refine(*fixedImage, *carried);
	refine.similarityMeasure = ASImageBasedRefine::LNCC;
	// Without this mesh the crop grid has to come from the fixed structure, which is the path
	// under test.
	moving->meshes().take("surface");
	const AnatomicalStructureDeformation initial(guess);
	ASSERT_TRUE(refine.computeCropsAndDISA(*fixed, *moving, &initial));

	// 1 mm and 10 mm are the default resolution and margin, which this test leaves unchanged. A
	// new default has to be followed here.
	const std::optional<ImageDescriptorWorld> fixedGrid = AnatomyPluginUtils::boundingImageDescriptorWorld(*fixed, 1.0, 10.0,
		std::nullopt, {AnatomyPlugin::ContentType::Meshes});
	ASSERT_TRUE(fixedGrid);
	const SharedImage& movingCrop = *moving->images().at(Keys::Crop.str()).value()->get(0);
	const SharedImage& fixedCrop = *fixed->images().at(Keys::Crop.str()).value()->get(0);
	// The matrix is left out, as the two grids differ in exactly that: the moving one carries the
	// inverse guess, including its scale of 1/1.08, in its matrix while its dimensions and spacing
	// stay those of the fixed grid.
	const int layout = ImageDescriptorWorld::CompareDimensions | ImageDescriptorWorld::CompareSpacing;
	EXPECT_TRUE(movingCrop.descriptorWorld().isApprox(*fixedGrid, layout));
	// The order of the product matters. The grid is built in the fixed frame first and then taken
	// to the moving frame by the inverse guess; the guess itself in its place would move it the
	// other way.
	EXPECT_TRUE(movingCrop.matrixToWorld().isApprox(guess.inverse().toMatrix() * fixedGrid->matrixToWorld(), 1e-9));
	// Moved back by the first guess, the fixed crop lies on the fixed structure's own grid.
	EXPECT_TRUE(fixedCrop.descriptorWorld().isApprox(*fixedGrid, layout | ImageDescriptorWorld::CompareMatrix, 1e-9));

	// Each crop shows its own image where it lies: the same scene content in both.
	const std::optional<FloatVolume> fixedVoxels = FloatVolume::fromImage(fixedCrop);
	const std::optional<FloatVolume> movingVoxels = FloatVolume::fromImage(movingCrop);
	ASSERT_TRUE(fixedVoxels && movingVoxels);
	const Eigen::Vector3i dims = fixedCrop.descriptor().dimensions();
	double worst = 0.0;
	// The middle of the crop and two points on its diagonal, a third of the way in from either
	// end. They are spread out, so a wrong turn or scale can't be hidden by looking at the centre
	// alone. The divisions are integer ones and give valid voxel indices.
	for (const Eigen::Vector3i& at : {Eigen::Vector3i(dims / 2), Eigen::Vector3i(dims / 3), Eigen::Vector3i(2 * dims / 3)})
	{
		const Eigen::Vector3d world = (fixedVoxels->pixelToWorld * at.cast<double>().homogeneous()).head<3>();
		const float value = fixedVoxels->at(fixedVoxels->index(at.x(), at.y(), at.z()), 0);
		// The fixed crop is checked against the scene formula and the moving crop against the
		// fixed one, so two crops that agree with each other but show the wrong place would still
		// be noticed. The allowance of 1, in a scene that reaches about 100, covers interpolation.
		worst = std::max(worst, std::abs(value - scene(world)));
		EXPECT_NEAR(movingVoxels->at(movingVoxels->index(at.x(), at.y(), at.z()), 0), value, 1.0) << at.transpose();
	}
	EXPECT_LT(worst, 1.0);
}

TEST_F(ImageBasedRefine, SettingsOutsideTheirRangeRefuseTheRefinementBeforeAnyCrop)
{
	// The NaN case deserves care when the range checks are changed. Each comparison with NaN is
	// false, so a check written as `value < 0` would let it through, while one that demands `value
	// >= 0` refuses it.
	const struct
	{
		std::function<void(ASImageBasedRefine&)> set;
		// The part of the message after the common prefix: the setting's name, the refused value
		// and the range it must keep.
		std::string refused;
	} cases[] = {
		{[](ASImageBasedRefine& r) { r.weightDecay = 0.0; }, "weightDecay = 0 (at least 0.001)"},
		// −1 / decay overflows: the weight inside the margin, exp(−inf · 0), is not a number.
		{[](ASImageBasedRefine& r) { r.weightDecay = 1e-320; }, "weightDecay = 1e-320 (at least 0.001)"},
		{[](ASImageBasedRefine& r) { r.weightMargin = std::nan(""); }, "weightMargin = nan (at least 0)"},
		{[](ASImageBasedRefine& r) { r.weightMargin = -1.0; }, "weightMargin = -1 (at least 0)"},
		{[](ASImageBasedRefine& r) { r.cropResolution = 0.0; }, "cropResolution = 0 (greater than 0 and at most 10)"},
		// A crop of a voxel or two registers nothing, and succeeds.
		{[](ASImageBasedRefine& r) { r.cropResolution = 1e5; }, "cropResolution = 1e+05 (greater than 0 and at most 10)"},
		{[](ASImageBasedRefine& r) { r.cropResolution = 1e308; }, "cropResolution = 1e+308 (greater than 0 and at most 10)"},
		{[](ASImageBasedRefine& r) { r.cropMargin = -0.5; }, "cropMargin = -0.5 (from 0 to 1000)"},
		// The crop's extent is no longer finite; it failed on a grid of inf x inf x inf voxels.
		{[](ASImageBasedRefine& r) { r.cropMargin = 1e308; }, "cropMargin = 1e+308 (from 0 to 1000)"},
	};
	for (const auto& c : cases)
	{
		// A new refinement per case, so that one bad value at a time is reported.
		ASImageBasedRefine configured(*fixedImage, *movingImage);
		configured.similarityMeasure = ASImageBasedRefine::LNCC;
		c.set(configured);
		Log::ScopedCapture capture;
		EXPECT_FALSE(configured.computeRegistration({*fixed, *moving, false, nullptr})) << c.refused;
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to refine: settings outside their range: " + c.refused});
		// The structures are shared by all cases. This also shows that the refusal came before any
		// cache was written.
		EXPECT_TRUE(fixed->images().empty() && moving->images().empty()) << c.refused;
		// The weight image applies the same check, also to the crop settings, and gives null.
		EXPECT_FALSE(configured.computeWeightImage(*fixed)) << c.refused;
	}
}

TEST_F(ImageBasedRefine, ACropPastTheGridLimitNamesTheSettingsThatMakeIt)
{
	// Each value lies in its setting's range; only the crop they make around this ball is too
	// large, and the user must learn which setting to change.
	const struct
	{
		// The ball is about 20 mm across. A margin of 10 mm makes a crop of 40 mm, at 0.01 mm 4000
		// voxels per axis or 6.4·10¹⁰ in all; a margin of 1000 mm at 0.1 mm gives about 20200 per
		// axis. The limit is 1024³. At 1e-300 mm the count exceeds what even a double can hold
		// once multiplied out, so it must be refused before it is turned into an integer.
		double resolution, margin;
		std::string crop;
	} cases[] = {
		{1e-300, 10.0, "cropResolution 1e-300 mm and cropMargin 10 mm"},
		{0.01, 10.0, "cropResolution 0.01 mm and cropMargin 10 mm"},
		{0.1, 1000.0, "cropResolution 0.1 mm and cropMargin 1000 mm"},
	};
	for (const auto& c : cases)
		for (const bool withMovingMesh : {true, false})
		{
			SCOPED_TRACE(c.crop + (withMovingMesh ? "" : ", from the fixed structure"));
			const std::unique_ptr<GenericAnatomicalStructure> f = ball("ball", Eigen::Vector3d::Zero());
			const std::unique_ptr<GenericAnatomicalStructure> m = ball("ball", -shift);
			// Leaves the fixed mesh to define the grid. That path has its own computation and has
			// to report the same limit.
			if (!withMovingMesh)
				m->meshes().clear();
			ASImageBasedRefine configured(*fixedImage, *movingImage);
			configured.similarityMeasure = ASImageBasedRefine::LNCC;
			configured.cropResolution = c.resolution;
			configured.cropMargin = c.margin;
			Log::ScopedCapture capture;
			EXPECT_FALSE(configured.computeRegistration({*f, *m, false, nullptr}));
			const std::vector<std::string> errors = capture.texts(Log::Error);
			// Looked up among the errors rather than compared with the whole list, as the message
			// may come with others.
			EXPECT_NE(std::find(errors.begin(), errors.end(),
						  "Failed to refine ball: its crop at " + c.crop +
							  " exceeds the limit of 1073741824 voxels; a larger cropResolution or a smaller cropMargin makes it fit"),
				errors.end())
				<< ::testing::PrintToString(errors);
			// The size is refused before any crop is allocated or stored.
			EXPECT_TRUE(f->images().empty() && m->images().empty());
		}
}

TEST_F(ImageBasedRefine, AStructureDeletedByAReceiverOfItsCachesEndsTheRefinement)
{
	// A receiver of a cache entry's announcement deletes that structure: nothing of it may be read
	// after that, in either order and whether descriptors are stored or only crops.
	for (const auto method : {ASImageBasedRefine::DISA, ASImageBasedRefine::LNCC})
		for (const bool fixedGoes : {true, false})
		{
			// Made anew for each combination, since each run destroys one of the two.
			std::unique_ptr<GenericAnatomicalStructure> f = ball("ball", Eigen::Vector3d::Zero());
			std::unique_ptr<GenericAnatomicalStructure> m = ball("ball", -shift);
			// A reference to the owning pointer, so the receiver can delete the structure and the
			// test can see afterwards that it is gone.
			std::unique_ptr<GenericAnatomicalStructure>& goes = fixedGoes ? f : m;
			// Fires while the refinement is still storing the entry, so the structure dies in the
			// middle of that call. The references passed in are dangling from then on, which is
			// why the refinement has to check both structures after each store.
			goes->images().signalEntryAdded.connect([&goes](const std::string&, auto&) { goes.reset(); });
			refine.similarityMeasure = method;
			Log::ScopedCapture capture;
			EXPECT_FALSE(refine.computeRegistration({*f, *m, false, nullptr})) << method << fixedGoes;
			// Confirms that the receiver ran. Without it, a refinement that failed for another
			// reason before storing anything could be mistaken for the case meant here.
			EXPECT_FALSE(goes) << method << fixedGoes;
			EXPECT_EQ(capture.texts(Log::Error),
				std::vector<std::string>{"Failed to refine ball: a structure was deleted while its crops were stored"})
				<< method << fixedGoes;
		}
}

TEST_F(ImageBasedRefine, AnImageSetDeletedByAReceiverOfItsProgressFailsThisRefinementAndTheNext)
{
	for (const bool fixedGoes : {true, false})
	{
		ImageSets sets(shift, fixedGoes);
		std::unique_ptr<SharedImageSet>& goes = sets.goes;
		// Fresh structures: caches left by the other case would be reused without a report.
		const std::unique_ptr<GenericAnatomicalStructure> f = ball("ball", Eigen::Vector3d::Zero());
		const std::unique_ptr<GenericAnatomicalStructure> m = ball("ball", -shift);
		ASImageBasedRefine refinement(*sets.fixed, *sets.moving);
		// Acts when the named task reaches its step 1, so the image set vanishes while descriptors
		// are being computed from it.
		HostAtStep host("Computing descriptors", 1, [&goes] { goes.reset(); });
		refinement.setProgress(&host);
		// The message names the side that was deleted, so the two cases expect different texts.
		const std::vector<std::string> error{std::string("Failed to refine ball: the ") + (fixedGoes ? "fixed" : "moving") +
											 " image set was deleted"};
		// In the second run the image set is missing from the start. The refinement has to
		// remember its images in a way that notices their deletion, since the reference it was
		// built with can't tell.
		for (const char* run : {"this", "the next"})
		{
			Log::ScopedCapture capture;
			EXPECT_FALSE(refinement.computeRegistration({*f, *m, false, nullptr})) << fixedGoes << run;
			EXPECT_FALSE(goes);
			EXPECT_EQ(capture.texts(Log::Error), error) << fixedGoes << run;
		}
	}
}

TEST_F(ImageBasedRefine, AnImageSetDeletedByAReceiverOfTheOldCachesRemovalFailsTheRefinement)
{
	// Caches made for another margin are removed before new ones are made; a receiver of that
	// removal deletes an image set the new crops would be sampled from.
	for (const bool fixedGoes : {true, false})
	{
		ImageSets sets(shift, fixedGoes);
		std::unique_ptr<SharedImageSet>& goes = sets.goes;
		const std::unique_ptr<GenericAnatomicalStructure> f = ball("ball", Eigen::Vector3d::Zero());
		const std::unique_ptr<GenericAnatomicalStructure> m = ball("ball", -shift);
		ASImageBasedRefine refinement(*sets.fixed, *sets.moving);
		// Caches are made for NONE as well, so the test needs no image registration.
		refinement.similarityMeasure = ASImageBasedRefine::NONE;
		ASSERT_TRUE(refinement.computeCropsAndDISA(*f, *m, nullptr)) << fixedGoes;
		// Differs from the margin the caches were made with, so the next call has to discard them
		// first.
		refinement.cropMargin = 8.0;
		// Connected only after the first caches exist, so it fires for their removal. Resetting an
		// empty pointer does nothing, so a second removal does no harm.
		m->images().signalEntryRemoved.connect([&goes](const std::string&, auto&&...) { goes.reset(); });
		Log::ScopedCapture capture;
		// The image sets have to be checked again after the old caches are removed, not only on
		// entry: the deletion happens between that check and the resampling.
		EXPECT_FALSE(refinement.computeCropsAndDISA(*f, *m, nullptr)) << fixedGoes;
		EXPECT_FALSE(goes);
		EXPECT_EQ(capture.texts(Log::Error),
			std::vector<std::string>{std::string("Failed to refine ball: the ") + (fixedGoes ? "fixed" : "moving") + " image set was deleted"})
			<< fixedGoes;
	}
}

TEST_F(ImageBasedRefine, AStructureDeletedByAReceiverOfTheImageRegistrationEndsTheRefinement)
{
	const struct
	{
		ASImageBasedRefine::AlignmentMethod method;
		// Names the task during which the structure is deleted. DISA and the direct measures
		// register through different tasks, and both must look at the structures again once the
		// registration returns.
		const char* task;
	} cases[] = {{ASImageBasedRefine::DISA, "Demons registration"}, {ASImageBasedRefine::LNCC, "Registering images"}};
	for (const auto& c : cases)
		for (const bool fixedGoes : {true, false})
		{
			std::unique_ptr<GenericAnatomicalStructure> f = ball("ball", Eigen::Vector3d::Zero());
			std::unique_ptr<GenericAnatomicalStructure> m = ball("ball", -shift);
			std::unique_ptr<GenericAnatomicalStructure>& goes = fixedGoes ? f : m;
			HostAtStep host(c.task, 1, [&goes] { goes.reset(); });
			refine.similarityMeasure = c.method;
			// The refinement is the fixture's and outlives the host, so each round installs its
			// own host before it runs.
			refine.setProgress(&host);
			Log::ScopedCapture capture;
			EXPECT_FALSE(refine.computeRegistration({*f, *m, false, nullptr})) << c.method << fixedGoes;
			EXPECT_FALSE(goes) << c.method << fixedGoes;
			// Exactly one error: after the deletion the refinement may neither go on nor report a
			// second failure.
			EXPECT_EQ(capture.texts(Log::Error),
				std::vector<std::string>{"Failed to refine ball: a structure was deleted during the image registration"})
				<< c.method << fixedGoes;
		}
}

TEST_F(ImageBasedRefine, AStructureDeletedByAReceiverWhileTheCropsAreMadeEndsThere)
{
	// The resampling reports from its threads, whichever slice they are at: the host acts at the
	// first report.
	class HostAtFirstReport : public Progress
	{
	public:
		HostAtFirstReport(std::string description, std::function<void()> action)
			: m_description(std::move(description))
			, m_action(std::move(action))
		{
		}

	protected:
		void taskStarted(const Task&) override {}
		void taskChanged(const Task& task) override
		{
			// The exchange empties the action before it is called, so the action runs once however
			// many reports follow or arise from the call itself.
			if (task.description() == m_description && m_action)
				std::exchange(m_action, nullptr)();
		}
		void taskEnded(const Task&) override {}
		// Never asks for a cancel, so only the deletion can end the work.
		bool isCanceled(const Task&) const override { return false; }

	private:
		std::string m_description;
		std::function<void()> m_action;
	};
	const struct
	{
		const char* task;
		// The two errors differ by the step at which the deletion was noticed, which shows that
		// each step checks for itself.
		const char* error;
	} cases[] = {{"Computing distance image", "Failed to refine ball: a structure was deleted while its distance image was computed"},
		{"Resampling frame 1 of 1", "Failed to refine ball: a structure was deleted while its crops were resampled"}};
	for (const auto& c : cases)
		for (const bool fixedGoes : {true, false})
		{
			SCOPED_TRACE(::testing::Message() << c.task << (fixedGoes ? ", fixed" : ", moving"));
			std::unique_ptr<GenericAnatomicalStructure> f = ball("ball", Eigen::Vector3d::Zero());
			std::unique_ptr<GenericAnatomicalStructure> m = ball("ball", -shift);
			std::unique_ptr<GenericAnatomicalStructure>& goes = fixedGoes ? f : m;
			HostAtFirstReport host(c.task, [&goes] { goes.reset(); });
			refine.setProgress(&host);
			Log::ScopedCapture capture;
			EXPECT_FALSE(refine.computeCropsAndDISA(*f, *m, nullptr));
			EXPECT_FALSE(goes);
			EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{c.error});
		}
}

TEST_F(ImageBasedRefine, EveryDistanceImageOfTheRefinementReportsAndEndsItAtACancelOrADeletion)
{
	// Each measure of a structure (crop grid, weights, masks) reports: the receiver acts at the
	// first report of the n-th one, by cancelling or by deleting a structure.
	class HostAtNthTask : public Progress
	{
	public:
		// `n` counts the distance-image tasks of a run from 1.
		HostAtNthTask(int n, std::function<void()> action)
			: m_n(n)
			, m_action(std::move(action))
		{
		}
		// The action is emptied when it runs, so an empty action means that it has happened.
		bool acted() const { return !m_action; }
		bool canceled = false;

	protected:
		// Adds 1 for each distance-image task that starts and 0 for any other, so the count
		// identifies the measure being reported on.
		void taskStarted(const Task& task) override { m_started += task.description() == "Computing distance image"; }
		void taskChanged(const Task& task) override
		{
			// The description is tested as well as the count: other tasks may report while the
			// count stands at n, and acting on them would put the event in the wrong step.
			if (task.description() == "Computing distance image" && m_started == m_n && m_action)
				std::exchange(m_action, nullptr)();
		}
		void taskEnded(const Task&) override {}
		bool isCanceled(const Task&) const override { return canceled; }

	private:
		const int m_n;
		int m_started = 0;
		std::function<void()> m_action;
	};
	// The crop grid's measure comes first and has its own test; then those of the refinement.
	const struct
	{
		ASImageBasedRefine::AlignmentMethod method;
		// How many distance images one whole run computes, the crop grid's included. If the
		// refinement measures more or fewer of them, this number has to follow; the check that the
		// host acted catches one that is too large.
		int measures;
	} cases[] = {{ASImageBasedRefine::LNCC, 6}, {ASImageBasedRefine::DISA, 5}};
	for (const auto& c : cases)
		for (int n = 2; n <= c.measures; ++n)
			for (const int action : {0, 1, 2})
			{
				SCOPED_TRACE(::testing::Message() << c.method << ", measure " << n << (action == 0 ? ", cancel" : action == 1 ? ", fixed goes" : ", moving goes"));
				std::unique_ptr<GenericAnatomicalStructure> f = ball("ball", Eigen::Vector3d::Zero());
				std::unique_ptr<GenericAnatomicalStructure> m = ball("ball", -shift);
				// The action has to set a flag on the host that it is handed to, and that host
				// does not exist yet. The pointer is filled in right after construction, before
				// any run can call the action.
				HostAtNthTask* self = nullptr;
				HostAtNthTask host(n, [&] {
					if (action == 0)
						self->canceled = true;
					else
						(action == 1 ? f : m).reset();
				});
				self = &host;
				refine.similarityMeasure = c.method;
				refine.setProgress(&host);
				Log::ScopedCapture capture;
				EXPECT_FALSE(refine.computeRegistration({*f, *m, false, nullptr}));
				// Shows that the n-th measure took place. Otherwise the run failed for another
				// reason and the checks below would say nothing about it.
				ASSERT_TRUE(host.acted());
				const std::vector<std::string> errors = capture.texts(Log::Error);
				// A deletion is an error, and the last one logged has to begin with the given
				// text: rfind from position 0 finds it only at the very start. After a cancel,
				// errors may be logged but none may speak of a failure.
				if (action != 0)
					EXPECT_FALSE(errors.empty() || errors.back().rfind("Failed to refine ball: a structure was deleted while", 0) != 0)
						<< ::testing::PrintToString(errors);
				else
					for (const std::string& text : errors)
						EXPECT_EQ(text.find("Failed"), std::string::npos) << text;
			}
}

TEST_F(ImageBasedRefine, ACancelWhileItsCropIsMaskedEndsTheWorkWithoutAnError)
{
	// The fixed crop is masked three times (two passes and the comparison with the first guess):
	// the receiver cancels while the n-th mask is made. That is the user's choice, not a failure.
	class CancelAtNthMask : public Progress
	{
	public:
		explicit CancelAtNthMask(int n)
			: m_n(n)
		{
		}
		bool canceled() const { return m_canceled; }

	protected:
		// Counts the masks as they start, so the n-th is known when its cancel request is polled.
		void taskStarted(const Task& task) override { m_started += task.description() == "Masking images"; }
		void taskChanged(const Task&) override {}
		void taskEnded(const Task&) override {}
		// Answers true from the n-th mask on and for each task after that. A cancel that was
		// withdrawn again once the mask ended would be unlike a user's click.
		bool isCanceled(const Task& task) const override
		{
			if (task.description() == "Masking images" && m_started == m_n)
				m_canceled = true;
			return m_canceled;
		}

	private:
		const int m_n;
		int m_started = 0;
		// Mutable because the cancel takes effect inside the const query. It also tells the test
		// that the mask was reached and asked.
		mutable bool m_canceled = false;
	};
	refine.similarityMeasure = ASImageBasedRefine::LNCC;
	for (int n = 1; n <= 3; ++n)
	{
		SCOPED_TRACE(n);
		std::unique_ptr<GenericAnatomicalStructure> f = ball("ball", Eigen::Vector3d::Zero());
		std::unique_ptr<GenericAnatomicalStructure> m = ball("ball", -shift);
		CancelAtNthMask cancelling(n);
		refine.setProgress(&cancelling);
		Log::ScopedCapture capture;
		EXPECT_FALSE(refine.computeRegistration({*f, *m, false, nullptr}));
		EXPECT_TRUE(cancelling.canceled());
		// Neither errors nor warnings are allowed: the false result alone tells the caller that
		// there is nothing to use.
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
		EXPECT_EQ(capture.texts(Log::Warning), std::vector<std::string>{});
	}
	// The progress objects lived inside the loop while the refinement lives on, so it must not
	// keep a pointer to the last of them.
	refine.setProgress(nullptr);
}

TEST_F(ImageBasedRefine, AStructureWhoseCropMissesAnImageIsNotRefined)
{
	// Resampled outside the images, a crop holds nothing but zeros: nothing to register.
	ScaledIso3 far = ScaledIso3::identity();
	// 200 mm is far beyond the image, whose voxel centres end at 27.5 mm, and the crop around the
	// ball does not reach back into it.
	far.translation() = Eigen::Vector3d(200, 0, 0);
	const AnatomicalStructureDeformation farGuess(far);
	const struct
	{
		// Moves both structures. In the first case the moving crop misses its image. In the second
		// the structures stay in place and the guess takes the sampling of the fixed image 200 mm
		// away, so the other image set is named.
		Eigen::Vector3d offset;
		const AnatomicalStructureDeformation* guess;
		const char* error;
	} cases[] = {{{200, 0, 0}, nullptr, "Failed to refine ball: its crop lies outside the moving image set"},
				 {{0, 0, 0}, &farGuess, "Failed to refine ball: its crop lies outside the fixed image set"}};
	for (const auto method : {ASImageBasedRefine::DISA, ASImageBasedRefine::LNCC})
		for (const auto& c : cases)
		{
			SCOPED_TRACE(::testing::Message() << method << " " << c.error);
			auto f = ball("ball", c.offset);
			auto m = ball("ball", c.offset - shift);
			refine.similarityMeasure = method;
			Log::ScopedCapture capture;
			EXPECT_FALSE(refine.computeCropsAndDISA(*f, *m, c.guess));
			EXPECT_FALSE(refine.computeRegistration({*f, *m, false, c.guess}));
			// A crop of zeros is not stored either, or a later call could take it for a cache.
			EXPECT_FALSE(m->images().contains(Keys::Crop.str()));
			const std::vector<std::string> errors = capture.texts(Log::Error);
			ASSERT_FALSE(errors.empty());
			// Both calls log, so the last error is the one from the registration; the crop
			// computation before it reported the same.
			EXPECT_EQ(errors.back(), c.error);
		}
}

TEST_F(ImageBasedRefine, CropsThatCannotBeMadeAgainAreNotRegisteredFromTheOldOnes)
{
	for (const auto method : {ASImageBasedRefine::LNCC, ASImageBasedRefine::NONE})
	{
		SCOPED_TRACE(method);
		auto f = ball("ball", Eigen::Vector3d::Zero());
		auto m = ball("ball", -shift);
		refine.similarityMeasure = method;
		Log::ScopedCapture capture;
		// Fills the caches, so that usable-looking crops are present when the new ones cannot be
		// made.
		ASSERT_TRUE(refine.computeCropsAndDISA(*f, *m, nullptr));
		// Without meshes there is no crop domain: the caches stored before hold other anatomy.
		f->meshes().take("surface");
		m->meshes().take("surface");
		capture.clear();
		// NONE is included because it needs no voxels and could simply answer with the first
		// guess. It has to fail as well, since the crops belong to the request.
		EXPECT_FALSE(refine.computeRegistration({*f, *m, false, nullptr}));
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to estimate the domain of the moving image"});
	}
}

TEST(MotionToDeformation, EveryMeshAndKeypointLandsWhereTheMotionTakesIt)
{
	// Two meshes apart and a motion that is no similarity: each mesh's best similarity differs
	// from their mean, which is the linear part every mesh moves under.
	GenericAnatomicalStructure moving("pair");
	moving.meshes()["left"].set(RegistrationShapes::icosphere(8.0, 2, {-40, 0, 0}));
	moving.meshes()["right"].set(RegistrationShapes::icosphere(5.0, 2, {40, 5, 0}));
	moving.keypoints()["tip"].set(Eigen::Vector3d(45, 5, 0));
	Eigen::Matrix4d motion = Eigen::Matrix4d::Identity();
	// Scales by 1.1 along x and 0.95 along z with some shear, so no rotation with one scale can
	// reproduce it and the displacements have to carry the difference. The tip at (45, 5, 0), for
	// example, goes to (51.75, 4, 3) once the shift is added.
	motion.block<3, 3>(0, 0) << 1.1, 0.05, 0.0, 0.0, 1.0, 0.02, 0.0, 0.0, 0.95;
	motion.block<3, 1>(0, 3) = Eigen::Vector3d(2, -1, 3);
	const Points start = pointsOf(moving);
	for (const bool rigid : {false, true})
	{
		const AnatomicalStructureDeformation d = AnatomicalStructureRegistrations::motionToDeformation(moving, motion, rigid);
		const Points moved = deformedPoints(moving, d);
		double worst = 0.0;
		for (std::size_t i = 0; i < moved.size(); ++i)
			worst = std::max(worst, (moved[i] - (motion * start[i].homogeneous()).head<3>()).norm());
		EXPECT_LT(worst, 1e-9) << rigid;
		// Works in both directions: a rigid result has a scale of exactly 1, and a free one must
		// have picked up some scale from the motion.
		EXPECT_EQ(d.linearPart().scale() == 1.0, rigid);
	}
}

TEST(MotionToDeformation, AMeshWithoutPointsHasNoSayInTheLinearPart)
{
	// Under a plain shift the structure's linear part is that shift, which is all its point
	// clouds, graphs and splines move by; an empty mesh must not pull it towards standing still.
	GenericAnatomicalStructure moving("s");
	moving.meshes()["ball"].set(RegistrationShapes::icosphere(8.0, 2, {10, 0, 0}));
	// The entry exists and holds a mesh, but one without vertices, so there is nothing to fit a
	// similarity to.
	moving.meshes()["none"].set(std::make_unique<Mesh>("empty"));
	Eigen::Matrix4d motion = Eigen::Matrix4d::Identity();
	motion.block<3, 1>(0, 3) = Eigen::Vector3d(5, 0, 0);
	Log::ScopedCapture capture;
	const AnatomicalStructureDeformation d = AnatomicalStructureRegistrations::motionToDeformation(moving, motion, false);
	// Probes the linear part away from the mesh. If the empty mesh counted as an identity with
	// equal weight, the shift of 5 mm would come out as 2.5 mm.
	for (const Eigen::Vector3d& p : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(30, -20, 7)})
		EXPECT_LT((d.linearPart() * p - (p + Eigen::Vector3d(5, 0, 0))).norm(), 1e-9) << p.transpose();
	// With the right linear part there is nothing left for the displacements. With a wrong one the
	// vertices would still arrive, because the displacements would make up for it, so the end
	// positions alone do not show the error.
	for (const Eigen::Vector3d& displacement : *d.meshDeformations().at("ball").nonlinearPart())
		EXPECT_LT(displacement.norm(), 1e-9);
	// Left out of the average but not out of the result: code that looks up each mesh by its key
	// still finds this one.
	EXPECT_TRUE(d.meshDeformations().count("none"));
	EXPECT_TRUE(capture.texts(Log::Warning).empty()) << ::testing::PrintToString(capture.texts(Log::Warning));
}

TEST(MotionToDeformation, AMeshOnALineHasNoSayInTheLinearPart)
{
	// A mesh whose points lie on one line fixes no turn about it (one point fixes no turn and no
	// scale): its fit, averaged in, would hold back the linear part that point clouds, graphs and
	// splines move by. Under a similarity the linear part is that similarity.
	const Eigen::Vector3d centre(10, 0, 0);
	// A similarity with a real turn and a scale of 1.2. The ball determines it completely, so
	// anything the marker mesh adds could only make the result worse.
	const ScaledIso3 truth(centre, Eigen::AngleAxisd(0.5, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix(),
		Eigen::Vector3d(5, -2, 1), 1.2);
	const Eigen::Matrix4d motion = truth.toMatrix();
	const struct
	{
		const char* name;
		// Too few or too poorly placed points to fix a similarity: a single point, a pair, several
		// along the direction (1, 1, 1), and three that coincide. The last two show that counting
		// vertices is not enough to tell.
		std::vector<Eigen::Vector3d> vertices;
	} cases[] = {
		{"one vertex", {{30, 0, 0}}},
		{"two vertices", {{30, 0, 0}, {30, 4, 0}}},
		{"four on a line", {{30, 0, 0}, {31, 1, 1}, {32, 2, 2}, {34, 4, 4}}},
		{"three at one place", {{30, 0, 0}, {30, 0, 0}, {30, 0, 0}}},
	};
	for (const auto& c : cases)
	{
		GenericAnatomicalStructure moving("s");
		moving.meshes()["ball"].set(RegistrationShapes::icosphere(8.0, 2, centre));
		auto marker = std::make_unique<Mesh>("marker");
		for (const Eigen::Vector3d& v : c.vertices)
			marker->addVertex(v);
		moving.meshes()["marker"].set(std::move(marker));
		moving.keypoints()["tip"].set(Eigen::Vector3d(18, 0, 0));
		const AnatomicalStructureDeformation d = AnatomicalStructureRegistrations::motionToDeformation(moving, motion, false);
		// Points off the meshes show the linear part by itself, as in the test of the empty mesh.
		for (const Eigen::Vector3d& p : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(30, -20, 7)})
			EXPECT_LT((d.linearPart() * p - truth * p).norm(), 1e-9) << c.name << " at " << p.transpose() << ": "
																		   << (d.linearPart() * p).transpose();
		// The marker's own vertices are included: its fit is ignored, yet its points have to
		// follow the motion.
		const Points start = pointsOf(moving), moved = deformedPoints(moving, d);
		for (std::size_t i = 0; i < moved.size(); ++i)
			EXPECT_LT((moved[i] - truth * start[i]).norm(), 1e-9) << c.name << " point " << i;
	}
}

TEST(MotionToDeformation, AKeypointWithoutPositionGetsNoEntry)
{
	// The refinement works on clones of the structures; a key made but never set has no position
	// to move, in the clone as in the original.
	GenericAnatomicalStructure original("s");
	original.meshes()["ball"].set(RegistrationShapes::icosphere(8.0, 2, {10, 0, 0}));
	original.keypoints()["tip"].set(Eigen::Vector3d(18, 0, 0));
	// Asking for the key creates the entry without giving it a value.
	original.keypoints()["never"];
	const auto moving = original.clone();
	// The clone keeps the key. Without this the test would pass even if the empty entry had been
	// dropped before it reached the function.
	ASSERT_TRUE(moving->keypoints().contains("never"));
	Eigen::Matrix4d motion = Eigen::Matrix4d::Identity();
	motion.block<3, 1>(0, 3) = Eigen::Vector3d(5, 0, 0);
	const AnatomicalStructureDeformation d = AnatomicalStructureRegistrations::motionToDeformation(*moving, motion, false);
	// An entry made from a missing position could bring undefined numbers into the deformation,
	// which would then spread to whatever it is applied to.
	EXPECT_TRUE(d.allFinite());
	EXPECT_EQ(d.keypointDeformations().count("tip"), 1u);
	EXPECT_EQ(d.keypointDeformations().count("never"), 0u);
}

TEST(DisplacementToDeformation, RecoversAnExactlyAffineField)
{
	ImageDescriptor layout(PixelType::Float, {18, 14, 12}, 3);
	layout.setSpacing({1.5, 1.0, 2.0}, true);
	auto field = std::make_unique<SharedImage>(layout);
	// The field is turned and moved away from the origin, so a fit done in voxel coordinates
	// instead of world coordinates would give another matrix.
	field->setMatrixToWorld(similarity(0.3, {1, 2, 0}, {5, -3, 2}, 1.0).matrix());
	Eigen::Matrix3d b;
	// No symmetric or repeated pattern in the entries, so transposed rows or swapped axes show up
	// in the comparison.
	b << 0.02, -0.01, 0.03, 0.01, -0.02, 0.0, 0.005, 0.01, 0.015;
	const Eigen::Vector3d t(1.5, -0.5, 2.0);
	const Eigen::Matrix4d toWorld = field->descriptorWorld().pixelToWorldMatrix();
	float* values = static_cast<float*>(field->mem()->data());
	for (int z = 0; z < 12; ++z)
		for (int y = 0; y < 14; ++y)
			for (int x = 0; x < 18; ++x)
			{
				// Each voxel holds b · x + t, with x its world position. The displacement is thus
				// an affine function of the position, the one form that the fit can recover
				// without a remainder.
				const Eigen::Vector3d u = b * (toWorld * Eigen::Vector4d(x, y, z, 1)).head<3>() + t;
				for (int c = 0; c < 3; ++c)
					values[layout.index(x, y, z, c)] = static_cast<float>(u[c]);
			}
	field->setDirtyMem();
	std::unique_ptr<SharedImageSet> weight = RegistrationShapes::blobImage(20);
	// The fit is a weighted average, so a common factor on all weights must cancel out. The second
	// round checks that.
	for (const double factor : {1.0, 2.0})
	{
		if (factor != 1.0)
		{
			float* w = static_cast<float*>(weight->get(0)->mem()->data());
			for (int i = 0; i < 20 * 20 * 20; ++i)
				w[i] *= static_cast<float>(factor);
			weight->get(0)->setDirtyMem();
		}
		const std::optional<Eigen::Matrix4d> a = AnatomicalStructureRegistrations::displacementToDeformation(*field, *weight->get(0));
		ASSERT_TRUE(a) << factor;
		// The matrix gives the displacement at a position, not the new position: its linear block
		// is b, without the identity added. A caller that wants the motion itself has to add the
		// position.
		EXPECT_LT((a->block<3, 3>(0, 0) - b).norm(), 1e-3) << factor;
		EXPECT_LT((a->block<3, 1>(0, 3) - t).norm(), 1e-2) << factor;
		EXPECT_EQ(a->row(3), Eigen::RowVector4d(0, 0, 0, 1));
	}
	// A weight far from the field, zero at its border, leaves nothing to fit.
	ImageDescriptor box(PixelType::Float, 6, 6, 6);
	// Only the inner 4 × 4 × 4 voxels are set. With the outermost layer at 0, a lookup beyond the
	// image that falls back on the nearest edge voxel also reads 0.
	auto far = TypedImage<float>::create(box);
	for (int z = 1; z < 5; ++z)
		for (int y = 1; y < 5; ++y)
			for (int x = 1; x < 5; ++x)
				far->at(x, y, z) = 1.0f;
	SharedImage farWeight{std::shared_ptr<MemImage>(std::move(far))};
	farWeight.setMatrixToWorld(Eigen::Matrix4d(Eigen::Affine3d(Eigen::Translation3d(500, 0, 0)).matrix()));
	// No voxel of the field carries weight, so there is no answer and the result is empty, not a
	// zero matrix.
	EXPECT_FALSE(AnatomicalStructureRegistrations::displacementToDeformation(*field, farWeight));
}

TEST(DisplacementToDeformation, AWeightOnAPlaneOrALineLeavesTheFitUndetermined)
{
	// A constant displacement and a weight on one slice of the field's own grid, or on one row of
	// it: nothing says how the displacement varies across the slice, and the moments' inverse is
	// rounding noise, near the origin as far from it.
	const Eigen::Vector3i dims(18, 14, 12);
	ImageDescriptor layout(PixelType::Float, dims, 3);
	layout.setSpacing({1.5, 1.0, 2.0}, true);
	ImageDescriptor single(PixelType::Float, dims, 1);
	single.setSpacing(layout.spacing(), true);
	const struct
	{
		// One place near the world origin and one roughly 800 mm away. Rounding errors grow with
		// the coordinates, so a fixed threshold for a singular matrix could work at one place and
		// fail at the other.
		Eigen::Vector3d origin;
		bool line;
	} cases[] = {{{5, -3, 2}, false}, {{5, -3, 2}, true}, {{-100, 150, 800}, false}, {{-100, 150, 800}, true}};
	for (const auto& c : cases)
	{
		SharedImage field(layout);
		field.setMatrixToWorld(similarity(0.3, {1, 2, 0}, c.origin, 1.0).matrix());
		float* values = static_cast<float*>(field.mem()->data());
		// Three channels lie next to each other per voxel, so index 3 · i is the x component of
		// voxel i. The field is a displacement of 1 along x everywhere.
		for (std::uint64_t i = 0; i < layout.numberOfVoxels(); ++i)
			values[3 * i] = 1.0f;
		field.setDirtyMem();
		auto voxels = TypedImage<float>::create(single);
		// For the plane, y runs over the whole slice at z = 5; for the line it takes the single
		// value 7. Both leave the variation across z unknown, the line that across y too.
		for (int y = c.line ? 7 : 0; y < (c.line ? 8 : dims.y()); ++y)
			for (int x = 0; x < dims.x(); ++x)
				voxels->at(x, y, 5) = 1.0f;
		SharedImage weight{std::shared_ptr<MemImage>(std::move(voxels))};
		// Puts the weight on the field's own grid, so its voxels coincide with those of the field
		// and interpolation does not smear the slice into its neighbours, which would make the fit
		// possible.
		weight.setMatrixToWorld(field.matrixToWorld());
		const std::optional<Eigen::Matrix4d> a = AnatomicalStructureRegistrations::displacementToDeformation(field, weight);
		// The matrix is printed only when the expectation fails, and that is when there is one to
		// dereference.
		EXPECT_FALSE(a) << c.origin.transpose() << (c.line ? " line" : " plane") << " gave\n" << *a;
	}
}

/// Two balls, the method run through a collection registration that holds both images.
class ImageBasedRefineMethod : public ImageBasedRefine
{
protected:
	// Makes the registration methods known to the factory before a test asks for them by name.
	void SetUp() override { registerMethods(); }

	// Holds only "a", while the moving collection holds "a" and "b". "b" therefore takes no part
	// unless a test adds it here; tests that need a step between two structures do so.
	std::unique_ptr<GenericASC> fixedCollection = collectionOf([this] {
		std::vector<std::unique_ptr<GenericAnatomicalStructure>> s;
		s.push_back(ball("a", Eigen::Vector3d::Zero()));
		return s;
	}());
	std::unique_ptr<GenericASC> movingCollection = collectionOf([this] {
		std::vector<std::unique_ptr<GenericAnatomicalStructure>> s;
		s.push_back(ball("a", -shift));
		s.push_back(ball("b", -shift));
		return s;
	}());
};

TEST_F(ImageBasedRefineMethod, TheCollectionRegistrationOffersItWithBothImages)
{
	// The images go in as plain pointers, and either may be null. The method is offered only when
	// both are given.
	ASCRegistration withBoth(*fixedCollection, *movingCollection, fixedImage.get(), movingImage.get());
	const auto identifiers = withBoth.registrationMethodFactory().identifiers();
	EXPECT_NE(std::find(identifiers.begin(), identifiers.end(), "PerAnatomyImageBasedRefine"), identifiers.end());
	ASCRegistration movingOnly(*fixedCollection, *movingCollection, nullptr, movingImage.get());
	const auto fewer = movingOnly.registrationMethodFactory().identifiers();
	EXPECT_EQ(std::find(fewer.begin(), fewer.end(), "PerAnatomyImageBasedRefine"), fewer.end());

	withBoth.replaceRegistrationSequence(std::vector<std::string>{"PerAnatomyImageBasedRefine"}, false);
	Properties settings;
	// 3 is the index of LC2 in the list of measures. It differs from the default, so the check
	// below shows that the setting travelled from the registration down to the method's
	// refinement.
	settings.setParam("similarityMeasure", 3);
	withBoth.configureRegistrationMethodProperties(settings);
	// The factory returns the base type; the cast gives access to the method's refinement and its
	// settings.
	auto* method = dynamic_cast<ASCRegistrationMethods::PerAnatomyImageBasedRefine*>(withBoth.registrationMethodSequence().front().get());
	ASSERT_TRUE(method);
	EXPECT_EQ(method->identifier(), "PerAnatomyImageBasedRefine");
	EXPECT_EQ(method->name(), "Per-Anatomy Image-based refine");
	EXPECT_EQ(method->reg().similarityMeasure.value(), ASImageBasedRefine::LC2);

	settings.setParam("similarityMeasure", 1);
	withBoth.configureRegistrationMethodProperties(settings);
	withBoth.compute();
	ASSERT_EQ(withBoth.status(), 0);
	const std::optional<ASCDeformation>& result = withBoth.storedResult();
	ASSERT_TRUE(result);
	const Points before = keypointsOf(movingCollection->anatomicalStructure(0));
	applyDeformation(*movingCollection, *result, *movingCollection, false, false);
	const Points after = keypointsOf(movingCollection->anatomicalStructure(0));
	// Keypoints are paired by index, and the tolerance is that of a single LNCC refinement: going
	// through the collection must not cost accuracy.
	for (std::size_t i = 0; i < after.size(); ++i)
		EXPECT_LT((after[i] - (before[i] + shift)).norm(), 0.5) << i;
}

TEST_F(ImageBasedRefineMethod, ACancelAfterTheFirstStructureFailsTheRunAndMovesNothing)
{
	// The method keeps what it refined before the cancel and answers true: the run must still
	// fail rather than move the moving collection by half a refinement.
	fixedCollection->addAnatomicalStructure(ball("b", Eigen::Vector3d::Zero()));
	// With "b" now on both sides there are two structures to refine, so a cancel after the first
	// one leaves the work half done.
	ASCRegistration registration(*fixedCollection, *movingCollection, fixedImage.get(), movingImage.get());
	registration.p_registrationMode = ASCRegistration::MoveMoving;
	registration.replaceRegistrationSequence(std::vector<std::string>{"PerAnatomyImageBasedRefine"}, false);
	Properties lncc;
	lncc.setParam("similarityMeasure", 1);
	registration.configureRegistrationMethodProperties(lncc);
	const Points before = allKeypoints(*movingCollection);
	const Eigen::Matrix4d imageBefore = movingImage->matrixToWorld();
	// Cancels when the method's own task reaches step 1, which is after "a" was refined and before
	// "b".
	TestProgress progress(1, "Image-based registration");
	registration.setProgress(&progress);
	Log::ScopedCapture capture;
	registration.compute();
	EXPECT_TRUE(progress.canceled());
	EXPECT_EQ(registration.status(), Algorithm::Failed);
	EXPECT_FALSE(registration.storedResult());
	// Exact equality: the positions must not have been touched, not even moved and moved back.
	EXPECT_EQ(allKeypoints(*movingCollection), before);
	// The moving image would be moved along with its collection, so it has to stay in place too.
	EXPECT_TRUE(movingImage->matrixToWorld().isApprox(imageBefore));
	EXPECT_TRUE(capture.texts(Log::Warning).empty()) << ::testing::PrintToString(capture.texts(Log::Warning));
	// Each task that was started has to be ended, also on the way out of a cancelled run; a
	// progress display would otherwise be left hanging.
	EXPECT_EQ(progress.openTasks(), 0);
}

TEST_F(ImageBasedRefineMethod, ACancelWhileAStructureIsRefinedIsNoFailureOfThatStructure)
{
	// The image registration of "a" stops at the cancel without a pose: that is no failure of "a".
	const std::unique_ptr<AnatomicalStructureCollection> initial = movingCollection->cloneCollection();
	ASCRegistrationMethods::PerAnatomyImageBasedRefine method(*fixedImage, *movingImage, *initial);
	method.reg().similarityMeasure = ASImageBasedRefine::LNCC;
	const Points before = allKeypoints(*movingCollection);
	// Cancels within the image registration of a single structure, not between structures.
	TestProgress progress(1, "Registering images");
	method.setProgress(&progress);
	Log::ScopedCapture capture;
	// False because nothing was refined before the cancel; only "a" has a partner here.
	EXPECT_FALSE(method.computeRegistration(*fixedCollection, *movingCollection));
	EXPECT_TRUE(progress.canceled());
	EXPECT_TRUE(capture.texts(Log::Warning).empty()) << ::testing::PrintToString(capture.texts(Log::Warning));
	// Looks through the records of all levels. The method reports a structure that could not be
	// refined at info level, so a search of errors and warnings alone would miss it.
	for (const std::string& text : capture.texts())
		EXPECT_EQ(text.find("failed"), std::string::npos) << text;
	EXPECT_EQ(allKeypoints(*movingCollection), before);
}

TEST_F(ImageBasedRefineMethod, ACancelWhileTheCropsAreMadeStopsThereAndIsNoFailure)
{
	// Measuring the structure and resampling the crops out of a large volume take long: they
	// report, and a cancel ends the work there.
	for (const char* task : {"Computing distance image", "Resampling frame 1 of 1"})
	{
		SCOPED_TRACE(task);
		const std::unique_ptr<AnatomicalStructureCollection> initial = movingCollection->cloneCollection();
		ASCRegistrationMethods::PerAnatomyImageBasedRefine method(*fixedImage, *movingImage, *initial);
		method.reg().similarityMeasure = ASImageBasedRefine::LNCC;
		const Points before = allKeypoints(*movingCollection);
		// Step 0: the cancel comes as soon as the task reports, so the rest of that task should be
		// skipped as well.
		TestProgress progress(0, task);
		method.setProgress(&progress);
		Log::ScopedCapture capture;
		EXPECT_FALSE(method.computeRegistration(*fixedCollection, *movingCollection));
		EXPECT_TRUE(progress.canceled());
		const std::vector<std::string> tasks = progress.startedTasks();
		// The list of started tasks shows how far the run got. Neither descriptors nor a
		// registration may begin after the crops were cancelled.
		EXPECT_EQ(std::find(tasks.begin(), tasks.end(), "Computing descriptors"), tasks.end()) << ::testing::PrintToString(tasks);
		EXPECT_EQ(std::find(tasks.begin(), tasks.end(), "Registering images"), tasks.end()) << ::testing::PrintToString(tasks);
		for (const std::string& text : capture.texts(Log::Error))
			EXPECT_EQ(text.find("Failed to compute crops"), std::string::npos) << text;
		EXPECT_EQ(allKeypoints(*movingCollection), before);
		EXPECT_EQ(progress.openTasks(), 0);
	}
}

TEST_F(ImageBasedRefineMethod, ACancelOrAFailureLeavesTheCachesAsTheyWere)
{
	// The caches of a run that ends without a result would mix with those of the next: the fixed
	// and initial structures get back what they held, none or an earlier run's.
	fixedCollection->addAnatomicalStructure(ball("b", Eigen::Vector3d::Zero()));
	const std::string crop = Keys::Crop.str(), descriptor = Keys::DISADescriptor.str();
	/// The crop grid's dimensions and the descriptor's channel count of each structure, -1 for none.
	const auto cachesOf = [&](const AnatomicalStructureCollection& collection) {
		// One pair per structure, in the collection's order. The dimensions serve as a fingerprint
		// of the run that made the crop, since each run here uses another margin.
		std::vector<std::pair<Eigen::Vector3i, int>> out;
		for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		{
			const auto& images = collection.anatomicalStructure(i).images();
			out.emplace_back(images.contains(crop) ? images.at(crop).value()->get(0)->descriptor().dimensions() : Eigen::Vector3i::Constant(-1),
				images.contains(descriptor) ? images.at(descriptor).value()->size() : -1);
		}
		return out;
	};
	for (const bool earlierRun : {false, true})
		for (const bool cancel : {true, false})
		{
			SCOPED_TRACE(::testing::Message() << "earlier run " << earlierRun << ", cancel " << cancel);
			// Each case works on clones, so "no earlier run" really starts without caches. The
			// name hides the fixture's structure of the same name.
			const std::unique_ptr<AnatomicalStructureCollection> fixed = fixedCollection->cloneCollection();
			const std::unique_ptr<AnatomicalStructureCollection> initial = movingCollection->cloneCollection();
			ASCRegistrationMethods::PerAnatomyImageBasedRefine method(*fixedImage, *movingImage, *initial);
			Properties settings;
			// No image registration: the caches are made all the same.
			settings.setParam("similarityMeasure", 2);
			// Around a ball of 20 mm a margin of 6 mm gives a crop of about 32 mm, the 8 mm set
			// later about 36 mm. Caches left by the second run would thus differ in size from
			// those of the first.
			settings.setParam("cropMargin", 6.0);
			method.configure(&settings);
			if (earlierRun)
			{
				// A separate working copy: the earlier run moves it, and the second run has to
				// start from unmoved structures.
				const std::unique_ptr<AnatomicalStructureCollection> working = movingCollection->cloneCollection();
				ASSERT_TRUE(method.computeRegistration(*fixed, *working));
			}
			// What the collections hold before the run under test: nothing, or the caches of the
			// earlier run with the smaller margin.
			const auto fixedBefore = cachesOf(*fixed), initialBefore = cachesOf(*initial);
			settings.setParam("cropMargin", 8.0);
			// An initial "b" whose mesh no motion can be written from fails once its caches are made.
			if (!cancel)
				initial->anatomicalStructure(1).meshes().at("surface").value()->setMatrixToWorld(
					Eigen::Matrix4d(Eigen::Vector4d(1, 1, 0, 1).asDiagonal()));
			method.configure(&settings);
			const std::unique_ptr<AnatomicalStructureCollection> working = movingCollection->cloneCollection();
			// With -1 the task never reaches the step, so the run is not cancelled and the broken
			// "b" makes it fail instead.
			TestProgress progress(cancel ? 1 : -1, "Image-based registration");
			method.setProgress(&progress);
			Log::ScopedCapture capture;
			// After a cancel the method may answer true for what it had refined by then, so only a
			// success without a cancel is wrong. The registration has to run before the cancel
			// flag is read, which the order of the two operands ensures.
			EXPECT_FALSE(method.computeRegistration(*fixed, *working) && !progress.canceled());
			EXPECT_EQ(cachesOf(*fixed), fixedBefore);
			EXPECT_EQ(cachesOf(*initial), initialBefore);
		}
}

// A fixed structure holds a 64 MB crop from elsewhere, and the memory to keep a copy of it is
// missing: a run without a result must not take it away.
TEST_F(ImageBasedRefineMethod, ACacheThatCannotBeKeptIsNotReplacedByARunThatMayFail)
{
	// The test limits the address space of the process, which can't be done where the reservations
	// cannot be measured.
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// Runs the statement in a freshly started process instead of a plain fork, which matters
	// because threads may already be running here.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const std::string crop = Keys::Crop.str();
	// Everything in here happens in the child process: the memory cap and the changes to the
	// collections do not reach the other tests.
	const auto run = [&] {
		fixedCollection->addAnatomicalStructure(ball("b", Eigen::Vector3d::Zero()));
		{
			// The refinement's worker threads start here: their stacks do not fit under the cap.
			const std::unique_ptr<AnatomicalStructureCollection> fixed = fixedCollection->cloneCollection();
			const std::unique_ptr<AnatomicalStructureCollection> initial = movingCollection->cloneCollection();
			const std::unique_ptr<AnatomicalStructureCollection> working = movingCollection->cloneCollection();
			ASCRegistrationMethods::PerAnatomyImageBasedRefine warm(*fixedImage, *movingImage, *initial);
			Properties none;
			none.setParam("similarityMeasure", 2);
			warm.configure(&none);
			Log::ScopedCapture quiet;
			warm.computeRegistration(*fixed, *working);
		}
		// 256³ voxels of 4 bytes are 64 MB, four times what the cap below leaves. The size also
		// identifies this crop, as the refinement would make a much smaller one.
		fixedCollection->anatomicalStructure(0).images().set(crop, StructureFixtures::makeImageSet({256, 256, 256}, {1, 1, 1}));
		// Brings the voxels into memory before the cap is set, so that it is the copy that fails
		// and not the first access.
		fixedCollection->anatomicalStructure(0).images().at(crop).value()->get(0)->mem();
		const std::unique_ptr<AnatomicalStructureCollection> initial = movingCollection->cloneCollection();
		// An initial "b" whose mesh no motion can be written from fails the method after "a".
		initial->anatomicalStructure(1).meshes().at("surface").value()->setMatrixToWorld(
			Eigen::Matrix4d(Eigen::Vector4d(1, 1, 0, 1).asDiagonal()));
		ASCRegistrationMethods::PerAnatomyImageBasedRefine method(*fixedImage, *movingImage, *initial);
		Properties settings;
		settings.setParam("similarityMeasure", 2);
		method.configure(&settings);
		const std::unique_ptr<AnatomicalStructureCollection> working = movingCollection->cloneCollection();
		Log::ScopedCapture capture;
		// Leaves 16 MB: enough for the small crops and the messages, too little for a second copy
		// of the 64 MB crop.
		Testing::capAddressSpace(std::uint64_t(16) << 20);
		const bool succeeded = method.computeRegistration(*fixedCollection, *working);
		// Lifted before the results are looked at, since collecting the messages needs memory as
		// well.
		Testing::liftAddressSpaceCap();
		const auto& images = fixedCollection->anatomicalStructure(0).images();
		const std::vector<std::string> errors = capture.texts(Log::Error);
		// Four conditions together: the run failed, the crop is still there, the reason was logged
		// once for "a", and the crop has its original size and so was not replaced by one of this
		// run.
		return !succeeded && images.contains(crop) &&
			   std::count(errors.begin(), errors.end(), "Failed to refine a: its crops/DISA caches cannot be kept to be put back") == 1 &&
			   images.at(crop).value()->get(0)->descriptor().dimensions() == Eigen::Vector3i::Constant(256);
	};
	// Ends the child at once with the outcome as its exit code, without running destructors or
	// exit handlers that could change it.
	EXPECT_EXIT(_exit(run() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(ImageBasedRefineMethod, ARunThatEndsWithoutAResultAfterItLeavesTheFixedCachesAsTheyWere)
{
	// The refinement succeeded, then the collection registration failed or was cancelled: the
	// user's fixed structures kept the caches of a run that gave nothing.
	struct Answering : ASCRegistrationMethod
	{
		// A method that runs an optional action and then gives a fixed answer, so the outcome of
		// the run after the refinement can be chosen.
		Answering(bool answer, std::function<void()> onRun)
			: answer(answer)
			, onRun(std::move(onRun))
		{
		}
		bool computeRegistration(AnatomicalStructureCollection&, AnatomicalStructureCollection&) override
		{
			if (onRun)
				onRun();
			return answer;
		}
		std::string identifier() const override { return "Answering"; }
		bool answer;
		std::function<void()> onRun;
	};
	const std::string crop = Keys::Crop.str();
	const struct
	{
		const char* name;
		bool laterSucceeds;
		// The step of the registration's own task at which to cancel. Step 1 lies after the
		// refinement and before the second method; -1 is never reached.
		int cancelAt;
		bool editsSequence;
		// Whether the fixed structures may keep the new caches, which is the case only when the
		// whole run succeeds. The status is derived from the same value.
		bool kept;
	} cases[] = {
		{"a later method fails", false, -1, false, false},
		{"a cancel after the refinement", true, 1, false, false},
		// The later method takes itself out of the sequence as it runs (a host handling the click).
		{"the sequence edited after the refinement", true, -1, true, false},
		{"the run succeeds", true, -1, false, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::unique_ptr<AnatomicalStructureCollection> fixed = fixedCollection->cloneCollection();
		const std::unique_ptr<AnatomicalStructureCollection> moving = movingCollection->cloneCollection();
		ASCRegistration registration(*fixed, *moving, fixedImage.get(), movingImage.get());
		std::vector<std::unique_ptr<ASCRegistrationMethod>> sequence;
		// Created by the registration's factory, so the method gets the registration's images and
		// initial collection; the second method needs neither.
		sequence.push_back(registration.registrationMethodFactory().create("PerAnatomyImageBasedRefine"));
		// Index 1 is this very method, the second in the sequence. It captures the registration by
		// reference, which outlives the run.
		sequence.push_back(std::make_unique<Answering>(c.laterSucceeds, [&registration, &c] {
			if (c.editsSequence)
				registration.removeFromRegistrationSequence(1, false);
		}));
		registration.replaceRegistrationSequence(std::move(sequence), false);
		Properties none;
		none.setParam("similarityMeasure", 2);
		registration.configureRegistrationMethodProperties(none);
		TestProgress progress(c.cancelAt, "Running registrations...");
		registration.setProgress(&progress);
		Log::ScopedCapture capture;
		registration.compute();
		EXPECT_EQ(registration.status(), c.kept ? Algorithm::Success : Algorithm::Failed);
		// The last case matters as much as the failing ones: restoring caches after each run would
		// pass the other three and make caching useless.
		EXPECT_EQ(fixed->anatomicalStructure(0).images().contains(crop), c.kept);
	}
}

TEST_F(ImageBasedRefineMethod, AFixedCollectionDeletedByAReceiverOfTheCachesPutBackIsNotReadAgain)
{
	fixedCollection->addAnatomicalStructure(ball("b", Eigen::Vector3d::Zero()));
	const std::unique_ptr<AnatomicalStructureCollection> initial = movingCollection->cloneCollection();
	ASCRegistrationMethods::PerAnatomyImageBasedRefine method(*fixedImage, *movingImage, *initial);
	Properties none;
	none.setParam("similarityMeasure", 2);
	method.configure(&none);
	// Only the caches being put back after the cancel: the refinement itself replaces them too.
	TestProgress progress(1, "Image-based registration");
	fixedCollection->anatomicalStructure(0).images().signalEntryRemoved.connect([this, &progress](const std::string&, auto&&...) {
		// The signal fires for removals during the refinement too. The check for the cancel lets
		// those pass and deletes the collection only while the old state is being restored.
		if (progress.canceled())
			fixedCollection.reset();
	});
	// Taken before the run, since the owning pointer becomes empty while the method is still
	// working on the object.
	GenericASC& fixedSide = *fixedCollection;
	method.setProgress(&progress);
	method.computeRegistration(fixedSide, *movingCollection);
	EXPECT_FALSE(fixedCollection);
	// The initial collection is still there and gets its old state back, here none, although the
	// fixed side vanished halfway through the restoration.
	EXPECT_FALSE(initial->anatomicalStructure(0).images().contains(Keys::Crop.str()));
}

TEST_F(ImageBasedRefineMethod, AFixedCollectionDeletedByAReceiverOfACacheStopsTheMethod)
{
	fixedCollection->addAnatomicalStructure(ball("b", Eigen::Vector3d::Zero()));
	const std::unique_ptr<AnatomicalStructureCollection> initial = movingCollection->cloneCollection();
	ASCRegistrationMethods::PerAnatomyImageBasedRefine method(*fixedImage, *movingImage, *initial);
	Properties lncc;
	lncc.setParam("similarityMeasure", 1);
	method.configure(&lncc);
	// Deletes the whole collection, not just the structure whose cache is announced, so the
	// method's loop must not go on to "b" by way of it.
	fixedCollection->anatomicalStructure(0).images().signalEntryAdded.connect(
		[this](const std::string&, KeyValueStore<std::unique_ptr<SharedImageSet>>::Entry&) { fixedCollection.reset(); });
	const Points before = allKeypoints(*movingCollection);
	Log::ScopedCapture capture;
	EXPECT_FALSE(method.computeRegistration(*fixedCollection, *movingCollection));
	EXPECT_FALSE(fixedCollection);
	EXPECT_EQ(allKeypoints(*movingCollection), before);
	// A single error, from the refinement of "a". The method stops without adding one of its own
	// or trying the next structure.
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to refine a: a structure was deleted while its crops were stored"});
}

TEST_F(ImageBasedRefineMethod, StopsWhereTheHostDeletesTheFixedCollectionBetweenStructures)
{
	fixedCollection->addAnatomicalStructure(ball("b", Eigen::Vector3d::Zero()));
	const std::unique_ptr<AnatomicalStructureCollection> initial = movingCollection->cloneCollection();
	ASCRegistrationMethods::PerAnatomyImageBasedRefine method(*fixedImage, *movingImage, *initial);
	Properties lncc;
	lncc.setParam("similarityMeasure", 1);
	method.configure(&lncc);
	GenericASC& fixedSide = *fixedCollection;
	// Acts between "a" and "b", outside any refinement, so the method itself has to notice that
	// its collection is gone.
	HostAtStep host("Image-based registration", 1, [this] { fixedCollection.reset(); });
	method.setProgress(&host);
	Log::ScopedCapture capture;
	EXPECT_FALSE(method.computeRegistration(fixedSide, *movingCollection));
	EXPECT_FALSE(fixedCollection);
	// Here the method reports, and not a refinement as in the test before, which the text
	// reflects. Deletion and a change in the number of structures share one message, as both make
	// the loop's indices meaningless.
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to register with method Per-Anatomy Image-based refine: a "
																  "collection was deleted, or gained or lost a structure, while the method ran"});
}

// The method refines from the registration's own copies of the moving collection and image set: a
// receiver of its progress that deletes the moving collection has the host close the registration
// with them while the method still runs.
TEST_F(ImageBasedRefineMethod, TheHostClosingTheRegistrationBetweenStructuresEndsTheRun)
{
	fixedCollection->addAnatomicalStructure(ball("b", Eigen::Vector3d::Zero()));
	auto registration = std::make_unique<ASCRegistration>(*fixedCollection, *movingCollection, fixedImage.get(), movingImage.get());
	registration->p_registrationMode = ASCRegistration::MoveMoving;
	registration->replaceRegistrationSequence(std::vector<std::string>{"PerAnatomyImageBasedRefine"}, false);
	Properties lncc;
	lncc.setParam("similarityMeasure", 1);
	registration->configureRegistrationMethodProperties(lncc);
	SignalReceiver host;
	// Plays the application that owns the registration: once its moving collection is deleted, it
	// closes the registration, here while compute() is still on the stack.
	movingCollection->Data::signalDeleted.connect(&host, [&](const Data*) { registration.reset(); });
	HostAtStep progress("Image-based registration", 1, [this] { movingCollection.reset(); });
	registration->setProgress(&progress);
	const Eigen::Matrix4d imageBefore = movingImage->matrixToWorld();
	// Keeps the plain address for the call, because the owning pointer is emptied while compute()
	// runs. It must not be used after that.
	ASCRegistration* closing = registration.get();
	Log::ScopedCapture capture;
	closing->compute();
	EXPECT_FALSE(registration);
	// Only the last error is fixed; steps further down may report their own reasons first.
	EXPECT_EQ(capture.texts(Log::Error).back(), "Failed to register: the registration was closed meanwhile");
	EXPECT_TRUE(movingImage->matrixToWorld().isApprox(imageBefore));
}

TEST_F(ImageBasedRefineMethod, AnImageSetDeletedWhileItRunsEndsTheMethodWithOneError)
{
	// Deleted between structures or by a receiver of a refinement's own progress: no structure after
	// that is tried, and one error says why.
	fixedCollection->addAnatomicalStructure(ball("b", Eigen::Vector3d::Zero()));
	// Three structures on each side, so that two are left when the image set vanishes at the
	// first. One that went on trying would log more than one error.
	fixedCollection->addAnatomicalStructure(ball("c", Eigen::Vector3d::Zero()));
	movingCollection->addAnatomicalStructure(ball("c", -shift));
	const struct
	{
		const char* task;
		// The measure as its index: 1 is LNCC and 0 is DISA, which is needed for the task of
		// computing descriptors to occur at all.
		int similarity;
		// The placeholder takes "fixed" or "moving". In the first case the method notices the
		// deletion between structures, in the second the refinement does.
		const char* error;
	} cases[] = {{"Image-based registration", 1, "Failed to register with method Per-Anatomy Image-based refine: the {} image set was "
											  "deleted while the method ran"},
		{"Computing descriptors", 0, "Failed to refine a: the {} image set was deleted"}};
	for (const auto& c : cases)
		for (const bool fixedGoes : {true, false})
		{
			ImageSets sets(shift, fixedGoes);
			std::unique_ptr<SharedImageSet>& goes = sets.goes;
			const std::unique_ptr<AnatomicalStructureCollection> initial = movingCollection->cloneCollection();
			const std::unique_ptr<AnatomicalStructureCollection> working = movingCollection->cloneCollection();
			ASCRegistrationMethods::PerAnatomyImageBasedRefine method(*sets.fixed, *sets.moving, *initial);
			Properties similarity;
			similarity.setParam("similarityMeasure", c.similarity);
			method.configure(&similarity);
			HostAtStep host(c.task, 1, [&goes] { goes.reset(); });
			method.setProgress(&host);
			// Index 2 is "c", the last structure; if it has not moved, the loop did not get that
			// far.
			const Points before = keypointsOf(working->anatomicalStructure(2));
			Log::ScopedCapture capture;
			EXPECT_FALSE(method.computeRegistration(*fixedCollection, *working));
			EXPECT_FALSE(goes);
			EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{fmt::format(c.error, fixedGoes ? "fixed" : "moving")})
				<< c.task << fixedGoes;
			EXPECT_EQ(keypointsOf(working->anatomicalStructure(2)), before) << c.task << fixedGoes;
		}
}

TEST_F(ImageBasedRefineMethod, FrozenOrSilentStructuresAreLeftAlone)
{
	// Two ways to exclude a structure: "a" is frozen and "b" does not contribute. "b" also has no
	// partner on the fixed side, so nothing is left to refine.
	movingCollection->anatomicalStructure(0).attributes().setParam("_frozen", true);
	movingCollection->anatomicalStructure(1).attributes().setParam("_contributesToRegistration", false);
	std::unique_ptr<GenericASC> initial = collectionOf([this] {
		std::vector<std::unique_ptr<GenericAnatomicalStructure>> s;
		s.push_back(ball("a", -shift));
		s.push_back(ball("b", -shift));
		return s;
	}());
	ASCRegistrationMethods::PerAnatomyImageBasedRefine method(*fixedImage, *movingImage, *initial);
	const Points before = allKeypoints(*movingCollection);
	Log::ScopedCapture capture;
	// A run in which no structure takes part is reported as an error and not as an empty success.
	EXPECT_FALSE(method.computeRegistration(*fixedCollection, *movingCollection));
	EXPECT_EQ(allKeypoints(*movingCollection), before);
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Failed to register with method Per-Anatomy Image-based refine: no structure takes part (none whose "
								 "identifier occurs once in each collection, that contributes to the registration and is not frozen)"});
}

TEST_F(ImageBasedRefineMethod, AStructureThatCannotBeRefinedFailsTheMethodAfterTheOnesBefore)
{
	fixedCollection->addAnatomicalStructure(ball("b", Eigen::Vector3d::Zero()));
	// No initial "b" at all ends the method at once; one that shares nothing with the working "b"
	// gives no first guess, and one with a mesh no motion can be written from cannot be moved:
	// the method fails once the others ran.
	auto unrelated = std::make_unique<GenericAnatomicalStructure>("b");
	// A key that the working "b" does not have, and no mesh: without a common object no motion
	// between the two can be estimated.
	unrelated->keypoints()["elsewhere"].set(Eigen::Vector3d(1, 2, 3));
	std::unique_ptr<GenericAnatomicalStructure> flattened = ball("b", -shift);
	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	// A zero on the diagonal flattens z and makes the matrix singular, so a motion given in world
	// coordinates can't be converted back into the mesh's own frame.
	flat(2, 2) = 0.0;
	flattened->meshes().at("surface").value()->setMatrixToWorld(flat);
	struct Case
	{
		std::unique_ptr<GenericAnatomicalStructure> initialB;
		// All errors of the run in the order they are logged; the last also serves to name the
		// case.
		std::vector<std::string> errors;
	};
	Case cases[] = {{nullptr, {"Failed to find corresponding initial structure for b"}},
		{std::move(unrelated), {"Failed to extract first guess transformation for b"}},
		{std::move(flattened), {"Failed to apply deformation: non-finite transform or singular object matrix",
								   "Per-Anatomy Image-based refine could not move every object of b."}}};
	// By non-const reference, since each case gives its structure away to the collection.
	for (Case& c : cases)
	{
		std::unique_ptr<GenericASC> initial = collectionWith(ball("a", -shift));
		if (c.initialB)
			initial->addAnatomicalStructure(std::move(c.initialB));
		ASCRegistrationMethods::PerAnatomyImageBasedRefine method(*fixedImage, *movingImage, *initial);
		Properties none;
		none.setParam("similarityMeasure", 2);
		method.configure(&none);
		Log::ScopedCapture capture;
		EXPECT_FALSE(method.computeRegistration(*fixedCollection, *movingCollection)) << c.errors.back();
		EXPECT_EQ(capture.texts(Log::Error), c.errors);
		// The failure of "b" does not take back what was done for "a": it is still listed as
		// registered.
		EXPECT_EQ(method.lastRegistered().count("a"), 1u) << c.errors.back();
	}
}

TEST_F(ImageBasedRefineMethod, LogsUnderTheEmptyCategoryAndTheRefinementUnderItsOwn)
{
	/// "a" without its mesh.
	const auto bare = [this](const std::string& identifier) {
		std::unique_ptr<GenericAnatomicalStructure> s = ball(identifier, -shift);
		s->meshes().take("surface");
		return s;
	};
	/// Runs the method on a moving collection of `working` alone, whose initial collection holds
	/// `initial`.
	const auto run = [this](std::unique_ptr<GenericAnatomicalStructure> working, std::unique_ptr<GenericAnatomicalStructure> initial,
						 int similarity, double weightDecay = 2.0) {
		// The first guess comes from the motion between these two collections, so both have to
		// hold a structure under the same identifier for the method to get beyond its lookup.
		std::unique_ptr<GenericASC> workingCollection = collectionWith(std::move(working));
		std::unique_ptr<GenericASC> initialCollection = collectionWith(std::move(initial));
		ASCRegistrationMethods::PerAnatomyImageBasedRefine method(*fixedImage, *movingImage, *initialCollection);
		method.reg().similarityMeasure = static_cast<ASImageBasedRefine::AlignmentMethod>(similarity);
		// The default argument of 2 equals the refinement's own default, so only the case that
		// passes a value changes the setting.
		method.reg().weightDecay = weightDecay;
		method.computeRegistration(*fixedCollection, *workingCollection);
	};
	auto unrelated = [] {
		auto s = std::make_unique<GenericAnatomicalStructure>("a");
		s->keypoints()["elsewhere"].set(Eigen::Vector3d(1, 2, 3));
		return s;
	};
	// Each entry holds a name, the action to run and the records expected from it with level,
	// category and text. The empty category marks messages of the method, the other one those of
	// the refinement it calls.
	expectLogged({
		{"no initial counterpart", [&] { run(ball("a", -shift), ball("z", -shift), ASImageBasedRefine::NONE); },
			{{Log::Error, "", "Failed to find corresponding initial structure for a"}}},
		{"no first guess", [&] { run(ball("a", -shift), unrelated(), ASImageBasedRefine::NONE); },
			{{Log::Error, "", "Failed to extract first guess transformation for a"}}},
		{"a setting outside its range", [&] { run(ball("a", -shift), ball("a", -shift), ASImageBasedRefine::LNCC, 0.0); },
			{{Log::Error, category, "Failed to refine: settings outside their range: weightDecay = 0 (at least 0.001)"}}},
		{"DISA without a moving weight", [&] { run(bare("a"), bare("a"), ASImageBasedRefine::DISA); },
			{{Log::Info, "", "Registering a with method Per-Anatomy Image-based refine failed."}}},
		{"no crop domain",
			[&] {
				// Takes the mesh from the fixture's collection for good. The case has to stay
				// last, since those before it need that mesh to define a crop.
				fixedCollection->anatomicalStructure(0).meshes().take("surface");
				run(bare("a"), bare("a"), ASImageBasedRefine::LNCC);
			},
			{{Log::Error, category, "Failed to estimate the domain of the moving image"},
				{Log::Error, "", "Failed to compute crops/DISA features for structure a"}}},
	});
}
}
}
