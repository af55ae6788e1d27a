#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/deformation/DisplacementField.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestProgress.h"
#include "host/gl/ProgramCache.h"
#include "host/lib/display/GlDenseDeformation.h"
#include "tests/anatomy/deformation/WarpFixtures.h"
#include "tests/anatomy/processing/ModuleLog.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace Kestrion
{
namespace
{
using namespace WarpFixtures;
using StructureFixtures::makeImageSet;
using Messages = std::vector<ModuleLog::Logged>;

const std::string own = "AnatomyPlugin.ApplyASCDeformation";

/// What the module logged at warning level and above, with level and category.
Messages warnings(const Log::ScopedCapture& capture)
{
	Messages out;
	for (const ModuleLog::Logged& logged : ModuleLog::moduleRecords(capture))
		if (logged.level >= Log::Warning)
			out.push_back(logged);
	return out;
}

/// An image set of 60 × 70 × 60 mm around the spine, 2 mm voxels, placed by a matrix of its own.
std::unique_ptr<SharedImageSet> spineImage()
{
	auto images = makeImageSet({30, 35, 30}, {2, 2, 2});
	images->setMatrix(StructureFixtures::similarity(0.05, {1, 0, 0}, {0, 0, -15}));
	return images;
}

/// Runs `compute` with a registration that records its collections and hands out `result`.
struct FakeRegistration
{
	ASCDeformation result;
	int status = 0;
	const AnatomicalStructureCollection* fixed = nullptr;
	const AnatomicalStructureCollection* moving = nullptr;

	ApplyASCDeformation::Registration function()
	{
		return [this](AnatomicalStructureCollection& f, AnatomicalStructureCollection& m, Progress*, ASCDeformation& out) {
			fixed = &f;
			moving = &m;
			out = result;
			return status;
		};
	}
};

/// Fields are filled on the GPU first, as on a machine with a GPU.
class ApplyASCDeformationTest : public ::testing::Test
{
protected:
	void SetUp() override { DisplacementField::setPreferredPath(DisplacementField::Path::Gpu); }
	void TearDown() override
	{
		ApplyASCDeformation::setRegistration({});
		DisplacementField::setPreferredPath(std::nullopt);
	}

	ShaderRepository m_repository;
};

TEST_F(ApplyASCDeformationTest, TakesOneImageSetAndTwoCollectionsTheFirstFixed)
{
	SharedImageSet images[2];
	for (SharedImageSet& set : images)
		set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 2, 2, 2)));
	GenericASC collections[3];
	const struct
	{
		int images;
		int collections;
		bool compatible;
	} cases[] = {{1, 2, true}, {2, 2, false}, {0, 2, false}, {1, 1, false}, {1, 3, false}};
	for (const auto& c : cases)
	{
		DataList data;
		for (int i = 0; i < c.images; ++i)
			data.add(&images[i]);
		for (int i = 0; i < c.collections; ++i)
			data.add(&collections[i]);
		EXPECT_EQ(ApplyASCDeformation::createCompatible(data, nullptr), c.compatible) << c.images << " " << c.collections;
	}

	DataList data{&collections[1], &images[0], &collections[2]};
	Algorithm* created = nullptr;
	ASSERT_TRUE(ApplyASCDeformation::createCompatible(data, &created));
	std::unique_ptr<Algorithm> algorithm(created);
	FakeRegistration registration;
	registration.result = ASCDeformation(similarityAbout({1, 2, 3}, 0.2, {0, 0, 1}, {4, 0, 0}, 1.1));
	ApplyASCDeformation::setRegistration(registration.function());
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), Algorithm::Success);
	EXPECT_EQ(registration.fixed, &collections[1]);
	EXPECT_EQ(registration.moving, &collections[2]);
	// The image follows the fixed collection back onto the moving one: the inverse placement.
	EXPECT_TRUE(images[0].matrixToWorld().isApprox(registration.result.linearPart().inverse().toMatrix()));
}

