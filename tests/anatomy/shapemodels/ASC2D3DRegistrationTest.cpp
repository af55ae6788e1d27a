#include "anatomy/shapemodels/ASC2D3DRegistration.h"
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "host/ct/Mesh2D3DRegistrationAlgorithm.h"
#include "host/lib/data/DataList.h"
#include "host/lib/optimization/Optimizer.h"
#include "host/lib/optimization/ParameterOptimization.h"
#include "tests/anatomy/shapemodels/ShapeModelFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SolidShapes.h"
#include "tests/support/HostAtStep.h"
#include "tests/support/TestProgress.h"
#include "tests/support/XRayViews.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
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

	// The inputs the host may delete while it keeps the registration, with the name a failure gives.
	enum Input { XRay, In, Model };
	static const std::vector<std::pair<Input, std::string>>& inputs()
	{
		static const std::vector<std::pair<Input, std::string>> named = {
			{XRay, "the X-ray image set"}, {In, "the input collection"}, {Model, "the shape model"}};
		return named;
	}
	void drop(Input gone)
	{
		if (gone == XRay)
			xray.reset();
		else if (gone == In)
			input.reset();
		else
			model.reset();
	}
};
}

TEST(ASC2D3DRegistration, PullsPoseAndShapeBackTowardsTheTruth)
{
	Scene scene;
	ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
	// Construction registers nothing; the preparation (also run by compute) does.
	EXPECT_EQ(reg.outputCollection(), nullptr);
	EXPECT_FALSE(reg.costFunctionValue());
	ASSERT_TRUE(reg.prepare());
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

/// The scene with a second structure "K", and a fit of few evaluations over both.
struct TwoStructureFit
{
	Scene scene;
	std::unique_ptr<ASC2D3DRegistration> reg;
	TwoStructureFit()
	{
		scene.input->addAnatomicalStructure(lStructure("K", false));
		scene.model->addAnatomicalStructure(lStructure("K", true));
		reg = std::make_unique<ASC2D3DRegistration>(*scene.xray, *scene.input, scene.model.get());
		auto optimizer = std::make_shared<Optimizer>();
		optimizer->setMaxEvaluations(30);
		reg->setOptimizer(optimizer);
	}
};

TEST(ASC2D3DRegistration, ACancelFailsTheRunAndLeavesTheOutputAsItWas)
{
	struct Case
	{
		const char* name;
		int cancelAtFocus;  // the input focus at which the user cancels; -1: within the first fit
	};
	for (const Case c : {Case{"within the first structure", -1}, Case{"after the first structure was fitted", 1}})
	{
		SCOPED_TRACE(c.name);
		TwoStructureFit fit;
		Scene& scene = fit.scene;
		ASC2D3DRegistration& reg = *fit.reg;
		ASSERT_TRUE(reg.prepare());
		AnatomicalStructureCollection* output = reg.outputCollection();
		const auto startL = surface(*output->anatomicalStructureByIdentifier("L"));
		const auto startK = surface(*output->anatomicalStructureByIdentifier("K"));
		TestProgress progress(c.cancelAtFocus < 0 ? 5 : -1, "Optimizing");
		scene.input->signalSelectionChanged.connect([&] {
			if (scene.input->focus() == c.cancelAtFocus)
				progress.cancel();
		});
		reg.setProgress(&progress);
		Log::ScopedCapture log;
		reg.compute();
		EXPECT_TRUE(progress.canceled());
		EXPECT_EQ(reg.status(), Algorithm::Failed);
		EXPECT_EQ(log.texts(Log::Info), std::vector<std::string>{"2D-3D registration cancelled: the output is as it was before the run"});
		EXPECT_TRUE(reg.results().empty());
		EXPECT_EQ(reg.shapeModelCoefficients(), std::vector<double>{0.0});
		EXPECT_NEAR(meanDistance(surface(*output->anatomicalStructureByIdentifier("L")), startL), 0.0, 1e-9);
		EXPECT_NEAR(meanDistance(surface(*output->anatomicalStructureByIdentifier("K")), startK), 0.0, 1e-9);
		// The levels are out of their optimisation state again.
		EXPECT_EQ(reg.mesh2d3dRegistrationAlgorithm()->xray2D3D().nestedRegAlg(0).p_optimizing.value(), 0);
		EXPECT_EQ(progress.openTasks(), 0);
	}
}

/// Cancels at the n-th report (a task started or a step reached), as a user at that moment would.
class CancelAtReport : public Progress
{
public:
	explicit CancelAtReport(int n)
		: m_cancelAt(n)
	{
	}
	int reports() const { return m_reports; }
	bool canceled() const { return m_canceled; }

protected:
	void taskStarted(const Task&) override { report(); }
	void taskChanged(const Task&) override { report(); }
	void taskEnded(const Task&) override {}
	bool isCanceled(const Task&) const override { return m_canceled; }

private:
	void report()
	{
		if (++m_reports == m_cancelAt)
			m_canceled = true;
	}
	const int m_cancelAt;
	int m_reports = 0;
	bool m_canceled = false;
};

TEST(ASC2D3DRegistration, ACancelAtAnyReportLeavesTheInputFocusAndTheModelsModesAsTheyWere)
{
	// The names of the attributes on each structure's mode: a scale cached by the run adds one.
	const auto modeAttributes = [](const AnatomicalStructureCollection& model) {
		std::vector<std::vector<std::string>> names;
		for (const char* identifier : {"L", "K"})
			names.push_back(model.anatomicalStructureByIdentifier(identifier)->deformations().at(LinearShapeModel::modeKey(0)).attributes().paramNames());
		return names;
	};
	// Focused on the second structure, so that the fit of the first moves the focus at once.
	for (int n : {1, 3, 10, 20, 40, 80, 160})
	{
		SCOPED_TRACE(fmt::format("cancel at report {}", n));
		TwoStructureFit fit;
		Scene& scene = fit.scene;
		scene.input->setFocus(1);
		const auto modesBefore = modeAttributes(*scene.model);
		CancelAtReport progress(n);
		fit.reg->setProgress(&progress);
		Log::ScopedCapture log;
		fit.reg->compute();
		if (!progress.canceled())
			break;  // the run ended before this report
		EXPECT_EQ(fit.reg->status(), Algorithm::Failed);
		EXPECT_EQ(scene.input->focus(), 1);
		EXPECT_EQ(modeAttributes(*scene.model), modesBefore);
	}
}

TEST(ASC2D3DRegistration, AnOutputDeletedDuringTheRunFailsIt)
{
	TwoStructureFit fit;
	Scene& scene = fit.scene;
	ASC2D3DRegistration& reg = *fit.reg;
	ASSERT_TRUE(reg.prepare());
	// The host holds the output and deletes it once the first structure is fitted.
	OwningDataList output = reg.takeOutput();
	ASSERT_EQ(output.size(), 1u);
	scene.input->signalSelectionChanged.connect([&] {
		if (scene.input->focus() == 1)
			output = OwningDataList();
	});
	Log::ScopedCapture log;
	reg.compute();
	EXPECT_EQ(reg.outputCollection(), nullptr);
	EXPECT_EQ(reg.status(), Algorithm::Failed);
	EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"2D-3D registration failed: the output collection was deleted during the run"});
	EXPECT_TRUE(reg.results().empty());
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
		EXPECT_TRUE(reg->takeOutput().empty());  // nothing made before the preparation
		ASSERT_TRUE(reg->prepare());
		EXPECT_EQ(reg->shapeModelCoefficients().size(), modes);
		EXPECT_EQ(reg->evaluateShapeModelAlgorithm()->shapeModel() == second, modes == 1);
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

