#include "anatomy/shapemodels/ASC2D3DRegistration.h"
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "host/ct/Mesh2D3DRegistrationAlgorithm.h"
#include "host/lib/data/DataList.h"
#include "host/lib/optimization/Optimizer.h"
#include "tests/anatomy/shapemodels/ShapeModelFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SolidShapes.h"
#include "tests/support/TestProgress.h"
#include "tests/support/XRayViews.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <fmt/format.h>

#include <stdexcept>

using namespace Kestrion;
using namespace Kestrion::ShapeModelFixtures;

namespace
{
// An L of two boxes, so that no rotation maps it onto itself, with one mode that lengthens its
// long arm by up to 10 mm.
std::unique_ptr<Mesh> lShape()
{
	auto a = SolidShapes::box({-20, -10, -8}, {20, 0, 8});
	auto b = SolidShapes::box({-20, 0, -8}, {-6, 18, 8});
	return SolidShapes::joined(*a, *b);
}

std::vector<Eigen::Vector3d> stretch(const Mesh& mesh)
{
	std::vector<Eigen::Vector3d> d;
	for (const auto& v : mesh.vertices())
		d.emplace_back(v.x() > 10 ? 10.0 : 0.0, 0.0, 0.0);
	return d;
}

std::unique_ptr<GenericAnatomicalStructure> lStructure(const std::string& identifier, bool withMode)
{
	auto s = std::make_unique<GenericAnatomicalStructure>(identifier);
	auto mesh = lShape();
	if (withMode)
		setMode(*s, 0, "surface", stretch(*mesh));
	s->meshes().set("surface", std::move(mesh));
	return s;
}

std::unique_ptr<GenericASC> collectionOf(std::unique_ptr<GenericAnatomicalStructure> s)
{
	auto c = std::make_unique<GenericASC>();
	c->addAnatomicalStructure(std::move(s));
	c->setFocus(0);
	return c;
}

double meanDistance(const std::vector<Eigen::Vector3d>& a, const std::vector<Eigen::Vector3d>& b)
{
	double sum = 0;
	for (size_t i = 0; i < a.size(); ++i)
		sum += (a[i] - b[i]).norm();
	return sum / static_cast<double>(a.size());
}

struct Scene
{
	std::unique_ptr<GenericASC> input = collectionOf(lStructure("L", false));
	std::unique_ptr<GenericASC> model = collectionOf(lStructure("L", true));
	std::vector<Eigen::Vector3d> truth;
	std::unique_ptr<SharedImageSet> xray;

	// The X-rays show the model lengthened by 6 mm, turned by 6° about z and shifted by a few mm;
	// the input lies where the mean model lies.
	Scene()
	{
		registerFileBlocks();
		auto mesh = lShape();
		const auto d = stretch(*mesh);
		const Eigen::Affine3d pose = Eigen::Translation3d(3, -2, 2) * Eigen::AngleAxisd(6.0 * M_PI / 180.0, Eigen::Vector3d::UnitZ());
		std::vector<Eigen::Vector3d> v = mesh->vertices();
		for (size_t i = 0; i < v.size(); ++i)
			v[i] = pose * (v[i] + 0.6 * d[i]);
		truth = v;
		auto faces = mesh->faces();
		mesh->setGeometry(v, faces);
		xray = XRayViews::radiographs(*mesh);
		xray->setModality(Data::XRayModality);
	}
};
}

TEST(ASC2D3DRegistration, PullsPoseAndShapeBackTowardsTheTruth)
{
	Scene scene;
	ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
	ASSERT_NE(reg.mesh2d3dRegistrationAlgorithm(), nullptr);
	ASSERT_EQ(reg.shapeModelCoefficients().size(), 1u);
	AnatomicalStructureCollection* output = reg.outputCollection();
	const double before = meanDistance(surface(*output->anatomicalStructureByIdentifier("L")), scene.truth);
	const double costBefore = *reg.costFunctionValue();
	EXPECT_GT(before, 3.0);

	auto optimizer = std::make_shared<Optimizer>(Optimizer::Bobyqa);
	optimizer->setMaxEvaluations(400);
	reg.setOptimizer(optimizer);
	TestProgress progress;
	reg.setProgress(&progress);
	EXPECT_EQ(reg.status(), Algorithm::NotComputed);
	reg.compute();
	EXPECT_EQ(reg.status(), Algorithm::Success);

	const double after = meanDistance(surface(*output->anatomicalStructureByIdentifier("L")), scene.truth);
	EXPECT_LT(after, 0.4 * before);
	// The coefficient moves from 0 towards the true 6 (a longer arm also trades against the shift).
	EXPECT_GT(reg.shapeModelCoefficients()[0], 1.0);
	EXPECT_LT(*reg.costFunctionValue(), costBefore);
	ASSERT_EQ(reg.results().size(), 1u);
	EXPECT_EQ(reg.results()[0].identifier, "L");
	ASSERT_EQ(reg.summary().size(), 1u);
	EXPECT_EQ(reg.summary()[0].rfind("L: cost ", 0), 0u);
	// The optimiser reported its evaluations; nothing was left open.
	EXPECT_EQ(progress.openTasks(), 0);
	EXPECT_GT(progress.startedTasks().size(), 2u);

	// Reset puts back the initial pose with zero coefficients.
	EXPECT_EQ(reg.action("resetCurrent")->run(), Algorithm::Success);
	EXPECT_EQ(reg.shapeModelCoefficients(), std::vector<double>{0.0});
	EXPECT_NEAR(meanDistance(surface(*output->anatomicalStructureByIdentifier("L")), scene.truth), before, 1e-6);
}