TEST_F(ApplyASCDeformationTest, ComputeReportsMissingInputAndFailedRegistrations)
{
	{
		Log::ScopedCapture capture;
		ApplyASCDeformation algorithm;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_EQ(warnings(capture), (Messages{{Log::Error, own, "Missing input data"}}));
	}
	auto images = spineImage();
	GenericASC fixed;
	GenericASC moving;
	ApplyASCDeformation algorithm(*images, fixed, moving);
	{
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_EQ(warnings(capture), (Messages{{Log::Error, own, "No collection registration available"}}));
	}
	FakeRegistration registration;
	registration.status = Algorithm::MissingInput;
	registration.result = ASCDeformation(similarityAbout({0, 0, 0}, 0.2, {0, 0, 1}, {4, 0, 0}, 1.0));
	ApplyASCDeformation::setRegistration(registration.function());
	const Eigen::Matrix4d before = images->matrixToWorld();
	// A spacing set by code outside its range stops the run before the registration; one coarser
	// than any anatomy would give a field of a single point, which carries no deformation.
	for (const auto& [resolution, text] : {std::pair{0.0, "0"}, {1e5, "1e+05"}, {1e308, "1e+308"}})
	{
		Log::ScopedCapture capture;
		algorithm.resolution = resolution;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed) << text;
		EXPECT_EQ(registration.fixed, nullptr) << "no registration ran";
		EXPECT_EQ(warnings(capture), (Messages{{Log::Error, own,
										 std::string("Refusing a setting outside its range: resolution = ") + text +
											 " (greater than 0 and at most 100)"}}));
	}
	// Inside the range, a spacing may still be too fine for the image set: no field could be made
	// on it, so it is refused before the registration as well.
	{
		Log::ScopedCapture capture;
		algorithm.resolution = 1e-6;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_EQ(registration.fixed, nullptr) << "no registration ran";
		EXPECT_EQ(warnings(capture), (Messages{{Log::Error, own,
										 "Refusing resolution = 1e-06: the displacement field over the image set would hold at least "
										 "60000001x70000001x60000001 points, more than the limit of 67108864"}}));
		EXPECT_EQ(images->matrixToWorld(), before);
	}
	algorithm.resolution = ApplyASCDeformation::maxResolution;
	EXPECT_TRUE(algorithm.parametersOutOfRange().empty());
	algorithm.resolution = 1.0;
	Log::ScopedCapture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::MissingInput);
	EXPECT_EQ(warnings(capture), (Messages{{Log::Error, own, "ASCASCRegistration failed"}}));
	EXPECT_EQ(images->matrixToWorld(), before);
}

TEST_F(ApplyASCDeformationTest, AnImageSetAwayFromTheFirstCollectionIsWarnedAbout)
{
	// The image must lie on the first collection; given with the collections the other way round
	// (or another image) the warp still runs, and says why its result will be wrong.
	const auto spine = makeSpine();
	GenericASC far;
	auto structure = std::make_unique<GenericAnatomicalStructure>("far");
	structure->keypoints()["k"].set(Eigen::Vector3d(900, 0, 0));
	far.addAnatomicalStructure(std::move(structure));
	far.setName("far");
	FakeRegistration registration;
	registration.result = ASCDeformation(similarityAbout({0, 0, 0}, 0.1, {0, 0, 1}, {1, 0, 0}, 1.0));
	ApplyASCDeformation::setRegistration(registration.function());
	for (const bool onFirst : {true, false})
	{
		auto images = spineImage();
		images->setName("ct");
		ApplyASCDeformation warp(*images, onFirst ? static_cast<GenericASC&>(*spine) : far, onFirst ? far : static_cast<GenericASC&>(*spine));
		Log::ScopedCapture capture;
		warp.compute();
		EXPECT_EQ(warp.status(), Algorithm::Success);
		const Messages expected = onFirst ? Messages{}
										  : Messages{{Log::Warning, own,
												"The image set 'ct' does not overlap the first collection 'far': the warp carries an image lying on "
												"the first collection to where the second lies"}};
		EXPECT_EQ(warnings(capture), expected) << onFirst;
	}
}

TEST_F(ApplyASCDeformationTest, ALinearDeformationOnlyMovesThePlacement)
{
	const ScaledIso3 g = similarityAbout({5, 0, 0}, 0.3, {1, 1, 0}, {2, -1, 3}, 0.9);
	GenericASC source;
	for (const bool invert : {false, true})
	{
		auto images = spineImage();
		const Eigen::Matrix4d before = images->matrixToWorld();
		images->setDeformation(std::make_shared<GlDenseDeformation>(ImageDescriptor(PixelType::Float, 2, 2, 2, 3)));
		ASCDeformation deformation(g);
		// An entry within 1e-6 of the identity does not count.
		deformation.deformations()["L1"] = AnatomicalStructureDeformation(similarityAbout({0, 0, 0}, 1e-8, {0, 0, 1}, {0, 0, 0}, 1.0));
		ApplyASCDeformation warp;
		EXPECT_EQ(warp.applyDeformation(*images, source, deformation, nullptr, invert), 0);
		EXPECT_TRUE(images->matrixToWorld().isApprox((invert ? g.inverse() : g).toMatrix() * before)) << invert;
		EXPECT_EQ(images->deformation(), nullptr);
	}
}