TEST(ASC2D3DRegistration, OptimisedModesAreThoseTheEvaluationApplies)
{
	struct Case
	{
		const char* name;
		std::vector<int> keys;
		int shortMode;  // a mode whose displacement list is one element short; -1 for none
		std::vector<int> expected;
	};
	const Case cases[] = {
		{"consecutive", {0, 1, 2}, -1, {0, 1, 2}},
		// The evaluation stops at the first missing key; keys of 100 and above are never read.
		{"gap", {0, 1, 5, 100}, -1, {0, 1}},
		{"one mode of another length", {0, 1, 2}, 1, {0, 2}},
		{"none usable", {0}, 0, {}},
		{"none", {}, -1, {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto s = lStructure("S", false);
		const std::size_t vertices = s->meshes().at("surface").value()->vertices().size();
		for (int j : c.keys)
			setMode(*s, j, "surface", std::vector<Eigen::Vector3d>(j == c.shortMode ? vertices - 1 : vertices, Eigen::Vector3d::UnitX()));
		EXPECT_EQ(ASC2D3DRegistration::optimisedModes(*s), c.expected);
	}
}

TEST(ASC2D3DRegistration, StructuresWithoutInitialPoseOrMeshAreRefusedOrSkipped)
{
	Scene scene;
	// The input has a second structure "M" without mesh that the model lacks.
	scene.input->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("M"));
	ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
	ASSERT_TRUE(reg.prepare());
	Log::ScopedCapture log;
	scene.input->setFocus(1);
	EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"No initialization for structure M"});
	log.clear();
	EXPECT_EQ(reg.resetCurrent(), Algorithm::Failed);
	EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"No initialization for structure M"});

	// compute fits "L" (the output has only what the model has) and ends focused on it.
	auto optimizer = std::make_shared<Optimizer>();
	optimizer->setMaxEvaluations(20);
	reg.setOptimizer(optimizer);
	reg.compute();
	EXPECT_EQ(scene.input->focus(), 0);
	EXPECT_EQ(reg.results().size(), 1u);
}