TEST(ASC2D3DRegistration, CancelLeavesTheStructureWhereItStarted)
{
	Scene scene;
	ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
	AnatomicalStructureCollection* output = reg.outputCollection();
	const auto start = surface(*output->anatomicalStructureByIdentifier("L"));
	TestProgress progress(5, "Optimizing");
	reg.setProgress(&progress);
	reg.compute();
	EXPECT_EQ(reg.status(), Algorithm::Success);
	EXPECT_TRUE(reg.results().empty());
	EXPECT_EQ(reg.shapeModelCoefficients(), std::vector<double>{0.0});
	EXPECT_NEAR(meanDistance(surface(*output->anatomicalStructureByIdentifier("L")), start), 0.0, 1e-9);
	// The levels are out of their optimisation state again.
	EXPECT_EQ(reg.mesh2d3dRegistrationAlgorithm()->xray2D3D().nestedRegAlg(0).p_optimizing.value(), 0);
}

TEST(ASC2D3DRegistration, CreateCompatibleTakesAShapeModelOnlyWhenItHasModes)
{
	Scene scene;
	auto notModel = collectionOf(lStructure("L", false));
	notModel->anatomicalStructure(0).deformations()["pca"].set(AnatomicalStructureDeformation(ScaledIso3::identity()));

	EXPECT_FALSE(ASC2D3DRegistration::createCompatible(DataList{scene.input.get()}, nullptr));
	EXPECT_FALSE(ASC2D3DRegistration::createCompatible(DataList{scene.xray.get()}, nullptr));
	EXPECT_TRUE(ASC2D3DRegistration::createCompatible(DataList{scene.xray.get(), scene.input.get()}, nullptr));

	const std::vector<std::pair<AnatomicalStructureCollection*, size_t>> cases{{scene.model.get(), 1}, {notModel.get(), 0}};
	for (const auto& [second, modes] : cases)
	{
		Algorithm* made = nullptr;
		ASSERT_TRUE(ASC2D3DRegistration::createCompatible(DataList{scene.xray.get(), scene.input.get(), second}, &made));
		std::unique_ptr<Algorithm> owned(made);
		auto* reg = dynamic_cast<ASC2D3DRegistration*>(made);
		ASSERT_NE(reg, nullptr);
		EXPECT_EQ(reg->shapeModelCoefficients().size(), modes);
		EXPECT_EQ(&reg->evaluateShapeModelAlgorithm()->shapeModel() == second, modes == 1);
		EXPECT_TRUE(reg->costFunctionValue().has_value());
		// The output goes once; the algorithm keeps writing into it.
		OwningDataList first = reg->takeOutput();
		EXPECT_EQ(first.size(), 1u);
		EXPECT_TRUE(reg->takeOutput().empty());
		EXPECT_EQ(reg->outputCollection(), first.get(0));
	}
}

TEST(ASC2D3DRegistration, AnInputWithoutFocusIsRefusedNamingTheMissingFocus)
{
	Scene scene;
	scene.input->addAnatomicalStructure(lStructure("K", false));
	scene.input->setName("spine");
	for (int focus : {-1, 2})
	{
		scene.input->setFocus(focus);
		try
		{
			ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
			ADD_FAILURE() << "focus " << focus << " was accepted";
		}
		catch (const std::out_of_range& e)
		{
			EXPECT_EQ(std::string(e.what()), fmt::format("No focused structure in the input collection 'spine': index {} is out of range (2 "
														 "structures)",
												  focus));
		}
	}
}

TEST(ASC2D3DRegistration, ModesAreCountedWithGapsBelowAHundred)
{
	GenericAnatomicalStructure s("S");
	for (int j : {0, 1, 5, 100})
		s.deformations()["pca_" + std::to_string(j)].set(AnatomicalStructureDeformation(ScaledIso3::identity()));
	EXPECT_EQ(ASC2D3DRegistration::countModes(s), 3);
}

TEST(ASC2D3DRegistration, StructuresWithoutInitialPoseOrMeshAreRefusedOrSkipped)
{
	Scene scene;
	// The input has a second structure "M" without mesh that the model lacks.
	scene.input->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("M"));
	ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
	Log::ScopedCapture log;
	scene.input->setFocus(1);
	EXPECT_EQ(log.texts(4), std::vector<std::string>{"No initialization for structure M"});
	log.clear();
	EXPECT_EQ(reg.resetCurrent(), Algorithm::Failed);
	EXPECT_EQ(log.texts(4), std::vector<std::string>{"No initialization for structure M"});

	// compute fits "L" (the output has only what the model has) and ends focused on it.
	auto optimizer = std::make_shared<Optimizer>();
	optimizer->setMaxEvaluations(20);
	reg.setOptimizer(optimizer);
	reg.compute();
	EXPECT_EQ(scene.input->focus(), 0);
	EXPECT_EQ(reg.results().size(), 1u);
}