TEST_F(ApplyASCDeformationTest, NoSamplesWarnsAndKeepsTheFormerField)
{
	GenericASC source;
	auto l1 = std::make_unique<GenericAnatomicalStructure>("L1");
	l1->planes()["top"].set(Eigen::Vector4d(0, 0, 1, 2));
	source.addAnatomicalStructure(std::move(l1));
	ASCDeformation deformation(similarityAbout({0, 0, 0}, 0.0, {0, 0, 1}, {1, 0, 0}, 1.0));
	deformation.deformations()["L1"] = AnatomicalStructureDeformation(similarityAbout({0, 0, 0}, 0.2, {0, 0, 1}, {0, 0, 0}, 1.0));

	auto images = spineImage();
	const Eigen::Matrix4d before = images->matrixToWorld();
	const auto former = std::make_shared<GlDenseDeformation>(ImageDescriptor(PixelType::Float, 2, 2, 2, 3));
	images->setDeformation(former);
	Log::ScopedCapture capture;
	EXPECT_EQ(ApplyASCDeformation().applyDeformation(*images, source, deformation), 0);
	EXPECT_EQ(warnings(capture), (Messages{{Log::Warning, own, "No keypoints for nonlinear part to apply found."}}));
	EXPECT_TRUE(images->matrixToWorld().isApprox(deformation.linearPart().toMatrix() * before));
	EXPECT_EQ(images->deformation(), former);
}

TEST_F(ApplyASCDeformationTest, TheFieldCarriesTheImageAlongTheDeformation)
{
	KESTRION_REQUIRE_GL();
	const auto spine = makeSpine();
	const ASCDeformation deformation = makeSpineDeformation(*spine);
	const ScaledIso3& g = deformation.linearPart();
	const AnatomicalStructure& l2 = *spine->anatomicalStructureByIdentifier("Kestrion.Spine.L2");
	const auto& keypoints = deformation.deformations().at("Kestrion.Spine.L2").keypointDeformations();
	for (const bool invert : {false, true})
	{
		auto images = spineImage();
		const Eigen::Matrix4d before = images->matrixToWorld();
		ApplyASCDeformation warp;
		warp.resolution = 1.5;
		Log::ScopedCapture capture;
		ASSERT_EQ(warp.applyDeformation(*images, *spine, deformation, nullptr, invert), 0);
		EXPECT_EQ(warnings(capture), Messages{});
		EXPECT_TRUE(images->matrixToWorld().isApprox((invert ? g.inverse() : g).toMatrix() * before));
		// Not owned here: a field that others hold too is not refilled.
		auto* field = dynamic_cast<GlDenseDeformation*>(images->deformation().get());
		ASSERT_NE(field, nullptr);
		EXPECT_EQ(field->displacementField().descriptor().spacing(), Eigen::Vector3d::Constant(1.5));

		// A keypoint p that the deformation takes to q: read at q, the field points to where p
		// now lies in the moved image (g(p)); with invert, read at p it points to g⁻¹(q).
		for (const auto& [key, pd] : keypoints)
		{
			const Eigen::Vector3d p = l2.keypoints().at(key).value();
			const Eigen::Vector3d q = g * Eigen::Vector3d(p + pd.second);
			const Eigen::Vector3d at = invert ? p : q;
			const Eigen::Vector3d to = invert ? Eigen::Vector3d(g.inverse() * q) : Eigen::Vector3d(g * p);
			EXPECT_LT((at + field->displacement(at) - to).norm(), 1e-3) << key << " invert " << invert;
		}

		// A second warp onto the same grid refills the same field, unless a copy of the image set
		// shares it: the copy keeps its field as it was.
		ASSERT_EQ(warp.applyDeformation(*images, *spine, deformation, nullptr, invert), 0);
		EXPECT_EQ(images->deformation().get(), field);
		EXPECT_EQ(warp.programCache()->size(), 1);
		const SharedImageSet copy(*images);
		const Eigen::Vector3d probe = l2.keypoints().at("a").value();
		const Eigen::Vector3d displacement = field->displacement(probe);
		const Eigen::Matrix4d placement = field->displacementField().matrixToWorld();
		ASSERT_EQ(warp.applyDeformation(*images, *spine, deformation, nullptr, invert), 0);
		EXPECT_NE(images->deformation(), nullptr);
		EXPECT_NE(images->deformation().get(), field);
		EXPECT_EQ(copy.deformation().get(), field);
		EXPECT_EQ(field->displacement(probe), displacement);
		EXPECT_EQ(field->displacementField().matrixToWorld(), placement);
	}
}