TEST(ASC2D3DRegistration, StructuresItWasAskedToFitAndDidNotFailTheRunByName)
{
	struct Case
	{
		const char* name;
		std::function<void(Scene&)> arrange;
		std::vector<std::string> errors;
		std::size_t fitted;
		/// What the failed run says it left, where it moved the input's focus.
		std::vector<std::string> left;
	};
	const Case cases[] = {
		// Refused before the preliminary registration, whose own errors would not say why.
		{"no structure shared", [](Scene& scene) { scene.model = collectionOf(lStructure("K", true)); },
			{"Failed to prepare the 2D-3D registration: the shape model shares no structure with the input collection (the model has K; "
			 "the input has L)"},
			0, {}},
		// An empty model made an empty output, and the run fitted nothing and succeeded.
		{"empty model", [](Scene& scene) { scene.model = std::make_unique<GenericASC>(); },
			{"Failed to prepare the 2D-3D registration: the shape model shares no structure with the input collection (the model has "
			 "none; the input has L)"},
			0, {}},
		// The output holds what the preliminary registration brought over; when it fails (an input
		// without content), every model structure.
		{"model structures the input lacks or without a mesh",
			[](Scene& scene) {
				scene.input = collectionOf(std::make_unique<GenericAnatomicalStructure>("L"));
				scene.model->addAnatomicalStructure(lStructure("N", true));
				for (const char* identifier : {"M", "P"})
				{
					scene.model->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>(identifier));
					scene.input->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>(identifier));
				}
			},
			{"Failed to fit structure N: the input collection has no structure of that identifier",
				"Failed to fit structures M, P: no mesh to compare with the X-ray images"},
			1,
			// Focusing L again would reset its fitted output: the focus stays, and the run says so.
			{"The failed 2D-3D registration keeps structure L fitted in the output and leaves the input collection's focus on P: "
			 "focusing L again resets its output"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Scene scene;
		c.arrange(scene);
		ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
		auto optimizer = std::make_shared<Optimizer>();
		optimizer->setMaxEvaluations(10);
		reg.setOptimizer(optimizer);
		Log::ScopedCapture log;
		reg.compute();
		EXPECT_EQ(reg.status(), Algorithm::Failed);
		EXPECT_EQ(reg.results().size(), c.fitted);
		const std::vector<std::string> errors = log.texts(Log::Error);
		ASSERT_GE(errors.size(), c.errors.size());
		EXPECT_EQ(std::vector<std::string>(errors.end() - static_cast<std::ptrdiff_t>(c.errors.size()), errors.end()), c.errors);
		std::vector<std::string> left;
		for (const Log::Record& r : log.records())
			if (r.level == Log::Warning && r.category.empty() && r.text.rfind("The failed 2D-3D registration", 0) == 0)
				left.push_back(r.text);
		EXPECT_EQ(left, c.left);
		if (c.fitted == 0)
		{
			EXPECT_EQ(errors.size(), 1u);
		}
	}
}

namespace
{
/// The cost after writing `x` into the pose and coefficients.
double costAt(ASC2D3DRegistration& reg, std::vector<double> x)
{
	return reg.optimizationParameters()->evaluate(static_cast<int>(x.size()), x.data(), nullptr);
}

std::vector<double> parameters(ASC2D3DRegistration& reg)
{
	ParameterOptimization& optimization = *reg.optimizationParameters();
	const double* buffer = optimization.paramBuffer();
	return std::vector<double>(buffer, buffer + optimization.dim());
}
}

TEST(ASC2D3DRegistration, WhenThePreliminaryRegistrationFailsStartPosesStillRotateAndScale)
{
	// An input structure without content gives the translation alignment nothing to align.
	Scene scene;
	scene.input = collectionOf(std::make_unique<GenericAnatomicalStructure>("L"));
	ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
	Log::ScopedCapture log;
	ASSERT_TRUE(reg.prepare());
	const std::vector<std::string> warnings = log.texts(Log::Warning);
	EXPECT_NE(std::find(warnings.begin(), warnings.end(),
				  "Skipping the preliminary registration of the shape model onto the input: it failed, so every structure starts "
				  "where the model has it"),
		warnings.end());

	// The start pose turns and scales about the structure, so both change what the X-rays see.
	const std::vector<double> start = parameters(reg);
	ASSERT_EQ(start.size(), 8u);
	const double atStart = costAt(reg, start);
	for (const auto& [index, step] : std::vector<std::pair<int, double>>{{6, 0.6}, {6, -0.6}, {4, 0.6}, {0, 0.5}, {0, -0.5}})
	{
		std::vector<double> x = start;
		x[static_cast<std::size_t>(index)] += step;
		EXPECT_GT(std::abs(costAt(reg, x) - atStart), 1e-4 * std::abs(atStart)) << "parameter " << index << " by " << step;
	}
}

