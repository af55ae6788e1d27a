/*
 * Runs whole registrations of one collection of structures onto another and checks what they
 * compute, change, hand out and log. The sample tests use a spine pair that differs by a known
 * similarity; the fixture tests use two small structures and often a method that distorts the
 * moving side in a known way. A run walks its method sequence over a working copy, derives a
 * deformation from it and then, depending on the mode, moves the moving collection, hands out an
 * output once, or does neither. The registration refers to its input collections without owning
 * them. Later tests delete inputs, edit the sequence or start a second run from callbacks in the
 * middle of a run, so the order in which objects are declared and callbacks connected matters
 * there.
 */
#include "anatomy/deformation/ApplyDeformation.h"
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/pointsets/FitScaledIso3.h"
#include "anatomy/pointsets/ObjectPoints.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/registration/ModifyBehavior.h"
#include "anatomy/registration/RegistrationResidual.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "data/generator/SampleSpine.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestProgress.h"
#include "host/lib/io/KestrionFile.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <functional>

namespace Kestrion
{
namespace
{
using namespace RegistrationFixtures;
using StructureFixtures::makeImageSet;
using StructureFixtures::makeMesh;
using StructureFixtures::makePointCloud;

/// A method that shifts the whole working copy, turns its first structure about that
/// structure's first keypoint and pushes one vertex of each of its point objects away.
class Distort : public ASCRegistrationMethod
{
public:
	// Makes one change for each part a registration type can keep: a shift common to all
	// structures (global), a turn of the first structure alone (local) and a push of single points
	// (deformable). The fixed collection is ignored, so the outcome depends on the working copy
	// alone. The collection must have a first structure with a set keypoint k0. Changes add up:
	// two of these methods in one sequence shift by 10 along x, not 5.
	bool computeRegistration(AnatomicalStructureCollection&, AnatomicalStructureCollection& moving) override
	{
		ASCDeformation shift(ScaledIso3::identity());
		shift.linearPart().translation() = Eigen::Vector3d(5, 0, 0);
		applyDeformation(moving, shift, moving, false, false);
		AnatomicalStructure& first = moving.anatomicalStructure(0);
		// Read after the shift, so that the turn is about the place where k0 lies now. With the
		// pivot from before the shift, the turn would also displace k0.
		const Eigen::Vector3d pivot = first.keypoints().at("k0").value();
		AnatomicalStructureDeformation turn(
			ScaledIso3(pivot, Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix(), Eigen::Vector3d::Zero(), 1.0));
		applyDeformation(first, turn, first, false);
		if (first.meshes().contains("mesh"))
		{
			std::vector<Eigen::Vector3d> points;
			// The points are copied into a plain vector, so the edit of points[0] reaches the mesh
			// through setObjectPoints and not before. A push of one point cannot be expressed by a
			// linear map of the whole mesh together with its other points, which is what leaves a
			// displacement for the deformable part.
			AnatomyPluginUtils::appendObjectPoints(*first.meshes().at("mesh").value(), points);
			points[0] += Eigen::Vector3d(0, 0, 3);
			AnatomyPluginUtils::setObjectPoints(*first.meshes().at("mesh").value(), points);
		}
		if (first.pointclouds().contains("cloud"))
		{
			std::vector<Eigen::Vector3d> points;
			AnatomyPluginUtils::appendObjectPoints(*first.pointclouds().at("cloud").value(), points);
			points[0] += Eigen::Vector3d(0, 0, 3);
			AnatomyPluginUtils::setObjectPoints(*first.pointclouds().at("cloud").value(), points);
		}
		return true;
	}
	std::string identifier() const override { return "Distort"; }
};

class ASCRegistrationRun : public ::testing::Test
{
protected:
	// Runs before each test body, so the tests of this fixture can name methods by identifier,
	// such as "ICP", without registering them first.
	void SetUp() override { registerMethods(); }

	/// Two structures with keypoints, a mesh and a point cloud each; the fixed collection also has
	/// a keypoint the moving one lacks, the moving one a keypoint and a structure the fixed lacks.
	static std::unique_ptr<GenericASC> smallSpine(bool isFixed)
	{
		std::vector<std::unique_ptr<GenericAnatomicalStructure>> structures;
		for (int i = 0; i < 2; ++i)
		{
			// Structure i is the same shape raised by 30 * i, so v1 repeats v0 at z = 30 and its
			// points do not coincide with those of v0.
			const Eigen::Vector3d o(0, 0, 30.0 * i);
			auto s = structureWith("v" + std::to_string(i), {o, o + Eigen::Vector3d(10, 0, 0), o + Eigen::Vector3d(0, 8, 0)});
			s->meshes().set("mesh", makeMesh({o + Eigen::Vector3d(1, 1, 1), o + Eigen::Vector3d(4, 1, 1), o + Eigen::Vector3d(1, 5, 1),
											  o + Eigen::Vector3d(2, 2, 6)}));
			s->pointclouds().set("cloud", makePointCloud({o + Eigen::Vector3d(3, 0, 0), o + Eigen::Vector3d(0, 3, 0),
														  o + Eigen::Vector3d(0, 0, 3), o + Eigen::Vector3d(2, 2, 2)}));
			// Same place on both sides but a different key, so the keypoint has no counterpart.
			// Each structure ends up with four keypoints; with the single one of "extra" the
			// moving collection has 4 + 4 + 1 = 9. Tests below rely on these counts and on "extra"
			// being the last structure.
			s->keypoints()[isFixed ? "fixedOnly" : "movingOnly"].set(o + Eigen::Vector3d(1, 1, 1));
			structures.push_back(std::move(s));
		}
		if (!isFixed)
			structures.push_back(structureWith("extra", {{100, 0, 0}}));
		return collectionOf(std::move(structures));
	}