TEST_F(ApplyASCDeformationTest, ACanceledWarpLeavesTheImageSetAsItWas)
{
	KESTRION_REQUIRE_GL();
	const auto spine = makeSpine();
	const ASCDeformation deformation = makeSpineDeformation(*spine);
	for (const auto path : {DisplacementField::Path::Cpu, DisplacementField::Path::Gpu})
	{
		DisplacementField::setPreferredPath(path);
		auto images = spineImage();
		ApplyASCDeformation warp;
		warp.resolution = 2.0;
		ASSERT_EQ(warp.applyDeformation(*images, *spine, deformation), 0);
		const Eigen::Matrix4d placement = images->matrixToWorld();
		const std::shared_ptr<Deformation> field = images->deformation();
		const Eigen::Vector3d probe = spine->anatomicalStructureByIdentifier("Kestrion.Spine.L2")->keypoints().at("a").value();
		const Eigen::Vector3d displacement = dynamic_cast<GlDenseDeformation&>(*field).displacement(probe);

		// The second warp would move the image set again and refill its field in place.
		TestProgress progress(1, "Filling the displacement field");
		warp.setProgress(&progress);
		EXPECT_EQ(warp.applyDeformation(*images, *spine, deformation), 1);
		EXPECT_TRUE(progress.canceled());
		EXPECT_EQ(images->matrixToWorld(), placement);
		EXPECT_EQ(images->deformation(), field);
		EXPECT_EQ(dynamic_cast<GlDenseDeformation&>(*field).displacement(probe), displacement);
		warp.setProgress(nullptr);
		ASSERT_EQ(warp.applyDeformation(*images, *spine, deformation), 0);
		EXPECT_FALSE(images->matrixToWorld().isApprox(placement));
	}
}

namespace
{
/// Two deformation domains of one size (5 mm, then 6 mm and turned): a warp onto the second refits
/// the field a warp onto the first attached.
std::pair<ImageDescriptorWorld, ImageDescriptorWorld> twoGridsOfOneSize()
{
	ImageDescriptorWorld first(ImageDescriptor(PixelType::Float, 12, 12, 16, 3));
	first.setSpacing(Eigen::Vector3d(5, 5, 5), true);
	first.setMatrixToWorld(StructureFixtures::similarity(0.0, {0, 0, 1}, {0, 0, -15}));
	ImageDescriptorWorld second = first;
	second.setSpacing(Eigen::Vector3d(6, 6, 6), true);
	second.setMatrixToWorld(StructureFixtures::similarity(0.2, {0, 0, 1}, {3, 0, -15}));
	return {first, second};
}
}

TEST_F(ApplyASCDeformationTest, ACanceledWarpOntoAnotherGridLeavesTheFieldItRefitted)
{
	KESTRION_REQUIRE_GL();
	const auto spine = makeSpine();
	const ASCDeformation deformation = makeSpineDeformation(*spine);
	// Two grids of the same size: the second warp refits the field the first one attached.
	const auto [first, second] = twoGridsOfOneSize();
	auto images = spineImage();
	ApplyASCDeformation warp;
	warp.setDeformationDomain(first);
	ASSERT_EQ(warp.applyDeformation(*images, *spine, deformation), 0);
	// Not held here: a field held elsewhere too would not be refitted.
	auto* field = dynamic_cast<GlDenseDeformation*>(images->deformation().get());
	ASSERT_NE(field, nullptr);
	const Eigen::Matrix4d placement = images->matrixToWorld();
	const Eigen::Matrix4d fieldPlacement = field->displacementField().matrixToWorld();
	const Eigen::Vector3d probe = spine->anatomicalStructureByIdentifier("Kestrion.Spine.L2")->keypoints().at("a").value();
	const Eigen::Vector3d displacement = field->displacement(probe);

	warp.setDeformationDomain(second);
	TestProgress progress(1, "Filling the displacement field");
	warp.setProgress(&progress);
	EXPECT_EQ(warp.applyDeformation(*images, *spine, deformation), 1);
	ASSERT_TRUE(progress.canceled());
	EXPECT_EQ(images->matrixToWorld(), placement);
	EXPECT_EQ(images->deformation().get(), field);
	EXPECT_EQ(field->displacementField().descriptor().spacing(), Eigen::Vector3d(5, 5, 5));
	EXPECT_EQ(field->displacementField().matrixToWorld(), fieldPlacement);
	EXPECT_EQ(field->displacement(probe), displacement);
}

TEST_F(ApplyASCDeformationTest, AFailedRunLeavesTheImageSetAsItWas)
{
	// The registration hands out the spine's deformation, whose mesh part the moving collection
	// cannot give samples for (its mesh is empty): the warp fails after the global part.
	const auto spine = makeSpine();
	FakeRegistration registration;
	registration.result = makeSpineDeformation(*spine);
	ApplyASCDeformation::setRegistration(registration.function());
	GenericASC moving;
	auto bare = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L1");
	bare->meshes().set("body", std::make_unique<Mesh>("empty"));
	moving.addAnatomicalStructure(std::move(bare));
	auto images = spineImage();
	const auto former = std::make_shared<GlDenseDeformation>(ImageDescriptor(PixelType::Float, 2, 2, 2, 3));
	images->setDeformation(former);
	const Eigen::Matrix4d before = images->matrixToWorld();
	ApplyASCDeformation algorithm(*images, *spine, moving);
	Log::ScopedCapture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_FALSE(capture.texts(Log::Error).empty());
	EXPECT_EQ(images->matrixToWorld(), before);
	EXPECT_EQ(images->deformation(), former);
}