TEST(ASC2D3DRegistration, ModesTheEvaluationSkipsAreNeitherOptimisedNorReported)
{
	Scene scene;
	// Mode 0 of the model is one displacement short; mode 1 lengthens the arm.
	AnatomicalStructure& model = scene.model->anatomicalStructure(0);
	const std::vector<Eigen::Vector3d> good = *model.deformations().at("pca_0").value().meshDeformations().at("surface").nonlinearPart();
	setMode(model, 1, "surface", good);
	setMode(model, 0, "surface", std::vector<Eigen::Vector3d>(good.size() - 1, Eigen::Vector3d::UnitY()));
	ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
	auto optimizer = std::make_shared<Optimizer>(Optimizer::Bobyqa);
	optimizer->setMaxEvaluations(60);
	reg.setOptimizer(optimizer);
	Log::ScopedCapture log(Log::Info);
	reg.compute();
	EXPECT_EQ(reg.status(), Algorithm::Success);
	EXPECT_EQ(reg.shapeModelCoefficients().size(), 1u);
	ASSERT_EQ(reg.results().size(), 1u);
	EXPECT_EQ(reg.results()[0].modes, std::vector<std::string>{"pca_1"});
	EXPECT_EQ(reg.summary()[0].find("coefficients [pca_1 "), reg.summary()[0].find("coefficients ["));
	// Reported once for the structure, however often it is set up; the evaluation never meets mode 0.
	expectMessages(log, Log::Info, "AnatomyPlugin.ASC2D3DRegistration",
		{{Log::Warning, "", "Skipping shape mode pca_0 of L: none of its meshes fits the structure's"},
			{Log::Info, "", "Number of shape models: 1"}});
}

TEST(ASC2D3DRegistration, EveryModeLeftOutIsReportedHoweverManyAreUsable)
{
	// Which of four modes fit the structure: the warnings once named only as many modes as were
	// usable, plus one.
	const std::vector<std::vector<bool>> cases = {{false, false, false, false}, {true, false, false, true}, {false, true, false, false}};
	for (const std::vector<bool>& fits : cases)
	{
		SCOPED_TRACE(::testing::PrintToString(fits));
		Scene scene;
		AnatomicalStructure& model = scene.model->anatomicalStructure(0);
		const std::vector<Eigen::Vector3d> good = *model.deformations().at("pca_0").value().meshDeformations().at("surface").nonlinearPart();
		std::vector<std::string> expected;
		for (int j = 0; j < static_cast<int>(fits.size()); ++j)
		{
			setMode(model, j, "surface", fits[j] ? good : std::vector<Eigen::Vector3d>(good.size() - 1, Eigen::Vector3d::UnitY()));
			if (!fits[j])
				expected.push_back("Skipping shape mode pca_" + std::to_string(j) + " of L: none of its meshes fits the structure's");
		}
		ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
		Log::ScopedCapture log;
		ASSERT_TRUE(reg.prepare());
		EXPECT_EQ(log.texts(Log::Warning), expected);
	}
}

TEST(ASC2D3DRegistration, AFailedOptimisationFailsTheRun)
{
	// A mode with a NaN displacement: every step away from zero has no cost.
	Scene scene;
	AnatomicalStructure& model = scene.model->anatomicalStructure(0);
	std::vector<Eigen::Vector3d> broken = *model.deformations().at("pca_0").value().meshDeformations().at("surface").nonlinearPart();
	broken[0].x() = std::numeric_limits<double>::quiet_NaN();
	setMode(model, 0, "surface", broken);
	ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
	Log::ScopedCapture log;
	reg.compute();
	EXPECT_EQ(reg.status(), Algorithm::Failed);
	EXPECT_TRUE(reg.results().empty());
	expectMessages(log, Log::Error, "AnatomyPlugin.ASC2D3DRegistration", {{Log::Error, "", "Failed to fit structure L: the optimization failed"}});
}

TEST(ASC2D3DRegistration, AFitOnAnXRayOfOneValueFailsWithTheReason)
{
	// Every pose scored alike on it, so the search met its tolerance at the start and the fit
	// reported success.
	Scene scene;
	auto* pixels = dynamic_cast<TypedImage<float>*>(scene.xray->get(0)->mem());
	ASSERT_NE(pixels, nullptr);
	std::fill_n(pixels->pointer(), XRayViews::size * XRayViews::size, 3.0f);
	scene.xray->get(0)->setDirtyMem();
	ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
	Log::ScopedCapture log;
	reg.compute();
	EXPECT_EQ(reg.status(), Algorithm::Failed);
	EXPECT_TRUE(reg.results().empty());
	const std::vector<std::string> errors = log.texts(Log::Error);
	ASSERT_FALSE(errors.empty());
	EXPECT_EQ(errors.front(), "The 2D/3D similarity is undefined: X-ray image 0 has one value at every pixel compared");
	EXPECT_EQ(errors.back(), "Failed to fit structure L: the optimization failed");
}