	// The test framework builds a new fixture object for each test, so a test may move or extend
	// either collection without affecting the next one.
	std::unique_ptr<GenericASC> fixed = smallSpine(true);
	std::unique_ptr<GenericASC> moving = smallSpine(false);
};

/// The output collection of a run; null when there is none.
std::unique_ptr<AnatomicalStructureCollection> outputOf(ASCRegistration& registration)
{
	// Ownership passes to the caller here, so the output of a run can be fetched once: a second
	// call without another run in between returns null.
	OwningDataList output = registration.takeOutput();
	if (output.empty())
		return nullptr;
	std::unique_ptr<Data> data = std::move(output.extractAll().front());
	return std::unique_ptr<AnatomicalStructureCollection>(dynamic_cast<AnatomicalStructureCollection*>(data.release()));
}

/// A collection of the bundled sample data, read as the host reads it.
std::unique_ptr<GenericASC> bundled(const std::string& name)
{
	// The initialiser of a static local variable runs once, at the first call, so the structure
	// types and the file plugin are added a single time however many tests load files. The stored
	// result is checked again on each call, so a plugin that could not be added is reported in
	// each test that needs it.
	static const bool blocksAdded = [] {
		AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
		AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
		return KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
	}();
	EXPECT_TRUE(blocksAdded);
	std::optional<OwningDataList> loaded = KestrionFile(std::string(BuildPaths::dataDir) + "/" + name).load();
	if (!loaded)
		return nullptr;
	return loaded->extractFirst<GenericASC>();
}

TEST(ASCRegistrationSample, TheBundledFilesHoldWhatTheGeneratorMakes)
{
	const auto fixed = bundled("fixed.kvx");
	const auto moving = bundled("moving.kvx");
	ASSERT_TRUE(fixed && moving);
	const auto madeFixed = SampleSpine::makeFixedSpine();
	const auto madeMoving = SampleSpine::makeMovingSpine();
	// Plain pointers are paired so that ownership stays with the four smart pointers above. Each
	// loaded collection is compared twice over: its keypoints through the identity map, and each
	// structure through the residual against its generated twin.
	for (const auto& [file, made] :
		 {std::pair<const GenericASC*, const GenericASC*>{fixed.get(), madeFixed.get()}, {moving.get(), madeMoving.get()}})
	{
		ASSERT_EQ(file->numAnatomicalStructures(), 4);
		expectMapsOnto(ScaledIso3::identity(), allKeypoints(*file), allKeypoints(*made), 1e-9);
		for (int i = 0; i < 4; ++i)
		{
			const auto residual = AnatomyPluginUtils::registrationResidual(file->anatomicalStructure(i), made->anatomicalStructure(i));
			ASSERT_TRUE(residual);
			EXPECT_LT(residual->rms, 1e-9);
			EXPECT_EQ(file->anatomicalStructure(i).planes().keys().size(), 4u);
		}
	}
}

/// The signed 16-bit value of a NIfTI-1 file, as a reader that follows the standard finds it at
/// a RAS point: through the inverse of the file's sform, at the nearest voxel.
std::optional<int> niftiValueAt(const std::string& file, const Eigen::Vector3d& ras)
{
	// Copies as many bytes as the type of the argument has; the value passed in matters for its
	// type alone. memcpy is used because the offsets need not be aligned for that type. Bytes are
	// not swapped, so the file must have the byte order of the machine.
	const auto read = [&](std::size_t at, auto value) {
		std::memcpy(&value, file.data() + at, sizeof value);
		return value;
	};
	// The header stores three rows of four floats, beginning at byte 280 with 16 bytes to a row:
	// row 1, column 3 is read at 280 + 16 + 12 = 308. The fourth row is not in the file and stays
	// that of the identity, which makes the matrix invertible as a 4 x 4 one.
	Eigen::Matrix4d sform = Eigen::Matrix4d::Identity();
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 4; ++c)
			sform(r, c) = read(280 + 16 * static_cast<std::size_t>(r) + 4 * static_cast<std::size_t>(c), 0.0f);
	const Eigen::Vector3d voxel = (sform.inverse() * ras.homogeneous()).head<3>().array().round();
	// The 16-bit value at byte 40 holds the number of axes, so the sizes along x, y and z start at
	// byte 42.
	const int dims[3] = {read(42, std::int16_t()), read(44, std::int16_t()), read(46, std::int16_t())};
	for (int a = 0; a < 3; ++a)
		if (voxel[a] < 0 || voxel[a] >= dims[a])
			return std::nullopt;
	// x runs fastest, then y, then z: with sizes 10, 20 and 30, voxel (1, 2, 3) has the index (3 *
	// 20 + 2) * 10 + 1 = 621. The range check above must come first, since a negative coordinate
	// would not survive the cast to an unsigned index.
	const auto index = static_cast<std::size_t>((voxel.z() * dims[1] + voxel.y()) * dims[0] + voxel.x());
	// Byte 108 holds the start of the voxel data, stored as a float. Each voxel takes two bytes,
	// hence 2 * index. The value returned is the stored one: the slope and intercept of the header
	// are not applied.
	return read(static_cast<std::size_t>(read(108, 0.0f)) + 2 * index, std::int16_t());
}

TEST(ASCRegistrationSample, TheBundledSpineAndItsCtAreAPatientInLps)
{
	const auto fixed = bundled("fixed.kvx");
	ASSERT_TRUE(fixed);
	std::ifstream in(std::string(BuildPaths::dataDir) + "/fixed.nii", std::ios::binary);
	const std::string ct((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// 352 bytes are the 348-byte header and the four bytes after it. A file that could not be
	// opened gives an empty string and stops here, before the header is read at fixed offsets.
	ASSERT_GT(ct.size(), 352u);
	// Higher than any vertebra, so the first one passes; from then on each body centre must lie
	// below the one before it.
	double previousHeight = 1e9;
	for (int i = 0; i < fixed->numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& vertebra = fixed->anatomicalStructure(i);
		SCOPED_TRACE(vertebra.identifier());
		const auto at = [&](const char* key) { return vertebra.keypoints().at(std::string("Kestrion.Spine.Vertebra.") + key).value(); };
		const Eigen::Vector3d body = at("Body.Center");
		// L1 at the top; the patient's left is +x, posterior +y.
		EXPECT_LT(body.z(), previousHeight);
		previousHeight = body.z();
		EXPECT_GT(at("LeftPedicle.Center").x(), body.x() + 5);
		EXPECT_LT(at("RightTransverseProcess").x(), body.x() - 20);
		EXPECT_GT(at("SpinousProcess").y(), body.y() + 40);
		// The CT shows bone there for any NIfTI reader, whose world is RAS.
		for (const char* key : {"Body.Center", "SpinousProcess", "LeftTransverseProcess"})
		{
			const Eigen::Vector3d p = at(key);
			// The collection uses LPS and the file RAS, which differ in the sign of x and y: (10,
			// 20, 30) becomes (-10, -20, 30).
			const std::optional<int> value = niftiValueAt(ct, Eigen::Vector3d(-p.x(), -p.y(), p.z()));
			ASSERT_TRUE(value) << key;
			EXPECT_GT(*value, 150) << key;
		}
	}
}

/// Runs the registration, set up by `setup`, of the bundled moving spine onto the fixed one and
/// checks that it finds the similarity the generator used.
void expectRecoversTheKnownSimilarity(const std::function<void(ASCRegistration&)>& setup)
{
	// The sample tests have no fixture to register the methods for them, so this helper does it
	// before a registration is set up.
	registerMethods();
	const auto fixed = bundled("fixed.kvx");
	const auto moving = bundled("moving.kvx");
	ASSERT_TRUE(fixed && moving);
	const Eigen::Affine3d known = SampleSpine::knownSimilarity();
	const Points movingPoints = allKeypoints(*moving);
	Points expected;
	for (const Eigen::Vector3d& p : movingPoints)
		expected.push_back(known * p);

	ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
	setup(registration);
	// Set after the caller's setup, so that it holds for each of them. With unit scaling off, the
	// scale stays in the common part, where the checks below read it; with it on, the scale would
	// be moved into the entries of the structures.
	registration.p_globalUnitScaling = false;
	Log::ScopedCapture capture(Log::Warning);
	registration.compute();
	ASSERT_EQ(registration.status(), Algorithm::Success);
	EXPECT_TRUE(capture.texts().empty());
	ASSERT_TRUE(registration.storedResult());
	const ASCDeformation& result = *registration.storedResult();
	// One similarity explains the whole pair. Once it is factored out, nothing is left for the
	// single structures, so no entry remains.
	EXPECT_TRUE(result.deformations().empty());
	const ScaledIso3& found = result.linearPart();
	// The linear part of the known map is the rotation times 1.05; dividing by the scale leaves
	// the pure rotation that can be compared with the one found.
	EXPECT_LT(angleBetween(found.effectiveOrthogonal(), known.linear() / 1.05), 0.1);
	EXPECT_NEAR(found.effectiveScale(), 1.05, 1e-6);
	expectMapsOnto(found, movingPoints, expected, 0.1);

	// The output lies on the fixed spine.
	const auto output = outputOf(registration);
	ASSERT_TRUE(output);
	for (int i = 0; i < fixed->numAnatomicalStructures(); ++i)
	{
		const auto residual = AnatomyPluginUtils::registrationResidual(output->anatomicalStructure(i), fixed->anatomicalStructure(i));
		ASSERT_TRUE(residual);
		EXPECT_EQ(residual->points, 41u);
		EXPECT_LT(residual->rms, 1e-6) << "structure " << i;
	}
}

TEST(ASCRegistrationSample, RecoversTheKnownSimilarityWithEveryMethodChoiceThatApplies)
{
	for (ASCRegistration::RegistrationMethod method :
		 {ASCRegistration::Automatic, ASCRegistration::PointsAndPlanes, ASCRegistration::PointsRigidScaling})
	{
		SCOPED_TRACE(method);
		expectRecoversTheKnownSimilarity([method](ASCRegistration& r) { r.p_registrationMethod = method; });
	}
}

TEST(ASCRegistrationSample, RecoversTheKnownSimilarityWithICP)
{
	// On a machine busy with other tests, the ICP's parallel loops over this small pair spend
	// far longer waiting for their threads than computing: one thread keeps the test fast.
	const int threads = omp_get_max_threads();
	omp_set_num_threads(1);
	expectRecoversTheKnownSimilarity([](ASCRegistration& r) {
		// Choosing a method rebuilds the sequence, so None has to come before the insertions; set
		// after them, it would discard what they added. The translation goes first so that ICP,
		// which pairs nearby points, starts from structures that already lie over each other.
		r.p_registrationMethod = ASCRegistration::None;
		r.insertIntoRegistrationSequence(0, "AlignStructuresByTranslation", false);
		r.insertIntoRegistrationSequence(1, "ICP", false);
		Properties settings;
		settings.setParam("deformationModel", 2);  // rigid with scaling
		r.configureRegistrationMethodProperties(settings);
	});
	// The setting outlives this test, so it is put back. A failed ASSERT inside the helper returns
	// from the helper alone, so this line is reached in that case too.
	omp_set_num_threads(threads);
}

TEST(ASCRegistrationSample, EveryRegistrationTypeWithTheDefaults)
{
	// The bundled pair differs by one similarity common to all vertebrae: a type with the global
	// part puts the output on the fixed spine, scale included; one without it moves nothing, as
	// the per-structure parts are identities once the common part is factored out.
	registerMethods();
	const auto fixed = bundled("fixed.kvx");
	const auto moving = bundled("moving.kvx");
	ASSERT_TRUE(fixed && moving);
	// The type is a combination of three bits, so 0 to 7 covers each possible choice of global,
	// local and deformable part.
	for (int type = 0; type <= 7; ++type)
	{
		SCOPED_TRACE(type);
		ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
		registration.p_registrationType = AnatomicalStructureRegistration::RegistrationType(type);
		registration.compute();
		ASSERT_EQ(registration.status(), Algorithm::Success);
		const auto output = outputOf(registration);
		ASSERT_TRUE(output);
		ASSERT_EQ(output->numAnatomicalStructures(), 4);
		const bool global = type & AnatomicalStructureRegistration::GlobalLinear;
		for (int i = 0; i < 4; ++i)
		{
			const auto residual = AnatomyPluginUtils::registrationResidual(output->anatomicalStructure(i), fixed->anatomicalStructure(i));
			ASSERT_TRUE(residual);
			if (global)
				EXPECT_LT(residual->rms, 1e-6) << "structure " << i;
			else
				EXPECT_LT(AnatomyPluginUtils::registrationResidual(output->anatomicalStructure(i), moving->anatomicalStructure(i))->rms, 1e-9)
					<< "structure " << i;
		}
	}
}

TEST(ASCRegistrationSample, AStructureLeftWithoutAnEntryKeepsTheCommonScale)
{
	// A keypoint-only structure beside the spine, moved by the spine's similarity: a type without
	// the deformable part empties its keypoints, so its entry becomes the common part and is
	// factored away. Moving the global scale into the entries must still reach it.
	registerMethods();
	const auto fixed = bundled("fixed.kvx");
	const auto moving = bundled("moving.kvx");
	ASSERT_TRUE(fixed && moving);
	std::vector<Eigen::Vector3d> before, after;
	AnatomyPluginUtils::appendObjectPoints(*moving->anatomicalStructure(0).meshes().entries.begin()->second.value(), before);
	AnatomyPluginUtils::appendObjectPoints(*fixed->anatomicalStructure(0).meshes().entries.begin()->second.value(), after);
	// Fitted from one mesh of the first structure, whose points correspond by index in both files.
	// It serves below as the motion that places the added structure on the fixed side.
	const ScaledIso3 common =
		AnatomyPluginUtils::fitScaledIso3View(AnatomyPluginUtils::asMatrix(before), AnatomyPluginUtils::asMatrix(after), true, true);
	// Guards the test itself: with a scale close to 1, a scale lost on the way would shift the
	// keypoints too little to be noticed.
	ASSERT_GT(std::abs(common.scale() - 1.0), 0.01);
	const Eigen::Vector3d c = *common.center();
	// Placed well away from the centre so that a lost scale shows: with a scale of 1.05, distances
	// of 30, 40 and 50 would be wrong by 1.5, 2 and 2.5, far above the tolerance of 1e-3.
	const std::vector<Eigen::Vector3d> points = {c + Eigen::Vector3d(30, 0, 0), c + Eigen::Vector3d(0, 40, 0), c + Eigen::Vector3d(0, 0, 50)};
	auto onMoving = std::make_unique<GenericAnatomicalStructure>("K");
	auto onFixed = std::make_unique<GenericAnatomicalStructure>("K");
	for (std::size_t i = 0; i < points.size(); ++i)
	{
		onMoving->keypoints()["k" + std::to_string(i)].set(points[i]);
		onFixed->keypoints()["k" + std::to_string(i)].set(common * points[i]);
	}
	moving->addAnatomicalStructure(std::move(onMoving));
	fixed->addAnatomicalStructure(std::move(onFixed));
	// The setting decides where the scale is stored, in the common part or in the entries. The
	// output must be the same either way, so both runs are held to identical checks.
	for (const bool unitScaling : {true, false})
	{
		SCOPED_TRACE(unitScaling);
		ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
		registration.p_registrationType = AnatomicalStructureRegistration::RegistrationType(
			AnatomicalStructureRegistration::GlobalLinear | AnatomicalStructureRegistration::LocalLinear);
		registration.p_globalUnitScaling = unitScaling;
		registration.compute();
		ASSERT_EQ(registration.status(), Algorithm::Success);
		const auto output = outputOf(registration);
		ASSERT_TRUE(output);
		for (int i = 0; i < 4; ++i)
			EXPECT_LT(AnatomyPluginUtils::registrationResidual(output->anatomicalStructure(i), fixed->anatomicalStructure(i))->rms, 1e-3)
				<< "structure " << i;
		// The added structure holds keypoints and no other content, so it is checked point by
		// point; the loop above stops at the four vertebrae.
		const AnatomicalStructure* k = output->anatomicalStructureByIdentifier("K");
		ASSERT_NE(k, nullptr);
		for (std::size_t i = 0; i < points.size(); ++i)
			EXPECT_LT((k->keypoints().at("k" + std::to_string(i)).value() - common * points[i]).norm(), 1e-3) << "keypoint " << i;
	}
}

TEST(ASCRegistrationSample, ReportsWhatItFoundPerStructure)
{
	registerMethods();
	const auto fixed = SampleSpine::makeFixedSpine();
	const auto moving = SampleSpine::makeMovingSpine();
	const Eigen::Affine3d known = SampleSpine::knownSimilarity();
	// The linear part is a rotation times the scale s, and its determinant is s cubed. For s =
	// 1.05 that is 1.157625, whose cube root is 1.05 again. The next line divides by it, because
	// an angle can be taken from a pure rotation only.
	const double knownScale = std::cbrt(known.linear().determinant());
	const double knownDegrees = Eigen::AngleAxisd(Eigen::Matrix3d(known.linear() / knownScale)).angle() * 180.0 / M_PI;
	for (auto mode : {ASCRegistration::MoveMoving, ASCRegistration::CreateCopy, ASCRegistration::DeformationOnly})
	{
		SCOPED_TRACE(mode);
		// MoveMoving changes the collection it is given, so each mode gets a new one. The
		// collection made before the loop is never registered and shows where the points were at
		// the start.
		const auto target = SampleSpine::makeMovingSpine();
		ASCRegistration registration(*fixed, *target, nullptr, nullptr);
		registration.p_registrationMode = mode;
		Log::ScopedCapture capture(Log::Detail);
		registration.compute();
		ASSERT_EQ(registration.status(), Algorithm::Success);
		const auto& summaries = registration.structureSummaries();
		ASSERT_EQ(summaries.size(), 4u);
		for (int i = 0; i < 4; ++i)
		{
			const StructureRegistrationSummary& s = summaries[static_cast<size_t>(i)];
			EXPECT_EQ(s.identifier, moving->anatomicalStructure(i).identifier());
			// A search for the last match that starts at position 0 can match nowhere else, so a
			// result of 0 means that the text begins with this prefix. The rest, in parentheses,
			// is left open.
			EXPECT_EQ(s.method.rfind("Per-Anatomy Automatic (", 0), 0u) << s.method;
			ASSERT_TRUE(s.similarity && s.residual);
			EXPECT_NEAR(s.similarity->rotationDegrees, knownDegrees, 1e-6);
			EXPECT_NEAR(s.similarity->scale, knownScale, 1e-9);
			// The centroid of the structure's points moves as the known similarity moves it.
			Points before;
			Points after;
			// The translation in the summary is how far the centroid moved, not the translation
			// column of the map. The two differ as soon as the map turns or scales: scaling by
			// 1.05 about the origin has a zero column, yet moves a centroid at (100, 0, 0) by (5,
			// 0, 0).
			AnatomyPluginUtils::commonPoints(moving->anatomicalStructure(i), fixed->anatomicalStructure(i), before, after);
			Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
			for (const Eigen::Vector3d& p : before)
				centroid += p / static_cast<double>(before.size());
			EXPECT_LT((s.similarity->translation - (known * centroid - centroid)).norm(), 1e-6);
			EXPECT_LT(s.residual->rms, 1e-6);
			EXPECT_EQ(s.residual->points, 41u);
		}
		// The lines handed out are the lines logged at detail level.
		std::vector<std::string> logged;
		for (const Log::Record& record : capture.records())
			if (record.category == "AnatomyPlugin.ASCRegistration" && record.level == Log::Detail)
				logged.push_back(record.text);
		EXPECT_EQ(logged, registration.summary());
		EXPECT_EQ(registration.summary()[0].rfind("L1: Per-Anatomy Automatic (", 0), 0u);
		// The text is tested with rounded numbers; the exact values were compared above with tight
		// tolerances.
		EXPECT_NE(registration.summary()[0].find("; rotation 8 deg, translation ("), std::string::npos) << registration.summary()[0];
		EXPECT_NE(registration.summary()[0].find(") mm, scale 1.05; residual 0 mm RMS over 41 points"), std::string::npos);
	}
}

// A straight structure fixes no turn about its line: one that was only shifted, or turned across
// its line, reports that and no more.
TEST(RegistrationSummary, AStraightStructureTurnsOnlyAsItsLineDoes)
{
	const Eigen::Vector3d shift(3, -2, 5);
	for (const Eigen::Vector3d& direction : {Eigen::Vector3d(0.3, -0.8, 0.5), Eigen::Vector3d(-0.2, 0.4, 0.9), Eigen::Vector3d(0.7, 0.7, -0.1),
											 Eigen::Vector3d(-0.6, 0.1, -0.4), Eigen::Vector3d(1, 0, 0)})
		for (const double angle : {0.0, 0.3})
			for (const int count : {2, 5})  // two points fix their line's turn and scale as well
			{
				const Eigen::Vector3d along = direction.normalized();
				// The axis is perpendicular to the line, so the whole angle appears as a change of
				// the line's direction: 0.3 radians must be reported as about 17.19 degrees. A
				// part of the turn about the line itself could not be recovered from points that
				// lie on it.
				const Eigen::Affine3d motion = similarity(angle, along.unitOrthogonal(), shift, 1.5);
				Points before;
				Points after;
				for (int i = 0; i < count; ++i)
				{
					// Neighbours are 7 apart before the motion and 10.5 after it, which is where
					// the scale of 1.5 can be read off even with two points.
					before.push_back(Eigen::Vector3d(10, 20, 30) + 7.0 * i * along);
					after.push_back(motion * before.back());
				}
				const auto original = collectionWith(structureWith("S", before));
				const auto registered = collectionWith(structureWith("S", after));
				// The registered collection is passed a second time as the one to compare with,
				// because this test looks at the similarity and not at the residual.
				const auto summaries = summarizeRegistration(*original, *registered, *registered, {});
				ASSERT_EQ(summaries.size(), 1u);
				ASSERT_TRUE(summaries[0].similarity);
				EXPECT_NEAR(summaries[0].similarity->rotationDegrees, angle * 180.0 / M_PI, 1e-6) << along.transpose() << " " << count;
				EXPECT_NEAR(summaries[0].similarity->scale, 1.5, 1e-9) << along.transpose() << " " << count;
			}
}

TEST(RegistrationSummary, StructuresThatShareAnIdentifierAreEachMeasuredFromThemselves)
{
	// Two ribs of one name, both shifted by (1, 0, 0): each is measured from where it was, and
	// against its own counterpart, not the first of its name.
	const Eigen::Vector3d shift(1, 0, 0);
	const auto ribs = [](const Eigen::Vector3d& by) {
		std::vector<std::unique_ptr<GenericAnatomicalStructure>> structures;
		// The ribs stand 100 apart, so a mix-up by name cannot hide: measured from the first rib,
		// the second would seem to have moved by (101, 0, 0) instead of (1, 0, 0).
		for (const double x : {0.0, 100.0})
			structures.push_back(structureWith("rib", {Eigen::Vector3d(x, 0, 0) + by, Eigen::Vector3d(x, 10, 0) + by, Eigen::Vector3d(x, 0, 10) + by}));
		return collectionOf(std::move(structures));
	};
	const auto before = ribs(Eigen::Vector3d::Zero());
	const auto after = ribs(shift);
	const auto summaries = summarizeRegistration(*before, *after, *after, {});
	ASSERT_EQ(summaries.size(), 2u);
	for (const StructureRegistrationSummary& summary : summaries)
	{
		ASSERT_TRUE(summary.similarity && summary.residual);
		EXPECT_LT((summary.similarity->translation - shift).norm(), 1e-9);
		EXPECT_LT(summary.residual->rms, 1e-9);
	}
}

TEST(ASCRegistrationSample, NaNOrDegenerateInputFailsAndLeavesTheMovingCollection)
{
	registerMethods();
	const auto fixed = SampleSpine::makeFixedSpine();
	// Every moving keypoint at one place and no other content: nothing to fit a similarity to.
	auto moving = collectionOf({});
	for (int i = 0; i < fixed->numAnatomicalStructures(); ++i)
	{
		auto s = std::make_unique<GenericAnatomicalStructure>(fixed->anatomicalStructure(i).identifier());
		for (const std::string& key : fixed->anatomicalStructure(i).keypoints().keys())
			s->keypoints()[key];  // made, never set
		moving->addAnatomicalStructure(std::move(s));
	}
	// Both modes work on the same moving collection, so the second one also depends on the first
	// failure having left it alone.
	for (int mode : {ASCRegistration::MoveMoving, ASCRegistration::CreateCopy})
	{
		ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
		registration.p_registrationMode = ASCRegistration::RegistrationMode(mode);
		Log::ScopedCapture capture;
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Failed) << mode;
		EXPECT_FALSE(registration.storedResult()) << mode;
		EXPECT_FALSE(capture.texts(Log::Error).empty()) << mode;
		// The keypoints were created without a value. One that is valid now would mean that the
		// failed run had written into the collection.
		for (int i = 0; i < moving->numAnatomicalStructures(); ++i)
			for (const auto& [key, entry] : moving->anatomicalStructure(i).keypoints().entries)
				EXPECT_FALSE(entry.isValid()) << key;
	}
}

TEST_F(ASCRegistrationRun, AnEmptySequenceCopiesTheMovingCollectionPrunedByTheFlags)
{
	ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
	registration.p_registrationMethod = ASCRegistration::None;
	// With this off, "movingOnly" is dropped from each structure. The structure "extra" is left
	// out as well, because creating missing structures is a separate flag that this first run
	// leaves at its default: three structures become two.
	registration.p_createMissingObjects = false;
	registration.compute();
	ASSERT_EQ(registration.status(), Algorithm::Success);
	ASSERT_TRUE(registration.storedResult());
	EXPECT_TRUE(registration.storedResult()->deformations().empty());
	EXPECT_TRUE(registration.storedResult()->linearPart().toMatrix().isIdentity(1e-12));
	const auto output = outputOf(registration);
	ASSERT_TRUE(output);
	ASSERT_EQ(output->numAnatomicalStructures(), 2);
	EXPECT_EQ(output->anatomicalStructure(0).keypoints().keys(), (std::set<std::string>{"k0", "k1", "k2"}));
	// Keypoints are listed by key, and "movingOnly" sorts after k0, k1 and k2, so the first three
	// of the four are those the output keeps.
	const Points movingSecond = keypointsOf(moving->anatomicalStructure(1));
	expectMapsOnto(ScaledIso3::identity(), keypointsOf(output->anatomicalStructure(1)),
				   Points(movingSecond.begin(), movingSecond.begin() + 3), 1e-9);
	EXPECT_FALSE(outputOf(registration));

	// The same registration runs again with both flags on. It must start from the moving
	// collection anew and not from the pruned copy of the run before, otherwise "extra" and
	// "movingOnly" could not come back.
	registration.p_createMissingObjects = true;
	registration.p_createMissingAnatomicalStructures = true;
	registration.compute();
	const auto full = outputOf(registration);
	ASSERT_TRUE(full);
	EXPECT_EQ(full->numAnatomicalStructures(), 3);
	EXPECT_TRUE(full->anatomicalStructure(0).keypoints().contains("movingOnly"));
}

TEST_F(ASCRegistrationRun, TheRegistrationTypeDecidesWhatTheResultKeeps)
{
	const Points before = allKeypoints(*moving);
	struct Case
	{
		int type;
		bool movesAtAll;
		bool keepsEntries;
		bool keepsDisplacements;
	};
	// Each case adds one part to the case before: 0 keeps nothing, 1 the common part, 3 also the
	// entries of single structures, 7 also the displacements. Distort produces something for each
	// part, so a part that is wrongly kept or dropped shows up in one of the rows.
	for (const Case& c : {Case{0, false, false, false}, Case{1, true, false, false}, Case{3, true, true, false},
						  Case{7, true, true, true}})
	{
		ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
		registration.p_registrationMethod = ASCRegistration::None;
		registration.appendToRegistrationSequence(std::make_unique<Distort>(), false);
		registration.p_registrationType = AnatomicalStructureRegistration::RegistrationType(c.type);
		registration.p_globalUnitScaling = false;
		registration.p_rigid = true;  // so that shapes are kept exactly where displacements go
		registration.compute();
		ASSERT_EQ(registration.status(), Algorithm::Success) << c.type;
		const ASCDeformation& result = *registration.storedResult();
		EXPECT_EQ(!result.deformations().empty(), c.keepsEntries) << c.type;
		// Displacements may sit in two places, as keypoint displacements or as the nonlinear part
		// of an object's deformation. Either one counts, whichever kind of object it belongs to.
		bool displaced = false;
		for (const auto& [identifier, entry] : result.deformations())
		{
			displaced = displaced || !entry.keypointDeformations().empty();
			for (const auto* parts : {&entry.meshDeformations(), &entry.pointCloudDeformations(), &entry.graphDeformations(),
									  &entry.splineDeformations()})
				for (const auto& [key, part] : *parts)
					displaced = displaced || part.nonlinearPart().has_value();
		}
		EXPECT_EQ(displaced, c.keepsDisplacements) << c.type;

		const auto output = outputOf(registration);
		ASSERT_TRUE(output);
		// The moving collection has nine keypoints and the last belongs to "extra", so leaving out
		// the last gives the eight that the output holds. The comparison is exact on purpose: type
		// 0 must not change the points even by rounding.
		const Points after = allKeypoints(*output);
		// The moving collection's last structure has no counterpart: the output lacks it.
		EXPECT_EQ(after == Points(before.begin(), before.end() - 1), !c.movesAtAll) << c.type;
		// Without displacements the point cloud keeps its shape: the pushed point stays put
		// relative to the others.
		if (!c.keepsDisplacements && c.movesAtAll)
		{
			std::vector<Eigen::Vector3d> cloud;
			AnatomyPluginUtils::appendObjectPoints(*output->anatomicalStructure(0).pointclouds().at("cloud").value(), cloud);
			// Points 0 and 3 of the cloud start at (3, 0, 0) and (2, 2, 2), a distance of 3.
			// Distort raises point 0 by 3, which would make it the square root of 6, about 2.45.
			// Shift and turn keep distances, so 3 shows that the push was dropped.
			EXPECT_NEAR((cloud[0] - cloud[3]).norm(), (Eigen::Vector3d(3, 0, 0) - Eigen::Vector3d(2, 2, 2)).norm(), 1e-9) << c.type;
		}
	}
}

TEST_F(ASCRegistrationRun, ModesDecideWhatChangesAndWhatIsHandedOut)
{
	const Points before = allKeypoints(*moving);
	ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
	registration.p_registrationMethod = ASCRegistration::None;
	registration.appendToRegistrationSequence(std::make_unique<Distort>(), false);

	// The modes are tried on one registration in an order that matters: the first two must leave
	// the moving collection alone, while MoveMoving, which changes it, comes last and is undone by
	// the reset at the end.
	registration.p_registrationMode = ASCRegistration::RawResult;
	registration.compute();
	EXPECT_EQ(registration.status(), Algorithm::Success);
	EXPECT_FALSE(registration.storedResult());
	auto raw = outputOf(registration);
	ASSERT_TRUE(raw);
	EXPECT_EQ(raw->numAnatomicalStructures(), 2);
	auto image = makeImageSet({2, 2, 2}, {1, 1, 1});
	// A raw run hands out the working copy but stores no deformation, so there is nothing to map
	// an image with.
	EXPECT_EQ(registration.mapForward(*image), Algorithm::Failed);

	registration.p_registrationMode = ASCRegistration::DeformationOnly;
	registration.compute();
	EXPECT_EQ(registration.status(), Algorithm::Success);
	EXPECT_TRUE(registration.storedResult());
	// The reverse of the raw mode: the deformation is stored, but there is no output to take and
	// no working copy to blend into later.
	EXPECT_FALSE(outputOf(registration));
	EXPECT_EQ(registration.lastWorkingCopy(), nullptr);
	EXPECT_EQ(allKeypoints(*moving), before);

	registration.p_registrationMode = ASCRegistration::MoveMoving;
	registration.compute();
	EXPECT_EQ(registration.status(), Algorithm::Success);
	EXPECT_FALSE(outputOf(registration));
	EXPECT_NE(allKeypoints(*moving), before);
	// Without a moving image set the run kept the collection as it was, and a reset puts it back.
	ASSERT_NE(registration.undeformedMoving(), nullptr);
	EXPECT_EQ(allKeypoints(*registration.undeformedMoving()), before);
	registration.reset();
	EXPECT_EQ(allKeypoints(*moving), before);
	EXPECT_FALSE(registration.storedResult());
	EXPECT_EQ(registration.undeformedMoving(), nullptr) << "put back: nothing left to undo";
}

TEST_F(ASCRegistrationRun, AModeOutsideTheListIsAnError)
{
	ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
	{
		// Read from outside, such a mode never gets in.
		Properties stored;
		stored.setParam("registrationMode", 7);
		Log::ScopedCapture capture;
		// A stored value outside the list is skipped with a message while the settings are read,
		// so the property keeps its default and a later run is not affected.
		registration.configure(&stored);
		EXPECT_EQ(capture.texts(), std::vector<std::string>{"Skipping parameter 'registrationMode': 7 is not one of its values (0 to 3)."});
		EXPECT_EQ(registration.p_registrationMode.value(), ASCRegistration::CreateCopy);
	}
	// Set by code, the run refuses it.
	registration.p_registrationMode = static_cast<ASCRegistration::RegistrationMode>(7);
	Log::ScopedCapture capture;
	registration.compute();
	EXPECT_EQ(registration.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Failed to register: unknown registration mode 7"});
	EXPECT_FALSE(outputOf(registration));
}

TEST_F(ASCRegistrationRun, ARegistrationTypeOutsideItsEightValuesIsAnError)
{
	// Set by code, such a type would keep whatever its low bits say (8 nothing at all, -1
	// everything) and report success.
	for (const int type : {8, 12, -1})
	{
		ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
		registration.p_registrationType = static_cast<AnatomicalStructureRegistration::RegistrationType>(type);
		const Points before = allKeypoints(*moving);
		Log::ScopedCapture capture;
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Failed) << type;
		EXPECT_EQ(capture.texts(), std::vector<std::string>{"Failed to register: unknown registration type " + std::to_string(type)});
		EXPECT_FALSE(outputOf(registration)) << type;
		EXPECT_FALSE(registration.storedResult()) << type;
		EXPECT_EQ(allKeypoints(*moving), before) << type;
	}
}

TEST_F(ASCRegistrationRun, AMethodChoiceAndAMethodSequenceGivenTogetherAreRefused)
{
	// Each rebuilds the sequence the other made: whichever came last would run without a word
	// about the other, so the pair is refused in either order.
	Properties sequence;
	sequence.setParamText("methodSequence", "AlignStructuresByTranslation");
	for (const bool sequenceFirst : {true, false})
	{
		SCOPED_TRACE(sequenceFirst ? "methodSequence first" : "registrationMethod first");
		ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
		// The method choice is assigned either before or after the sequence is configured, so that
		// each of the two gets to be the last one set.
		if (!sequenceFirst)
			registration.p_registrationMethod = ASCRegistration::PointsAndPlanes;
		registration.configure(&sequence);
		if (sequenceFirst)
			registration.p_registrationMethod = ASCRegistration::PointsAndPlanes;
		const Points before = allKeypoints(*moving);
		// Starts after both settings are made, so the expected error is one the run itself
		// reports.
		Log::ScopedCapture capture;
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Failed);
		EXPECT_EQ(capture.texts(Log::Error),
			std::vector<std::string>{"Failed to register: registrationMethod Points + Planes and methodSequence "
									 "AlignStructuresByTranslation both choose the registration methods; give only one of them"});
		EXPECT_FALSE(outputOf(registration));
		EXPECT_EQ(allKeypoints(*moving), before);
	}

	// With the method at its default, as a stored configuration of a run on methodSequence holds
	// it, or at Sequence, methodSequence runs.
	for (const ASCRegistration::RegistrationMethod method : {ASCRegistration::Automatic, ASCRegistration::Sequence})
	{
		SCOPED_TRACE(method);
		ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
		Properties stored = sequence;
		// Both settings arrive in one call, as they do from a stored configuration. Automatic is
		// written there even when nobody chose it, so it must not count as a choice that conflicts
		// with the sequence.
		stored.setParam("registrationMethod", static_cast<int>(method));
		registration.configure(&stored);
		Log::ScopedCapture capture;
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Success);
		EXPECT_TRUE(capture.texts(Log::Error).empty());
		ASSERT_EQ(registration.registrationMethodSequence().size(), 1u);
		EXPECT_EQ(registration.registrationMethodSequence()[0]->identifier(), "AlignStructuresByTranslation");
	}
}