TEST_F(ApplyASCDeformationTest, AFailedWarpPutsBackTheFramesAReceiverOfTheMoveLeftInTheSet)
{
	// The moving collection cannot give samples for the mesh part: the warp fails after the global
	// part has moved the set, and a receiver of that move has taken frame 0 out.
	const auto spine = makeSpine();
	const ASCDeformation deformation = makeSpineDeformation(*spine);
	GenericASC moving;
	auto bare = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L1");
	bare->meshes().set("body", std::make_unique<Mesh>("empty"));
	moving.addAnatomicalStructure(std::move(bare));
	auto images = spineImage();
	images->add(std::make_shared<SharedImage>(images->get(0)->descriptor()));
	images->get(1)->setMatrixToWorld(StructureFixtures::similarity(-0.3, {0, 1, 0}, {4, 0, -10}));
	const auto field = std::make_shared<GlDenseDeformation>(ImageDescriptor(PixelType::Float, 2, 2, 2, 3));
	images->setDeformation(field, 1);
	const std::shared_ptr<SharedImage> kept = images->getShared(1);
	const Eigen::Matrix4d before = kept->matrixToWorld();
	std::shared_ptr<SharedImage> taken;
	SignalReceiver receiver;
	images->signalTransformationChanged.connect(&receiver, [&](const Data*) {
		if (!taken)
			taken = images->remove(0);
	});

	ApplyASCDeformation warp;
	Log::ScopedCapture capture;
	EXPECT_EQ(warp.applyDeformation(*images, moving, deformation), 1);
	ASSERT_EQ(images->size(), 1);
	EXPECT_EQ(images->getShared(0), kept);
	EXPECT_EQ(kept->matrixToWorld(), before);
	EXPECT_EQ(images->deformation(0), field);
}

TEST_F(ApplyASCDeformationTest, AReceiverOfTheMoveTakingEveryFrameOutFailsTheWarp)
{
	// A receiver of the set's move takes its only frame out: there is no image left to fit the
	// field's grid to, nor one to carry the field.
	DisplacementField::setPreferredPath(DisplacementField::Path::Cpu);
	const auto spine = makeSpine();
	const ASCDeformation deformation = makeSpineDeformation(*spine);
	for (const bool domain : {false, true})
	{
		auto images = spineImage();
		std::shared_ptr<SharedImage> taken;
		SignalReceiver receiver;
		images->signalTransformationChanged.connect(&receiver, [&](const Data*) {
			if (!taken)
				taken = images->remove(0);
		});
		ApplyASCDeformation warp;
		if (domain)
			warp.setDeformationDomain(twoGridsOfOneSize().first);
		Log::ScopedCapture capture;
		EXPECT_EQ(warp.applyDeformation(*images, *spine, deformation), 1) << domain;
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"No image to warp"}) << domain;
		EXPECT_TRUE(images->empty());
		EXPECT_EQ(images->deformation(), nullptr);
	}
}

TEST_F(ApplyASCDeformationTest, ARefilledFieldReachesEveryFrame)
{
	// Every frame follows the global part, so every frame takes the field: a warp that refills
	// the field of the current frame must not leave another frame without it or with a stale one.
	DisplacementField::setPreferredPath(DisplacementField::Path::Cpu);
	const auto spine = makeSpine();
	const ASCDeformation deformation = makeSpineDeformation(*spine);
	auto images = spineImage();
	images->add(std::make_shared<SharedImage>(images->get(0)->descriptor()));
	ApplyASCDeformation warp;
	warp.setDeformationDomain(twoGridsOfOneSize().first);
	ASSERT_EQ(warp.applyDeformation(*images, *spine, deformation), 0);
	// Not held here: a field held elsewhere too would not be refilled.
	const Deformation* field = images->deformation(0).get();
	ASSERT_NE(field, nullptr);
	EXPECT_EQ(images->deformation(1).get(), field);

	const auto stale = std::make_shared<GlDenseDeformation>(ImageDescriptor(PixelType::Float, 2, 2, 2, 3));
	for (const std::shared_ptr<Deformation>& other : {std::shared_ptr<Deformation>(), std::shared_ptr<Deformation>(stale)})
	{
		images->setDeformation(other, 1);
		ASSERT_EQ(warp.applyDeformation(*images, *spine, deformation), 0);
		EXPECT_EQ(images->deformation(0).get(), field);
		EXPECT_EQ(images->deformation(1).get(), field) << (other ? "a stale field" : "no field");
	}
}