TEST(ASC2D3DRegistration, MessagesCarryTheirCategoriesAndLevels)
{
	struct Case
	{
		const char* name;
		std::function<void(Scene&, ASC2D3DRegistration&)> provoke;
		std::vector<Message> expected;
	};
	const Case cases[] = {
		{"preparation", [](Scene&, ASC2D3DRegistration& reg) { reg.prepare(); }, {{Log::Info, "", "Number of shape models: 1"}}},
		{"structure without initial pose",
			[](Scene& scene, ASC2D3DRegistration& reg) {
				reg.prepare();
				scene.input->setFocus(1);
			},
			{{Log::Info, "", "Number of shape models: 1"}, {Log::Error, "", "No initialization for structure K"}}},
		{"output gone",
			[](Scene&, ASC2D3DRegistration& reg) {
				reg.prepare();
				reg.takeOutput();
				reg.compute();
			},
			{{Log::Info, "", "Number of shape models: 1"},
				{Log::Error, "", "Missing output anatomical structure, should have been generated in constructor"}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Scene scene;
		scene.input->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("K"));
		ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
		Log::ScopedCapture log(Log::Info);
		c.provoke(scene, reg);
		expectMessages(log, Log::Info, "AnatomyPlugin.ASC2D3DRegistration", c.expected);
	}
}

TEST(ASC2D3DRegistration, ATakenOutputIsLetGoWhenItsTakerDeletesIt)
{
	enum Order
	{
		OutputFirst,
		RegistrationFirst,
		MeshReplaced
	};
	for (const Order order : {OutputFirst, RegistrationFirst, MeshReplaced})
	{
		SCOPED_TRACE(order);
		Scene scene;
		scene.input->addAnatomicalStructure(lStructure("K", false));
		auto reg = std::make_unique<ASC2D3DRegistration>(*scene.xray, *scene.input, scene.model.get());
		auto optimizer = std::make_shared<Optimizer>();
		optimizer->setMaxEvaluations(10);
		reg->setOptimizer(optimizer);
		ASSERT_TRUE(reg->prepare());
		std::unique_ptr<AnatomicalStructureCollection> output = reg->takeOutput().extractFirst<AnatomicalStructureCollection>();
		Log::ScopedCapture log;
		switch (order)
		{
		case OutputFirst:
			output.reset();
			EXPECT_EQ(reg->outputCollection(), nullptr);
			// Focus changes, the comparison, the cost and a run reach nothing of it.
			scene.input->setFocus(1);
			scene.input->setFocus(0);
			reg->mesh2d3dRegistrationAlgorithm()->action("compute")->run();
			EXPECT_TRUE(std::isnan(*reg->costFunctionValue()));
			reg->compute();
			EXPECT_EQ(reg->status(), Algorithm::Failed);
			reg.reset();
			break;
		case RegistrationFirst:
			reg.reset();
			output->setFocus(0);
			output.reset();
			break;
		case MeshReplaced:
		{
			// The compared mesh goes with its entry; the next evaluation takes the new one.
			AnatomicalStructureCollection& collection = *output;
			collection.anatomicalStructureByIdentifier("L")->meshes().set("surface", lShape());
			EXPECT_EQ(reg->mesh2d3dRegistrationAlgorithm()->syntheticCT().mesh(), nullptr);
			EXPECT_TRUE(std::isfinite(*reg->costFunctionValue()));
			EXPECT_EQ(reg->mesh2d3dRegistrationAlgorithm()->syntheticCT().mesh(),
				collection.anatomicalStructureByIdentifier("L")->meshes().at("surface").value().get());
			output.reset();
			reg.reset();
			break;
		}
		}
	}
}

// The host may delete the X-ray images, the input or the shape model while it keeps the
// registration, before or after its preparation; either may go first.
TEST(ASC2D3DRegistration, FailsNamingTheInputDeletedBeforeTheRun)
{
	for (const bool prepared : {false, true})
		for (const auto& [gone, named] : Scene::inputs())
		{
			SCOPED_TRACE(named + (prepared ? " deleted after the preparation" : " deleted before it"));
			Scene scene;
			ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
			if (prepared)
			{
				ASSERT_TRUE(reg.prepare());
			}
			scene.drop(gone);
			Log::ScopedCapture log;
			reg.compute();
			EXPECT_EQ(reg.status(), Algorithm::Failed);
			EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"2D-3D registration failed: " + named + " was deleted"});
			EXPECT_FALSE(reg.costFunctionValue().has_value());
			EXPECT_EQ(reg.resetCurrent(), Algorithm::Failed);
			EXPECT_EQ(reg.outputPrototypes().size(), 1u);
		}
	Scene scene;
	auto early = std::make_unique<ASC2D3DRegistration>(*scene.xray, *scene.input, scene.model.get());
	early.reset();
}