TEST_F(ASCRegistrationRun, ARunRefusedBeforeItsMethodsKeepsNoSummaryOfAnEarlierRun)
{
	// Each failure ends a run before its sequence starts; the summaries told of the run before.
	const std::function<void(ASCRegistration&)> refusals[] = {
		[](ASCRegistration& r) { r.p_deformationFieldResolution = 0.0; },
		[](ASCRegistration& r) { r.p_registrationMode = static_cast<ASCRegistration::RegistrationMode>(7); },
	};
	// compute and refine are separate ways into a run, and each has to drop the old summaries even
	// when it refuses before its first method.
	for (const bool refineOnly : {false, true})
		for (std::size_t i = 0; i < std::size(refusals); ++i)
		{
			SCOPED_TRACE(::testing::Message() << refineOnly << " " << i);
			ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
			registration.p_registrationMethod = ASCRegistration::None;
			registration.appendToRegistrationSequence(std::make_unique<Distort>(), false);
			registration.compute();
			ASSERT_EQ(registration.status(), Algorithm::Success);
			// Without summaries from a successful first run, the checks for emptiness at the end
			// would prove nothing.
			ASSERT_FALSE(registration.structureSummaries().empty());
			refusals[i](registration);
			Log::ScopedCapture capture;
			if (refineOnly)
				registration.refine();
			else
				registration.compute();
			EXPECT_EQ(registration.status(), Algorithm::Failed);
			EXPECT_TRUE(registration.structureSummaries().empty());
			EXPECT_TRUE(registration.summary().empty());
		}
}