TEST_F(ApplyASCDeformationTest, AGivenDomainIsTheFieldsGrid)
{
	KESTRION_REQUIRE_GL();
	const auto spine = makeSpine();
	ImageDescriptorWorld domain(ImageDescriptor(PixelType::UnsignedByte, 8, 9, 10, 1));
	domain.setSpacing(Eigen::Vector3d(5, 6, 7), true);
	domain.setShiftScale(3.0, 2.0);
	domain.setMatrixToWorld(StructureFixtures::similarity(0.3, {0, 1, 0}, {1, 1, 1}));
	ApplyASCDeformation warp;
	warp.resolution = -1.0;
	warp.setDeformationDomain(domain);
	auto images = spineImage();
	ASSERT_EQ(warp.applyDeformation(*images, *spine, makeSpineDeformation(*spine)), 0);
	auto field = std::dynamic_pointer_cast<GlDenseDeformation>(images->deformation());
	ASSERT_NE(field, nullptr);
	const ImageDescriptorWorld& grid = field->displacementField().descriptorWorld();
	EXPECT_EQ(grid.pixelType(), PixelType::Float);
	EXPECT_EQ(grid.channels(), 3);
	EXPECT_EQ(grid.dimensions(), Eigen::Vector3i(8, 9, 10));
	EXPECT_EQ(grid.spacing(), Eigen::Vector3d(5, 6, 7));
	EXPECT_TRUE(grid.hasIdentityMapping());
	EXPECT_TRUE(grid.matrixToWorld().isApprox(domain.matrixToWorld()));
}

TEST_F(ApplyASCDeformationTest, RefusesWarpsItCannotDo)
{
	const auto spine = makeSpine();
	const ASCDeformation deformation = makeSpineDeformation(*spine);
	{
		SharedImageSet empty;
		Log::ScopedCapture capture;
		EXPECT_EQ(ApplyASCDeformation().applyDeformation(empty, *spine, deformation), 1);
		EXPECT_EQ(warnings(capture), (Messages{{Log::Error, own, "No image to warp"}}));
	}
	{
		auto images = spineImage();
		const Eigen::Matrix4d before = images->matrixToWorld();
		ApplyASCDeformation warp;
		warp.resolution = 0.0;
		Log::ScopedCapture capture;
		EXPECT_EQ(warp.applyDeformation(*images, *spine, deformation), 1);
		EXPECT_EQ(warnings(capture),
			(Messages{{Log::Error, own, "Invalid resolution 0: the displacement field needs a finite grid spacing above 0"},
				{Log::Error, own, "Failed to get/create suitable deformation"}}));
		// The global part had moved the image set before the grid was refused: it is put back.
		EXPECT_EQ(images->matrixToWorld(), before);
		EXPECT_EQ(images->deformation(), nullptr);
	}
	// Set by code, where nothing checks it: meshes would give no samples, their motion lost.
	for (const int verticesPerMesh : {0, -5})
	{
		SCOPED_TRACE(verticesPerMesh);
		auto images = spineImage();
		const Eigen::Matrix4d before = images->matrixToWorld();
		ApplyASCDeformation warp;
		warp.approximateVerticesPerMesh = verticesPerMesh;
		const AnatomicalStructure& l1 = *spine->anatomicalStructureByIdentifier("Kestrion.Spine.L1");
		Log::ScopedCapture capture;
		EXPECT_EQ(warp.applyDeformation(*images, *spine, deformation), 1);
		EXPECT_EQ(warp.applyDeformationSingleAS(*images, l1, deformation.linearPart(), deformation.deformations().at("Kestrion.Spine.L1")), 1);
		const ModuleLog::Logged refused{Log::Error, own,
			"Refusing a setting outside its range: approximateVerticesPerMesh = " + std::to_string(verticesPerMesh) + " (at least 1)"};
		EXPECT_EQ(warnings(capture), (Messages{refused, refused}));
		EXPECT_EQ(images->matrixToWorld(), before);
		EXPECT_EQ(images->deformation(), nullptr);
	}
}

TEST_F(ApplyASCDeformationTest, SingleStructureWarps)
{
	const auto spine = makeSpine();
	const ASCDeformation deformation = makeSpineDeformation(*spine);
	const AnatomicalStructure& l1 = *spine->anatomicalStructureByIdentifier("Kestrion.Spine.L1");
	const ScaledIso3 g = similarityAbout({0, 0, 0}, 0.1, {0, 0, 1}, {1, 2, 3}, 1.0);

	auto images = spineImage();
	const Eigen::Matrix4d before = images->matrixToWorld();
	ApplyASCDeformation warp;
	EXPECT_EQ(warp.applyDeformationSingleAS(*images, l1, g, AnatomicalStructureDeformation(), nullptr, true), 0);
	EXPECT_TRUE(images->matrixToWorld().isApprox(g.inverse().toMatrix() * before));
	EXPECT_EQ(images->deformation(), nullptr);

	// The mesh's own object is empty and no reference stands in for it.
	GenericAnatomicalStructure bare("Kestrion.Spine.L1");
	bare.meshes().set("body", std::make_unique<Mesh>("empty"));
	Log::ScopedCapture capture;
	EXPECT_EQ(warp.applyDeformationSingleAS(*images, bare, g, deformation.deformations().at("Kestrion.Spine.L1")), 1);
	EXPECT_EQ(warnings(capture),
		(Messages{{Log::Error, own, "Nonlinear deformation for non-present Mesh"}, {Log::Error, own, "Failed to build deformation data"}}));

	if (!GL::Context::makeCurrent())
		return;
	capture.clear();
	EXPECT_EQ(warp.applyDeformationSingleAS(*images, l1, g, deformation.deformations().at("Kestrion.Spine.L1")), 0);
	EXPECT_NE(std::dynamic_pointer_cast<GlDenseDeformation>(images->deformation()), nullptr);
	EXPECT_EQ(warnings(capture), Messages{});
}