TEST(ASC2D3DRegistration, AStructureTakenOutOfTheOutputWhileItIsWrittenHasNoCost)
{
	Scene scene;
	ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
	ASSERT_TRUE(reg.prepare());
	std::unique_ptr<AnatomicalStructureCollection> output = reg.takeOutput().extractFirst<AnatomicalStructureCollection>();
	// A receiver of the output's change that takes the fitted structure out, meshes and all.
	bool taken = false;
	output->signalAnatomicalStructuresChanged.connect([&] {
		if (!std::exchange(taken, true))
			output->takeAnatomicalStructure(output->anatomicalStructureByIdentifier("L"));
	});
	const std::optional<double> cost = reg.costFunctionValue();
	EXPECT_TRUE(taken);
	ASSERT_TRUE(cost.has_value());
	EXPECT_TRUE(std::isnan(*cost));
}

TEST(ASC2D3DRegistration, AModelOrderedOtherwiseThanTheInputFitsTheFocusedStructure)
{
	// The model lists K before L, the input L before K: input index 1 is K, model index 1 is L.
	Scene scene;
	scene.input->addAnatomicalStructure(lStructure("K", false));
	scene.model = std::make_unique<GenericASC>();
	scene.model->addAnatomicalStructure(lStructure("K", true));
	scene.model->addAnatomicalStructure(lStructure("L", true));
	scene.model->setFocus(0);
	ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
	ASSERT_TRUE(reg.prepare());
	AnatomicalStructureCollection* output = reg.outputCollection();
	scene.input->setFocus(1);
	EXPECT_EQ(scene.model->anatomicalStructure(scene.model->focus()).identifier(), "K");

	// A shape coefficient moves K's output, the structure being fitted, and leaves L's alone.
	const auto startK = surface(*output->anatomicalStructureByIdentifier("K"));
	const auto startL = surface(*output->anatomicalStructureByIdentifier("L"));
	std::vector<double> x = parameters(reg);
	ASSERT_EQ(x.size(), 8u);
	x[7] = 5.0;
	costAt(reg, x);
	EXPECT_GT(meanDistance(surface(*output->anatomicalStructureByIdentifier("K")), startK), 0.1);
	EXPECT_NEAR(meanDistance(surface(*output->anatomicalStructureByIdentifier("L")), startL), 0.0, 1e-9);
}

// A receiver of the output's change, during the fit of the first structure, deletes an input.
TEST(ASC2D3DRegistration, AnInputDeletedDuringTheRunStopsItAndPutsTheOutputBack)
{
	for (const auto& [gone, named] : Scene::inputs())
	{
		SCOPED_TRACE(named);
		TwoStructureFit fit;
		Scene& scene = fit.scene;
		ASC2D3DRegistration& reg = *fit.reg;
		ASSERT_TRUE(reg.prepare());
		AnatomicalStructureCollection* output = reg.outputCollection();
		const auto startL = surface(*output->anatomicalStructureByIdentifier("L"));
		bool running = false;
		output->signalAnatomicalStructuresChanged.connect([&, gone = gone] {
			if (!running)
				return;
			running = false;
			scene.drop(gone);
		});
		running = true;
		Log::ScopedCapture log;
		reg.compute();
		EXPECT_FALSE(running);
		EXPECT_EQ(reg.status(), Algorithm::Failed);
		// The optimiser and the comparison may say what they met; the run names what went, and
		// blames no structure for it.
		const std::vector<std::string> errors = log.texts(Log::Error);
		ASSERT_FALSE(errors.empty());
		EXPECT_EQ(errors.back(), "2D-3D registration failed: " + named + " was deleted during the run");
		for (const std::string& error : errors)
			EXPECT_EQ(error.find("Failed to fit"), std::string::npos) << error;
		EXPECT_TRUE(reg.results().empty());
		EXPECT_NEAR(meanDistance(surface(*output->anatomicalStructureByIdentifier("L")), startL), 0.0, 1e-9);
	}
}