TEST_F(ASCRegistrationRun, AFailingOrCancelledMethodStopsTheRun)
{
	ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
	registration.p_registrationMethod = ASCRegistration::None;
	registration.appendToRegistrationSequence(std::make_unique<Distort>(), false);
	// A null method is replaced by one that reports an error when it runs. It stands between two
	// working ones: the first has already changed the working copy when the failure comes, and the
	// third must not be reached.
	registration.appendToRegistrationSequence(nullptr, false);
	registration.appendToRegistrationSequence(std::make_unique<Distort>(), false);
	{
		Log::ScopedCapture capture;
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Failed);
		// The method reports its own error first, then the sequence says which method ended the
		// run. The name in the second message is that of the replacement.
		EXPECT_EQ(capture.texts(Log::Warning), (std::vector<std::string>{"Error: nullptr passed as registration method",
															 "Registration method Return an error failed, aborting."}));
		EXPECT_FALSE(registration.storedResult());
	}

	// Takes out the replacement at index 1, which leaves the two working methods, so the next run
	// can end through the cancel alone.
	registration.removeFromRegistrationSequence(1, false);
	TestProgress progress(1, "Running registrations...");
	registration.setProgress(&progress);
	Log::ScopedCapture capture;
	registration.compute();
	EXPECT_EQ(registration.status(), Algorithm::Failed);
	// A cancel ends the run with the same status as a failure, but it is the user's wish and logs
	// no warning. The task opened for the sequence must be closed on this early way out too.
	EXPECT_TRUE(capture.texts(Log::Warning).empty());
	EXPECT_FALSE(registration.storedResult());
	EXPECT_EQ(progress.openTasks(), 0);
	EXPECT_EQ(progress.startedTasks(), std::vector<std::string>{"Running registrations..."});
}