// The host may delete any input while it keeps the algorithm, also while the registration runs;
// either may go first.
TEST_F(ApplyASCDeformationTest, FailsNamingTheInputDeletedBeforeOrDuringTheRun)
{
	enum Input { Images, Fixed, Moving };
	const std::vector<std::pair<Input, std::string>> inputs = {
		{Images, "the image set"}, {Fixed, "the first collection"}, {Moving, "the second collection"}};
	for (const bool duringRegistration : {false, true})
		for (const auto& [gone, named] : inputs)
		{
			SCOPED_TRACE(named + (duringRegistration ? " deleted by the registration" : " deleted before the run"));
			auto images = spineImage();
			auto fixed = std::make_unique<GenericASC>();
			auto moving = std::make_unique<GenericASC>();
			ApplyASCDeformation algorithm(*images, *fixed, *moving);
			const auto deleteInput = [&, gone = gone] {
				if (gone == Images)
					images.reset();
				else if (gone == Fixed)
					fixed.reset();
				else
					moving.reset();
			};
			bool registered = false;
			ApplyASCDeformation::setRegistration([&](AnatomicalStructureCollection&, AnatomicalStructureCollection&, Progress*, ASCDeformation& out) {
				registered = true;
				out = ASCDeformation(similarityAbout({0, 0, 0}, 0.2, {0, 0, 1}, {4, 0, 0}, 1.0));
				if (duringRegistration)
					deleteInput();
				return 0;
			});
			if (!duringRegistration)
				deleteInput();
			Log::ScopedCapture capture;
			algorithm.compute();
			EXPECT_EQ(algorithm.status(), Algorithm::Failed);
			EXPECT_EQ(registered, duringRegistration);
			EXPECT_EQ(warnings(capture), (Messages{{Log::Error, own, "Failed to warp the image set: " + named + " was deleted"}}));
			EXPECT_EQ(algorithm.changedInputs().size(), gone == Images ? 0u : 1u);
			EXPECT_EQ(algorithm.usedInputs().size(), 2u);
		}
	auto images = spineImage();
	GenericASC fixed, moving;
	auto early = std::make_unique<ApplyASCDeformation>(*images, fixed, moving);
	early.reset();
	images.reset();
}

/// Runs `onReport` on every report of a task of the fill.
class ReportingProgress : public TestProgress
{
public:
	std::function<void()> onReport;

protected:
	void taskChanged(const Task& task) override
	{
		TestProgress::taskChanged(task);
		if (onReport)
			onReport();
	}
};