// The host closes the registration when an input is deleted; a receiver of the run's progress,
// of the optimiser's or of what an evaluation announces may delete one in the middle of the fit.
TEST(ASC2D3DRegistration, TheHostClosingItDuringTheRunEndsTheRunThere)
{
	enum Trigger
	{
		PreparationProgress,
		RunProgress,
		OptimiserProgress,
		EvaluatedOutput,
		ParametersChanged
	};
	for (const Trigger trigger : {PreparationProgress, RunProgress, OptimiserProgress, EvaluatedOutput, ParametersChanged})
	{
		SCOPED_TRACE(trigger);
		TwoStructureFit fit;
		Scene& scene = fit.scene;
		if (trigger != PreparationProgress)
		{
			ASSERT_TRUE(fit.reg->prepare());
		}
		SignalReceiver host;
		scene.input->Data::signalDeleted.connect(&host, [&](const Data*) { fit.reg.reset(); });
		const std::function<void()> deleteInput = [&] { scene.input.reset(); };
		const std::string task = trigger == PreparationProgress ? "Running registrations..."
			: trigger == RunProgress                          ? "2D-3D registration"
															  : "Optimizing";
		HostAtStep progress(task, trigger == OptimiserProgress ? 3 : 1, trigger <= OptimiserProgress ? deleteInput : std::function<void()>());
		fit.reg->setProgress(&progress);
		bool running = true;
		if (trigger == EvaluatedOutput)
			fit.reg->outputCollection()->signalAnatomicalStructuresChanged.connect(&host, [&] {
				if (std::exchange(running, false))
					deleteInput();
			});
		if (trigger == ParametersChanged)
			fit.reg->signalParametersChanged.connect(&host, [&] {
				if (std::exchange(running, false))
					deleteInput();
			});
		ASC2D3DRegistration* closing = fit.reg.get();
		Log::ScopedCapture log;
		closing->compute();
		EXPECT_FALSE(fit.reg);
		const std::vector<std::string> errors = log.texts(Log::Error);
		ASSERT_FALSE(errors.empty());
		EXPECT_EQ(errors.back(), "2D-3D registration failed: the registration was closed during the run");
	}
}

// The preliminary registration reports progress: a receiver there may delete an input of a
// registration the host keeps.
TEST(ASC2D3DRegistration, AnInputDeletedDuringThePreparationFailsIt)
{
	for (const auto& [gone, named] : Scene::inputs())
	{
		SCOPED_TRACE(named);
		Scene scene;
		ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
		HostAtStep progress("Running registrations...", 1, [&, gone = gone] { scene.drop(gone); });
		reg.setProgress(&progress);
		Log::ScopedCapture log;
		EXPECT_FALSE(reg.prepare());
		EXPECT_FALSE(reg.isPrepared());
		EXPECT_EQ(log.texts(Log::Error).back(), "Failed to prepare the 2D-3D registration: " + named + " was deleted");
		EXPECT_EQ(reg.outputCollection(), nullptr);
		EXPECT_FALSE(reg.costFunctionValue().has_value());
	}
}

// A receiver of the fit's progress (a host handling a click meanwhile) asks for a manual search
// with the same optimiser or for another fit, and a later receiver of the outer run's progress has
// the host close the registration. The nested run is refused: it would move the parameters, the
// focus and the optimiser's cost under the running search, which then evaluated the freed
// registration as it ended.
TEST(ASC2D3DRegistration, ARunAskedForDuringARunIsRefusedAndTheOuterRunEndsWhereTheHostClosedIt)
{
	class NestingProgress : public Progress
	{
	public:
		std::function<void()> nest, close;

	protected:
		void taskStarted(const Task&) override {}
		void taskChanged(const Task& task) override
		{
			if (task.description() != "Optimizing")
				return;
			if (nest)
				std::exchange(nest, nullptr)();
			else if (close)
				std::exchange(close, nullptr)();
		}
		void taskEnded(const Task&) override {}
		bool isCanceled(const Task&) const override { return false; }
	};
	for (const bool manual : {true, false})
	{
		SCOPED_TRACE(manual ? "manual search" : "fit");
		TwoStructureFit fit;
		ASSERT_TRUE(fit.reg->prepare());
		SignalReceiver host;
		fit.scene.input->Data::signalDeleted.connect(&host, [&](const Data*) { fit.reg.reset(); });
		NestingProgress progress;
		const std::shared_ptr<Optimizer> optimizer = fit.reg->optimizer();
		std::vector<double> coefficients;
		progress.nest = [&] {
			coefficients = fit.reg->shapeModelCoefficients();
			if (manual)
				EXPECT_EQ(fit.reg->optimizeCurrent(optimizer), Optimizer::Outcome::Failed);
			else
			{
				fit.reg->compute();
				EXPECT_EQ(fit.reg->status(), Algorithm::Failed);
			}
			EXPECT_EQ(fit.reg->optimizer(), optimizer);
			EXPECT_EQ(fit.reg->shapeModelCoefficients(), coefficients);
		};
		progress.close = [&] { fit.scene.input.reset(); };
		fit.reg->setProgress(&progress);
		Log::ScopedCapture log;
		fit.reg->compute();
		EXPECT_FALSE(fit.reg);
		const std::vector<std::string> errors = log.texts(Log::Error);
		ASSERT_GE(errors.size(), 2u);
		EXPECT_EQ(errors.front(), std::string(manual ? "Manual optimization" : "2D-3D registration") +
									  " failed: a fit or a manual optimization of this registration is running");
		EXPECT_EQ(errors.back(), "2D-3D registration failed: the registration was closed during the run");
	}
}