TEST_F(ASCRegistrationRun, ACancelAtAnyStepOfTheSequenceMovesNothing)
{
	// The last report comes after the last method, before the result is applied.
	const Points before = allKeypoints(*moving);
	// Two methods give three reports: step 0 before the first, step 1 before the second and step 2
	// after both. A cancel at step 2 is the late case, when all the work is done but the moving
	// collection has not been touched yet.
	for (int step = 0; step <= 2; ++step)
	{
		SCOPED_TRACE(step);
		ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
		registration.p_registrationMode = ASCRegistration::MoveMoving;
		registration.p_registrationMethod = ASCRegistration::None;
		registration.appendToRegistrationSequence(std::make_unique<Distort>(), false);
		registration.appendToRegistrationSequence(std::make_unique<Distort>(), false);
		TestProgress progress(step, "Running registrations...");
		registration.setProgress(&progress);
		registration.compute();
		EXPECT_TRUE(progress.canceled());
		EXPECT_EQ(registration.status(), Algorithm::Failed);
		EXPECT_FALSE(registration.storedResult());
		EXPECT_TRUE(registration.structureSummaries().empty());
		EXPECT_EQ(allKeypoints(*moving), before);
	}
}

TEST_F(ASCRegistrationRun, AnObjectThatCannotBeMovedFailsTheMethodOrTheRunAndMovesNothing)
{
	// A mesh whose frame cannot be inverted: no motion can be written into it.
	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	// A zero on the diagonal makes the determinant 0, so the frame has no inverse, and a motion in
	// world space cannot be converted into the mesh's own coordinates.
	flat(2, 2) = 0.0;
	// Both sides get the mesh so that it has a counterpart and takes part in the run. The frame
	// that cannot be inverted is then given to the moving side alone.
	for (GenericASC* collection : {fixed.get(), moving.get()})
		collection->anatomicalStructure(0).meshes().set("flat", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
	moving->anatomicalStructure(0).meshes().at("flat").value()->setMatrixToWorld(flat);
	const Points before = allKeypoints(*moving);
	const struct
	{
		std::vector<std::string> sequence;
		std::string error;
	} cases[] = {
		{{"AlignStructuresByTranslation"}, "Align Structures by Translation could not move every object of the moving collection."},
		{{"ICP"}, "ICP could not move every object of the moving collection."},
		{{"PerAnatomyPointsAndPlanes"}, "Per-Anatomy Points and Planes could not move every object of the moving collection."},
		{{}, "Failed to register: the result cannot move every object of the moving collection"},
	};
	// The first three cases fail inside a method. The last has no method at all: there the run
	// gets as far as applying its result, and that step has to report the object.
	for (const auto& c : cases)
	{
		ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
		registration.p_registrationMode = ASCRegistration::MoveMoving;
		registration.replaceRegistrationSequence(c.sequence, false);
		Log::ScopedCapture capture;
		registration.compute();
		SCOPED_TRACE(::testing::PrintToString(c.sequence));
		EXPECT_EQ(registration.status(), Algorithm::Failed);
		const std::vector<std::string> errors = capture.texts(Log::Error);
		// Searched for among all errors, because other messages may stand before or after the
		// expected one.
		EXPECT_NE(std::find(errors.begin(), errors.end(), c.error), errors.end()) << ::testing::PrintToString(errors);
		EXPECT_FALSE(registration.storedResult());
		EXPECT_EQ(allKeypoints(*moving), before);
	}
}

TEST_F(ASCRegistrationRun, AResultThatCannotMoveTheMovingCollectionLeavesItAsItWas)
{
	// A mesh the fixed side lacks is left out of the working copy, which the result moves well;
	// its frame cannot be inverted, so the moving collection itself cannot follow.
	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	flat(2, 2) = 0.0;
	moving->anatomicalStructure(0).meshes().set("flat", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
	moving->anatomicalStructure(0).meshes().at("flat").value()->setMatrixToWorld(flat);
	const Points before = allKeypoints(*moving);
	ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
	registration.p_registrationMode = ASCRegistration::MoveMoving;
	// This is what keeps the flat mesh out of the working copy. With the flag on, the mesh would
	// be in the copy and could make the method itself fail, which is the case of the test above.
	registration.p_createMissingObjects = false;
	registration.p_registrationMethod = ASCRegistration::None;
	registration.appendToRegistrationSequence(std::make_unique<Distort>(), false);
	Log::ScopedCapture capture;
	registration.compute();
	// Distort succeeds on the copy, so the failure comes when the result is applied to the moving
	// collection itself. By then a result and summaries could already exist; neither may remain,
	// and no structure may be left moved while another is not.
	EXPECT_EQ(registration.status(), Algorithm::Failed);
	const std::vector<std::string> errors = capture.texts(Log::Error);
	ASSERT_FALSE(errors.empty());
	EXPECT_EQ(errors.back(), "Failed to register: the result cannot move every object of the moving collection");
	EXPECT_FALSE(registration.storedResult());
	EXPECT_TRUE(registration.structureSummaries().empty());
	EXPECT_EQ(allKeypoints(*moving), before);
}

TEST_F(ASCRegistrationRun, TheBehaviourMarksOfARunDoNotReachItsOutput)
{
	// The marks steer the methods of this run; written into the output, they would silently
	// freeze or leave out structures in whatever registration takes it next. A mark the moving
	// collection brought along stays as it was.
	moving->anatomicalStructure(1).attributes().setParam(ASCDeformation::frozenString, false);
	for (const auto mode : {ASCRegistration::CreateCopy, ASCRegistration::RawResult})
	{
		SCOPED_TRACE(mode);
		ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
		registration.p_registrationMode = mode;
		registration.p_createMissingAnatomicalStructures = true;
		auto behavior = std::make_unique<ASCRegistrationMethods::ModifyBehavior>();
		behavior->p_contribute->p_notSelected = std::vector<std::string>{"extra"};
		behavior->p_frozen->p_selected = std::vector<std::string>{"v1"};
		registration.replaceRegistrationSequence(std::vector<std::string>{}, false);
		registration.appendToRegistrationSequence(std::move(behavior), false);
		registration.appendToRegistrationSequence(std::make_unique<Distort>(), false);
		registration.compute();
		ASSERT_EQ(registration.status(), Algorithm::Success);
		const auto output = outputOf(registration);
		ASSERT_TRUE(output);
		ASSERT_EQ(output->numAnatomicalStructures(), 3);
		for (int i = 0; i < 3; ++i)
		{
			const Properties& attributes = output->anatomicalStructure(i).attributes();
			const std::string identifier = output->anatomicalStructure(i).identifier();
			EXPECT_FALSE(attributes.hasParam(ASCDeformation::contributesToRegistrationString)) << identifier;
			// Starts at true, the value this run gives the mark, so the last check passes for v1
			// only when the original false was read back. For the other structures the mark must
			// not exist at all.
			bool frozen = true;
			EXPECT_EQ(attributes.param(ASCDeformation::frozenString, frozen), identifier == "v1") << identifier;
			EXPECT_FALSE(frozen && identifier == "v1");
		}
	}
}

TEST_F(ASCRegistrationRun, TheSummaryNamesNoMethodForAFrozenStructure)
{
	ASCDeformation shift(ScaledIso3::identity());
	shift.linearPart().translation() = Eigen::Vector3d(0, 0, 4);
	// Lifts the whole moving side by 4, so there is a motion of -4 along z to find. Without it a
	// structure that stays in place could not be told from one that was registered.
	ASSERT_TRUE(applyDeformation(*moving, shift, *moving, false, false));
	ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
	auto behavior = std::make_unique<ASCRegistrationMethods::ModifyBehavior>();
	behavior->p_frozen->p_selected = std::vector<std::string>{"v1"};
	registration.replaceRegistrationSequence(std::vector<std::string>{}, false);
	// The marks must come first in the sequence, because they steer the methods that run after
	// them.
	registration.appendToRegistrationSequence(std::move(behavior), false);
	registration.insertIntoRegistrationSequence(1, "AlignStructuresByTranslation", false);
	registration.insertIntoRegistrationSequence(2, "PerAnatomyPointsAndPlanes", false);
	registration.compute();
	ASSERT_EQ(registration.status(), Algorithm::Success);
	const auto& summaries = registration.structureSummaries();
	ASSERT_EQ(summaries.size(), 2u);
	// Two methods moved v0; the summary names the later of them.
	EXPECT_EQ(summaries[0].method, "Per-Anatomy Points and Planes");
	ASSERT_TRUE(summaries[0].similarity && summaries[1].similarity);
	EXPECT_NEAR(summaries[0].similarity->translation.z(), -4.0, 1e-9);
	// v1 stays where it was, and no method moved it.
	EXPECT_EQ(summaries[1].identifier, "v1");
	EXPECT_LT(summaries[1].similarity->translation.norm(), 1e-9);
	EXPECT_EQ(summaries[1].method, "");
}

TEST_F(ASCRegistrationRun, AMoveMovingSummaryTellsOfEveryStructureThatMoved)
{
	// The working copy leaves out "extra", which the fixed collection lacks; the moving collection
	// keeps it, and the result's common part moves it along with the others.
	ASCDeformation shift(ScaledIso3::identity());
	shift.linearPart().translation() = Eigen::Vector3d(0, 0, 4);
	ASSERT_TRUE(applyDeformation(*moving, shift, *moving, false, false));
	ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
	registration.p_registrationMode = ASCRegistration::MoveMoving;
	// The lift of 4 above also moved "extra", so the common part found from the other two
	// structures, -4 along z, carries it back by the same amount.
	registration.replaceRegistrationSequence(std::vector<std::string>{"AlignStructuresByTranslation", "PerAnatomyPointsAndPlanes"}, false);
	const Eigen::Vector3d extraBefore = moving->anatomicalStructureByIdentifier("extra")->keypoints().entries.begin()->second.value();
	Log::ScopedCapture capture(Log::Detail);
	registration.compute();
	ASSERT_EQ(registration.status(), Algorithm::Success);
	const Eigen::Vector3d extraAfter = moving->anatomicalStructureByIdentifier("extra")->keypoints().entries.begin()->second.value();
	ASSERT_LT((extraAfter - extraBefore - Eigen::Vector3d(0, 0, -4)).norm(), 1e-9);
	const auto& summaries = registration.structureSummaries();
	ASSERT_EQ(summaries.size(), 3u);
	EXPECT_EQ(summaries[2].identifier, "extra");
	ASSERT_TRUE(summaries[2].similarity);
	EXPECT_LT((summaries[2].similarity->translation - Eigen::Vector3d(0, 0, -4)).norm(), 1e-9);
	// The fixed collection has no "extra", so there is nothing to measure a distance to. Its
	// motion is still known, as it is taken from the moving collection before and after the run.
	EXPECT_FALSE(summaries[2].residual);
	// Each structure is told of once.
	std::vector<std::string> logged;
	for (const Log::Record& record : capture.records())
		if (record.category == "AnatomyPlugin.ASCRegistration" && record.level == Log::Detail)
			logged.push_back(record.text);
	EXPECT_EQ(logged, registration.summary());
}

TEST_F(ASCRegistrationRun, AFrozenStructureStaysWhateverTheTypeKeeps)
{
	// Without a local part the result has no entry for the frozen structure, and the global part
	// would move it with the others.
	for (const int type : {1, 3, 5, 7})
		for (const auto mode : {ASCRegistration::MoveMoving, ASCRegistration::CreateCopy})
		{
			SCOPED_TRACE(::testing::Message() << "type " << type << " mode " << mode);
			// Built anew for each combination, because MoveMoving leaves its collection changed.
			// The lift of 4 gives the alignment something to do.
			std::unique_ptr<GenericASC> shifted = smallSpine(false);
			ASCDeformation shift(ScaledIso3::identity());
			shift.linearPart().translation() = Eigen::Vector3d(0, 0, 4);
			ASSERT_TRUE(applyDeformation(*shifted, shift, *shifted, false, false));
			const Points before = keypointsOf(*shifted->anatomicalStructureByIdentifier("v1"));
			const Eigen::Vector3d v0Before = keypointsOf(*shifted->anatomicalStructureByIdentifier("v0")).front();
			ASCRegistration registration(*fixed, *shifted, nullptr, nullptr);
			registration.p_registrationMode = mode;
			registration.p_registrationType = static_cast<AnatomicalStructureRegistration::RegistrationType>(type);
			auto behavior = std::make_unique<ASCRegistrationMethods::ModifyBehavior>();
			behavior->p_frozen->p_selected = std::vector<std::string>{"v1"};
			registration.replaceRegistrationSequence(std::vector<std::string>{}, false);
			registration.appendToRegistrationSequence(std::move(behavior), false);
			registration.insertIntoRegistrationSequence(1, "AlignStructuresByTranslation", false);
			registration.compute();
			ASSERT_EQ(registration.status(), Algorithm::Success);
			const std::unique_ptr<AnatomicalStructureCollection> output = mode == ASCRegistration::CreateCopy ? outputOf(registration) : nullptr;
			// MoveMoving hands out no output, so its result is read from the moving collection
			// itself; CreateCopy leaves that one alone and its output is read.
			const AnatomicalStructureCollection& registered = output ? *output : *shifted;
			const Points after = keypointsOf(*registered.anatomicalStructureByIdentifier("v1"));
			ASSERT_EQ(after.size(), before.size());
			for (std::size_t i = 0; i < after.size(); ++i)
				EXPECT_LT((after[i] - before[i]).norm(), 1e-9) << i;
			// The structure that is not frozen has to come down by more than 1. Without this
			// check, a run that moved nothing would pass the comparison of v1 as well.
			EXPECT_LT(keypointsOf(*registered.anatomicalStructureByIdentifier("v0")).front().z() - v0Before.z(), -1.0);
		}
}

TEST_F(ASCRegistrationRun, BlendingFollowsTheCopyUntilTheHostDeletesIt)
{
	ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
	registration.p_registrationMethod = ASCRegistration::None;
	registration.appendToRegistrationSequence(std::make_unique<Distort>(), false);
	// With the common part alone, the blend has a single part to scale. That makes the last of the
	// three blends below predictable: leaving out the global part must give back the start.
	registration.p_registrationType = AnatomicalStructureRegistration::GlobalLinear;
	registration.compute();
	ASSERT_EQ(registration.status(), Algorithm::Success);
	auto output = outputOf(registration);
	ASSERT_TRUE(output);
	// The output now belongs to the test, yet the registration still knows it, because blending
	// writes into that same object.
	EXPECT_EQ(registration.lastWorkingCopy(), output.get());
	const Points start = allKeypoints(*moving);
	const Points end = allKeypoints(*output);

	// 0 gives the positions before the run and 1 those of the result. The moving collection has
	// nine keypoints and the output eight, so the loops compare the first eight, which belong to
	// v0 and v1.
	registration.interpolate(0.0, true);
	ASSERT_EQ(allKeypoints(*output).size(), 8u);
	for (std::size_t i = 0; i < 8; ++i)
		EXPECT_LT((allKeypoints(*output)[i] - start[i]).norm(), 1e-9);
	registration.interpolate(1.0, true);
	for (std::size_t i = 0; i < 8; ++i)
		EXPECT_LT((allKeypoints(*output)[i] - end[i]).norm(), 1e-9);
	// The result is the global part alone: without it nothing moves.
	registration.interpolate(1.0, false);
	for (std::size_t i = 0; i < 8; ++i)
		EXPECT_LT((allKeypoints(*output)[i] - start[i]).norm(), 1e-9);

	{
		Log::ScopedCapture capture;
		// A factor that is not a number would make each coordinate it touches not a number, so the
		// call is refused with a message.
		registration.interpolate(std::nan(""), true);
		EXPECT_EQ(capture.texts(), std::vector<std::string>{
									   "Failed to blend the registration result: the blending factor is not finite"});
	}

	// Deletes the output as the host would. The registration does not own it and must notice that
	// it is gone, otherwise the next blend would write to freed memory.
	output.reset();
	EXPECT_EQ(registration.lastWorkingCopy(), nullptr);
	registration.interpolate(0.5, true);  // nothing to blend into any more
	EXPECT_EQ(allKeypoints(*moving), start);
}

TEST_F(ASCRegistrationRun, ACollectionDeletedWhileTheRegistrationLivesIsNotReadAgain)
{
	for (const bool fixedGoes : {true, false})
	{
		auto fixedSide = smallSpine(true);
		auto movingSide = smallSpine(false);
		ASCRegistration registration(*fixedSide, *movingSide, nullptr, nullptr);
		registration.p_registrationMode = ASCRegistration::MoveMoving;
		registration.compute();
		ASSERT_EQ(registration.status(), Algorithm::Success);
		(fixedGoes ? fixedSide : movingSide).reset();
		// The registration has to notice the deletion by itself: the pointer to the deleted side
		// becomes null and the other one stays.
		EXPECT_EQ(registration.fixedASC() == nullptr, fixedGoes);
		EXPECT_EQ(registration.movingASC() == nullptr, !fixedGoes);
		EXPECT_EQ(registration.usedInputs().size(), 1u);

		Log::ScopedCapture capture;
		registration.interpolate(0.5, true);
		EXPECT_EQ(registration.reset(), Algorithm::Failed);
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Failed);
		registration.refine();
		EXPECT_EQ(registration.status(), Algorithm::Failed);
		const std::string why = std::string("Failed to register: the ") + (fixedGoes ? "fixed" : "moving") + " collection was deleted";
		const std::vector<std::string> errors = capture.texts(Log::Error);
		// compute and refine give this same message, hence 2. The blend and the reset fail as well
		// but word it for their own operation, which makes up the total of four.
		EXPECT_EQ(std::count(errors.begin(), errors.end(), why), 2) << fixedGoes;
		EXPECT_EQ(errors.size(), 4u) << fixedGoes;  // the blend, the reset and both runs each say so
	}
}

// The host closes a registration when one of its input collections is deleted, and a receiver of
// what a reset or a run moves may delete one: the operation ends there.
TEST_F(ASCRegistrationRun, TheHostClosingTheRegistrationFromAReceiverEndsTheResetOrTheRun)
{
	enum Operation
	{
		Reset,
		Compute,
		Refine
	};
	for (const Operation operation : {Reset, Compute, Refine})
		for (const bool fixedGoes : {true, false})
		{
			SCOPED_TRACE(::testing::Message() << operation << " " << fixedGoes);
			auto fixedSide = smallSpine(true);
			auto movingSide = smallSpine(false);
			// Kept on the heap so that a callback can destroy it while one of its own methods is
			// still running, which is what this test is about.
			auto registration = std::make_unique<ASCRegistration>(*fixedSide, *movingSide, nullptr, nullptr);
			registration->p_registrationMode = ASCRegistration::MoveMoving;
			registration->p_registrationMethod = ASCRegistration::None;
			registration->appendToRegistrationSequence(std::make_unique<Distort>(), false);
			registration->compute();
			ASSERT_EQ(registration->status(), Algorithm::Success);

			SignalReceiver host;
			// This resets the smart pointer, which destroys the registration. It is not the
			// registration's own reset(), which is called further down through the plain pointer.
			for (GenericASC* input : {fixedSide.get(), movingSide.get()})
				input->Data::signalDeleted.connect(&host, [&](const Data*) { registration.reset(); });
			// Connected after the first run, so that run cannot set it off. From here on, the
			// first keypoint that an operation changes deletes an input, the deletion signal
			// destroys the registration, and control then returns into the operation that began it
			// all.
			movingSide->anatomicalStructure(0).keypoints().signalEntryChanged.connect(
				&host, [&](const std::string&, const Eigen::Vector3d&, auto&) { (fixedGoes ? fixedSide : movingSide).reset(); });
			// The call below needs a pointer that the callback does not empty. After the call the
			// object is gone, so the checks use the smart pointer and the captured log, not this
			// one.
			ASCRegistration* closing = registration.get();
			Log::ScopedCapture capture;
			switch (operation)
			{
			case Reset: EXPECT_EQ(closing->reset(), Algorithm::Failed); break;
			case Compute: closing->compute(); break;
			case Refine: closing->refine(); break;
			}
			EXPECT_FALSE(registration);
			const std::vector<std::string> errors = capture.texts(Log::Error);
			// A run after an earlier one first puts the moving collection back, so compute is
			// interrupted there and ends with the message of the reset. refine continues from the
			// earlier result without that step and is interrupted while it registers.
			ASSERT_FALSE(errors.empty());
			EXPECT_EQ(errors.back(), operation == Refine ? "Failed to register: the registration was closed meanwhile"
														 : "Failed to reset the registration: the registration was closed meanwhile");
		}
}

// A method's progress report lets the host run; a receiver there that deletes an input has the
// host close the registration with its sequence while the method is still on the stack.
TEST_F(ASCRegistrationRun, TheHostClosingTheRegistrationWhileItsSequenceRunsEndsTheRunThere)
{
	registerMethods();
	// Per structure, watching its collections; ICP, which moves the working copy after its loop;
	// and between two methods, as the sequence reports its step.
	const struct
	{
		std::vector<std::string> sequence;
		std::string task;
	} cases[] = {{{"PerAnatomyAutomatic"}, "Registering individual structures"},
				 {{"ICP"}, "Registering point sets (ICP)"},
				 {{"AlignStructuresByTranslation", "PerAnatomyAutomatic"}, "Running registrations..."}};
	for (const auto& [sequence, task] : cases)
		for (const bool fixedGoes : {true, false})
		{
			SCOPED_TRACE(::testing::Message() << task << " " << fixedGoes);
			auto fixedSide = smallSpine(true);
			auto movingSide = smallSpine(false);
			auto registration = std::make_unique<ASCRegistration>(*fixedSide, *movingSide, nullptr, nullptr);
			registration->p_registrationMode = ASCRegistration::MoveMoving;
			registration->replaceRegistrationSequence(sequence, false);
			SignalReceiver host;
			for (GenericASC* input : {fixedSide.get(), movingSide.get()})
				input->Data::signalDeleted.connect(&host, [&](const Data*) { registration.reset(); });
			// The callback is tied to the name of a task and to step 1 of it, so each case
			// interrupts another piece of code: the loop over structures, the loop of ICP, or the
			// sequence between two methods.
			HostAtStep progress(task, 1, [&] { (fixedGoes ? fixedSide : movingSide).reset(); });
			registration->setProgress(&progress);
			ASCRegistration* closing = registration.get();
			Log::ScopedCapture capture;
			closing->compute();
			EXPECT_FALSE(registration);
			const std::vector<std::string> errors = capture.texts(Log::Error);
			ASSERT_FALSE(errors.empty());
			EXPECT_EQ(errors.back(), "Failed to register: the registration was closed meanwhile");
		}
}

// A method's progress lets the user edit the sequence: the method taken out is still running, and
// the sequence the run walks is no longer the one it started.
TEST_F(ASCRegistrationRun, ASequenceEditedDuringTheRunFailsItAndFreesNoRunningMethod)
{
	registerMethods();
	enum Edit
	{
		RemoveRunning,
		Replace,
		ChooseAnother,
		Insert
	};
	for (const Edit edit : {RemoveRunning, Replace, ChooseAnother, Insert})
	{
		SCOPED_TRACE(edit);
		ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
		// In this mode a result that was applied in spite of the edit would show in the moving
		// collection, which is compared at the end.
		registration.p_registrationMode = ASCRegistration::MoveMoving;
		registration.p_registrationMethod = ASCRegistration::PointsAndPlanes;
		const auto before = allKeypoints(*moving);
		HostAtStep progress("Registering individual structures", 1, [&] {
			switch (edit)
			{
			// Index 1 is the method that is reporting its progress at this moment. It must stay
			// alive until it returns, although it is no longer part of the sequence.
			case RemoveRunning: registration.removeFromRegistrationSequence(1, true); break;
			case Replace: registration.replaceRegistrationSequence(std::vector<std::string>{"ICP"}, true); break;
			case ChooseAnother: registration.p_registrationMethod = ASCRegistration::None; break;
			// Here nothing is removed, but the running method moves from index 1 to 2. A run that
			// went on counting would meet the same method again, so an insertion has to fail the
			// run as well.
			case Insert: registration.insertIntoRegistrationSequence(0, "ICP", true); break;
			}
		});
		registration.setProgress(&progress);
		Log::ScopedCapture capture;
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Failed);
		EXPECT_EQ(capture.texts(Log::Error).back(), "Failed to register: the method sequence was edited during the run");
		EXPECT_FALSE(registration.storedResult());
		EXPECT_EQ(allKeypoints(*moving), before);
	}
}