TEST_F(ApplyASCDeformationTest, AnInputDeletedDuringTheWarpEndsIt)
{
	DisplacementField::setPreferredPath(DisplacementField::Path::Cpu);
	enum Gone { Images, Spine };
	enum When { OnThePlacement, WhileFilling };
	for (const bool single : {false, true})
		for (const When when : {OnThePlacement, WhileFilling})
			for (const Gone gone : {Images, Spine})
			{
				SCOPED_TRACE(std::string(single ? "one structure, " : "collection, ") + (when == OnThePlacement ? "placement, " : "fill, ") +
							 (gone == Images ? "image set" : "structures"));
				auto spine = makeSpine();
				const ASCDeformation deformation = makeSpineDeformation(*spine);
				auto images = spineImage();
				const Eigen::Matrix4d placement = images->matrixToWorld();
				ApplyASCDeformation warp;
				warp.resolution = 4.0;
				const auto remove = [&, gone = gone] {
					if (gone == Images)
						images.reset();
					else
						spine.reset();
				};
				ReportingProgress progress;
				if (when == OnThePlacement)
					images->signalTransformationChanged.connect([&, done = false](const Data*) mutable {
						if (!std::exchange(done, true))
							remove();
					});
				else
				{
					progress.onReport = [&] {
						if (images && spine)
							remove();
					};
					warp.setProgress(&progress);
				}
				Log::ScopedCapture capture;
				const AnatomicalStructure& l1 = *spine->anatomicalStructureByIdentifier("Kestrion.Spine.L1");
				const int status = single ? warp.applyDeformationSingleAS(*images, l1, deformation.linearPart(),
																		   deformation.deformations().at("Kestrion.Spine.L1"))
										  : warp.applyDeformation(*images, *spine, deformation);
				EXPECT_EQ(status, 1);
				const std::string named = gone == Images ? "the image set" : "the source structures";
				EXPECT_EQ(warnings(capture), (Messages{{Log::Error, own, "Failed to warp the image set: " + named + " was deleted during the warp"}}));
				if (images)
				{
					EXPECT_EQ(images->matrixToWorld(), placement);
					EXPECT_EQ(images->deformation(), nullptr);
				}
			}
}
// The fill hands its values to the field once it is complete; a receiver of its progress that
// deleted the structures fails the warp, and the field the image set held keeps its values too.
TEST_F(ApplyASCDeformationTest, AWarpFailedByADeletionDuringTheFillLeavesTheFieldItRefilled)
{
	KESTRION_REQUIRE_GL();
	for (const DisplacementField::Path path : {DisplacementField::Path::Cpu, DisplacementField::Path::Gpu})
	{
		SCOPED_TRACE(path == DisplacementField::Path::Cpu ? "cpu" : "gpu");
		DisplacementField::setPreferredPath(path);
		auto spine = makeSpine();
		const ASCDeformation deformation = makeSpineDeformation(*spine);
		const auto [first, second] = twoGridsOfOneSize();
		auto images = spineImage();
		ApplyASCDeformation warp;
		warp.setDeformationDomain(first);
		ASSERT_EQ(warp.applyDeformation(*images, *spine, deformation), 0);
		auto* field = dynamic_cast<GlDenseDeformation*>(images->deformation().get());
		ASSERT_NE(field, nullptr);
		const Eigen::Matrix4d placement = images->matrixToWorld();
		const Eigen::Vector3d probe = spine->anatomicalStructureByIdentifier("Kestrion.Spine.L2")->keypoints().at("a").value();
		const Eigen::Vector3d displacement = field->displacement(probe);

		warp.setDeformationDomain(second);
		ReportingProgress progress;
		progress.onReport = [&] { spine.reset(); };
		warp.setProgress(&progress);
		Log::ScopedCapture capture;
		EXPECT_EQ(warp.applyDeformation(*images, *spine, deformation), 1);
		EXPECT_FALSE(spine);
		EXPECT_EQ(images->matrixToWorld(), placement);
		EXPECT_EQ(images->deformation().get(), field);
		EXPECT_EQ(field->displacementField().descriptor().spacing(), Eigen::Vector3d(5, 5, 5));
		EXPECT_EQ(field->displacement(probe), displacement);
	}
}
// The host closes the algorithm when one of its inputs is deleted: a receiver of the registration's
// progress, of the image set's new placement or of the fill's progress may delete the first
// collection, which the warp itself does not read.
TEST_F(ApplyASCDeformationTest, TheHostClosingTheAlgorithmDuringTheRunEndsItThere)
{
	DisplacementField::setPreferredPath(DisplacementField::Path::Cpu);
	enum When { InTheRegistration, OnThePlacement, WhileFilling };
	for (const When when : {InTheRegistration, OnThePlacement, WhileFilling})
	{
		SCOPED_TRACE(when);
		auto images = spineImage();
		const Eigen::Matrix4d placement = images->matrixToWorld();
		std::unique_ptr<GenericASC> fixed = makeSpine();
		std::unique_ptr<GenericASC> moving = makeSpine();
		auto algorithm = std::make_unique<ApplyASCDeformation>(*images, *fixed, *moving);
		algorithm->resolution = 4.0;
		SignalReceiver host;
		for (Data* input : std::initializer_list<Data*>{images.get(), fixed.get(), moving.get()})
			input->signalDeleted.connect(&host, [&](const Data*) { algorithm.reset(); });
		FakeRegistration registration{makeSpineDeformation(*moving)};
		ApplyASCDeformation::setRegistration([&](AnatomicalStructureCollection& f, AnatomicalStructureCollection& m, Progress* p, ASCDeformation& out) {
			const int status = registration.function()(f, m, p, out);
			if (when == InTheRegistration)
				fixed.reset();
			return status;
		});
		if (when == OnThePlacement)
			images->signalTransformationChanged.connect(&host, [&](const Data*) {
				if (fixed && !images->matrixToWorld().isApprox(placement))
					fixed.reset();
			});
		ReportingProgress progress;
		progress.onReport = [&] {
			if (when == WhileFilling)
				fixed.reset();
		};
		algorithm->setProgress(&progress);
		ApplyASCDeformation* closing = algorithm.get();
		Log::ScopedCapture capture;
		closing->compute();
		EXPECT_FALSE(algorithm);
		const Messages logged = warnings(capture);
		ASSERT_FALSE(logged.empty());
		EXPECT_EQ(logged.back().text, "Failed to warp the image set: the algorithm was closed meanwhile");
		EXPECT_EQ(images->matrixToWorld(), placement);
		EXPECT_EQ(images->deformation(), nullptr);
	}
}
}
}