// The user focuses another structure, one with more modes, while a manual search or a fit runs (a
// host handling the click from the search's progress). Set up at once, it changed the parameter
// count under the running search, whose buffer was then written after it was freed.
// The user resets the structure while a search runs (a host handling the click from the search's
// progress): the reset was written over by the search's end, reported as done.
TEST(ASC2D3DRegistration, AResetAskedForDuringASearchIsRefused)
{
	Scene scene;
	ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
	ASSERT_TRUE(reg.prepare());
	auto optimizer = std::make_shared<Optimizer>();
	optimizer->setMaxEvaluations(20);
	std::optional<Algorithm::Status> reset;
	HostAtStep progress("Optimizing", 2, [&] { reset = reg.resetCurrent(); });
	optimizer->setProgress(&progress);
	Log::ScopedCapture log;
	EXPECT_NE(reg.optimizeCurrent(optimizer), Optimizer::Outcome::Failed);
	EXPECT_EQ(reset, Algorithm::Failed);
	EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"Failed to reset the current structure: a fit or a manual "
															  "optimization of this registration is running"});
	// Once the search has ended the reset is taken.
	EXPECT_EQ(reg.resetCurrent(), Algorithm::Success);
}

TEST(ASC2D3DRegistration, AFocusMovedDuringASearchIsTakenUpWhenTheSearchEnds)
{
	for (const bool manual : {true, false})
	{
		SCOPED_TRACE(manual ? "manual search" : "fit");
		Scene scene;
		scene.input->addAnatomicalStructure(lStructure("K", false));
		auto k = lStructure("K", true);
		setMode(*k, 1, "surface",
			std::vector<Eigen::Vector3d>(k->meshes().at("surface").value()->vertices().size(), Eigen::Vector3d(0, 1, 0)));
		scene.model->addAnatomicalStructure(std::move(k));
		ASC2D3DRegistration reg(*scene.xray, *scene.input, scene.model.get());
		ASSERT_TRUE(reg.prepare());
		ASSERT_EQ(reg.shapeModelCoefficients().size(), 1u);
		auto optimizer = std::make_shared<Optimizer>();
		optimizer->setMaxEvaluations(20);
		reg.setOptimizer(optimizer);
		HostAtStep progress("Optimizing", 2, [&] { scene.input->setFocus(1); });
		optimizer->setProgress(&progress);
		reg.setProgress(&progress);
		Log::ScopedCapture log;
		if (manual)
		{
			EXPECT_NE(reg.optimizeCurrent(optimizer), Optimizer::Outcome::Failed);
			EXPECT_EQ(reg.shapeModelCoefficients(), (std::vector<double>{0.0, 0.0}));
		}
		else
		{
			reg.compute();
			EXPECT_EQ(reg.status(), Algorithm::Success);
			ASSERT_EQ(reg.results().size(), 2u);
			EXPECT_EQ(reg.results()[0].modes, (std::vector<std::string>{"pca_0"}));
			EXPECT_EQ(reg.results()[1].modes, (std::vector<std::string>{"pca_0", "pca_1"}));
		}
		const std::optional<double> cost = reg.costFunctionValue();
		ASSERT_TRUE(cost.has_value());
		EXPECT_TRUE(std::isfinite(*cost));
	}
}

TEST(ASC2D3DRegistration, AnInputDeletedOrTheRegistrationClosedWhileTheCostIsEvaluatedGivesNoCost)
{
	// A receiver of the evaluation deletes an input, and the host closes the registration with it
	// or keeps it: there is no cost then, and nothing of the registration or of the deleted input
	// is read after that.
	for (const bool hostCloses : {false, true})
		for (const auto& [gone, named] : Scene::inputs())
		{
			SCOPED_TRACE(named + (hostCloses ? ", the host closing the registration" : ""));
			Scene scene;
			auto reg = std::make_unique<ASC2D3DRegistration>(*scene.xray, *scene.input, scene.model.get());
			ASSERT_TRUE(reg->prepare());
			SignalReceiver host;
			bool once = true;
			reg->signalParametersChanged.connect(&host, [&, gone = gone] {
				if (!std::exchange(once, false))
					return;
				if (hostCloses)
					reg.reset();
				scene.drop(gone);
			});
			Log::ScopedCapture log;
			EXPECT_FALSE(reg->costFunctionValue().has_value());
			EXPECT_EQ(reg == nullptr, hostCloses);
		}
}