// A method's progress lets the host handle a click on Compute, Refine or Reset of the same
// registration: the working copy and the moving collection the running method works on are not
// the nested run's to replace or put back.
TEST_F(ASCRegistrationRun, ARunOrResetAskedForDuringARunIsRefused)
{
	registerMethods();
	// Called on the spot: one undisturbed run gives the result to compare with, and the reset puts
	// the moving collection back, so each run below starts from the same positions.
	const auto plainResult = [&] {
		ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
		registration.p_registrationMode = ASCRegistration::MoveMoving;
		registration.p_registrationMethod = ASCRegistration::PointsAndPlanes;
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Success);
		const auto result = allKeypoints(*moving);
		EXPECT_EQ(registration.reset(), Algorithm::Success);
		return result;
	}();
	const auto before = allKeypoints(*moving);
	for (const char* const nested : {"compute", "refine", "reset"})
	{
		SCOPED_TRACE(nested);
		ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
		registration.p_registrationMode = ASCRegistration::MoveMoving;
		registration.p_registrationMethod = ASCRegistration::PointsAndPlanes;
		std::vector<std::string> nestedErrors;
		int nestedStatus = -1;
		HostAtStep progress("Registering individual structures", 1, [&] {
			// Covers the nested call alone. The texts are copied out before it ends, since they
			// are checked after the outer run.
			Log::ScopedCapture capture;
			if (std::string(nested) == "compute")
				registration.compute();
			else if (std::string(nested) == "refine")
				registration.refine();
			else
				nestedStatus = registration.reset();
			nestedErrors = capture.texts(Log::Error);
		});
		registration.setProgress(&progress);
		registration.compute();
		// The refusal must not harm the run that is going: the outer run still succeeds and
		// arrives at the same positions, bit for bit, as the undisturbed one.
		EXPECT_EQ(registration.status(), Algorithm::Success);
		EXPECT_EQ(nestedErrors, std::vector<std::string>{std::string("Failed to ") + (std::string(nested) == "reset" ? "reset the registration" : "register") +
								   ": a run of this registration is going"});
		if (std::string(nested) == "reset")
		{
			EXPECT_EQ(nestedStatus, Algorithm::Failed);
		}
		EXPECT_EQ(allKeypoints(*moving), plainResult);
		// Detached so that the reset after the run cannot reach the callback again.
		registration.setProgress(nullptr);
		EXPECT_EQ(registration.reset(), Algorithm::Success);
		EXPECT_EQ(allKeypoints(*moving), before);
	}
}

namespace
{
/// A method during which the host deletes a collection (as it may while a method lets it handle
/// events).
class HostDeletes : public ASCRegistrationMethod
{
public:
	// Keeps a reference to the owner's smart pointer, not to the collection, so that the deletion
	// also empties the pointer in the test. That pointer must outlive the method.
	explicit HostDeletes(std::unique_ptr<GenericASC>& collection)
		: m_collection(collection)
	{
	}
	bool computeRegistration(AnatomicalStructureCollection&, AnatomicalStructureCollection&) override
	{
		// Success is returned although an input has just gone, so the run cannot learn of it from
		// the method and has to look for itself. The two parameters are left unread, as one of
		// them may refer to the deleted collection.
		m_collection.reset();
		return true;
	}
	std::string identifier() const override { return "HostDeletes"; }

private:
	std::unique_ptr<GenericASC>& m_collection;
};
}

TEST_F(ASCRegistrationRun, ACollectionDeletedDuringTheRunFailsIt)
{
	registerMethods();
	for (const auto mode : {ASCRegistration::MoveMoving, ASCRegistration::CreateCopy, ASCRegistration::RawResult})
		for (const bool fixedGoes : {true, false})
			for (const bool betweenMethods : {false, true})
			{
				SCOPED_TRACE(::testing::Message() << mode << " " << fixedGoes << " " << betweenMethods);
				auto fixedSide = smallSpine(true);
				auto movingSide = smallSpine(false);
				// Bound to the smart pointer itself, so that whichever way the deletion comes
				// about, it takes the same side.
				std::unique_ptr<GenericASC>& goes = fixedGoes ? fixedSide : movingSide;
				ASCRegistration registration(*fixedSide, *movingSide, nullptr, nullptr);
				registration.p_registrationMode = mode;
				// Either a method lets the host run, or the sequence's report of the next method does.
				HostAtStep progress("Running registrations...", 1, [&] { goes.reset(); });
				// The two ways are exclusive: either the report between methods deletes the
				// collection, or a method appended to the default sequence does, after the methods
				// before it have run.
				if (betweenMethods)
					registration.setProgress(&progress);
				else
					registration.appendToRegistrationSequence(std::make_unique<HostDeletes>(goes), false);
				Log::ScopedCapture capture;
				registration.compute();
				EXPECT_EQ(registration.status(), Algorithm::Failed);
				EXPECT_FALSE(registration.storedResult());
				EXPECT_TRUE(registration.structureSummaries().empty());
				// Exactly one error is expected. The run must stop at the first sign of the
				// deletion, without a second message from a later step that misses the same
				// collection.
				EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{std::string("Failed to register: the ") +
																			 (fixedGoes ? "fixed" : "moving") + " collection was deleted"});
			}
}
}
}
