#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "tests/support/LogCapture.h"
#include "tests/anatomy/shapemodels/ShapeModelFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

namespace Kestrion
{
namespace
{
using namespace ShapeModelFixtures;

/// Model vertex k moved by Σ cᵢ·dᵢ[k] over the first `modes` fixture modes.
std::vector<Eigen::Vector3d> expectedInstance(const AnatomicalStructure& model, const std::vector<double>& c, std::size_t modes)
{
	std::vector<Eigen::Vector3d> vertices = surface(model);
	for (std::size_t i = 0; i < std::min(modes, c.size()); ++i)
	{
		const std::vector<Eigen::Vector3d> d = modeDisplacements(static_cast<int>(i), vertices.size());
		for (std::size_t k = 0; k < vertices.size(); ++k)
			vertices[k] += c[i] * d[k];
	}
	return vertices;
}

void expectNear(const std::vector<Eigen::Vector3d>& actual, const std::vector<Eigen::Vector3d>& expected, double tolerance = 1e-9)
{
	ASSERT_EQ(actual.size(), expected.size());
	for (std::size_t k = 0; k < actual.size(); ++k)
		ASSERT_LT((actual[k] - expected[k]).norm(), tolerance) << "vertex " << k;
}

int count(const std::vector<std::string>& texts, const std::string& text)
{
	return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

/// A focused model of one structure "A" whose mode 0 moves every surface point by `everywhere`
/// and the fourth by `fourth`: its longest displacement is `fourth`'s, for the max-displacement scale.
std::pair<std::unique_ptr<GenericASC>, std::vector<Eigen::Vector3d>> oneModeModel(const Eigen::Vector3d& everywhere, const Eigen::Vector3d& fourth)
{
	auto model = std::make_unique<GenericASC>();
	model->addAnatomicalStructure(modelStructure("A", 0));
	AnatomicalStructure& structure = model->anatomicalStructure(0);
	std::vector<Eigen::Vector3d> mode(surface(structure).size(), everywhere);
	mode[3] = fourth;
	setMode(structure, 0, "surface", mode);
	model->setFocus(0);
	return {std::move(model), mode};
}

/// The first surface of a successful evaluation of `model` by `coefficient` times its mode 0,
/// scaled by the mode's largest displacement.
std::vector<Eigen::Vector3d> maxDisplacementInstance(GenericASC& model, double coefficient)
{
	EvaluateLinearShapeModel evaluation(model, nullptr);
	evaluation.p_scalingMode = EvaluateLinearShapeModel::MaxDisplacement;
	evaluation.p_coefficients = std::vector<double>{coefficient};
	evaluation.compute();
	EXPECT_EQ(evaluation.status(), Algorithm::Success);
	return surface(evaluation.result()->anatomicalStructure(0));
}

/// Runs the evaluation, which must fail with the one error and leave the output's first surface.
void expectFailureLeavingTheOutput(EvaluateLinearShapeModel& evaluation, const std::string& error, const std::vector<Eigen::Vector3d>& before)
{
	Log::ScopedCapture log;
	evaluation.compute();
	EXPECT_EQ(evaluation.status(), Algorithm::Failed);
	EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{error});
	expectNear(surface(evaluation.result()->anatomicalStructure(0)), before);
}

TEST(EvaluateLinearShapeModel, CreatedOnOneOrTwoCollectionsTheFirstAModel)
{
	const auto model = twoStructureModel();
	GenericASC plain;
	plain.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("A"));
	GenericASC collectionModel;  // the collection's own store counts too
	collectionModel.deformations()["pca_0"].set(AnatomicalStructureDeformation());
	Mesh mesh;
	struct Case
	{
		DataList data;
		bool expected;
	};
	const Case cases[] = {
		{{model.get()}, true},
		{{model.get(), &plain}, true},
		{{&collectionModel}, true},
		{{&plain, model.get()}, false},
		{{}, false},
		{{model.get(), &plain, &collectionModel}, false},
		{{model.get(), &mesh}, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(EvaluateLinearShapeModel::createCompatible(c.data, nullptr), c.expected) << c.data.size();

	Algorithm* created = nullptr;
	ASSERT_TRUE(EvaluateLinearShapeModel::createCompatible({model.get(), &plain}, &created));
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_EQ(static_cast<EvaluateLinearShapeModel*>(created)->result(), &plain);
}

TEST(EvaluateLinearShapeModel, InstanceIsTheModelMovedByTheWeightedModesAndThePose)
{
	const auto model = twoStructureModel();
	EvaluateLinearShapeModel evaluation(*model, nullptr);
	AnatomicalStructureCollection* output = evaluation.result();
	ASSERT_NE(output, nullptr);
	// The output is a copy of the model without its modes, its selection following the model's.
	EXPECT_TRUE(output->anatomicalStructure(0).deformations().empty());
	int computed = 0;
	evaluation.signalDeformationComputed.connect([&] { ++computed; });

	// No coefficients: the structure moved by the pose alone.
	ScaledIso3 pose = ScaledIso3::identity();
	pose.translation() = Eigen::Vector3d(1, 2, 3);
	evaluation.deformation().linearPart() = pose;
	evaluation.compute();
	EXPECT_EQ(evaluation.status(), Algorithm::Success);
	std::vector<Eigen::Vector3d> shifted = surface(model->anatomicalStructure(0));
	for (Eigen::Vector3d& v : shifted)
		v += Eigen::Vector3d(1, 2, 3);
	expectNear(surface(output->anatomicalStructure(0)), shifted);

	evaluation.deformation().linearPart() = ScaledIso3::identity();
	const std::vector<double> c = {1.5, -0.5, 0.25};
	evaluation.p_coefficients = c;
	evaluation.compute();
	expectNear(surface(output->anatomicalStructure(0)), expectedInstance(model->anatomicalStructure(0), c, 3));
	// Displacements are rebuilt each run, not accumulated.
	evaluation.compute();
	expectNear(surface(output->anatomicalStructure(0)), expectedInstance(model->anatomicalStructure(0), c, 3));
	EXPECT_EQ(computed, 3);
	// The instance does not take the model's modes along.
	EXPECT_TRUE(output->anatomicalStructure(0).deformations().empty());
	// Only the focused structure is evaluated.
	expectNear(surface(output->anatomicalStructure(1)), surface(model->anatomicalStructure(1)));
}

TEST(EvaluateLinearShapeModel, ADeletedModelFailsEveryLaterEvaluation)
{
	auto model = twoStructureModel();
	EvaluateLinearShapeModel evaluation(*model, nullptr);
	evaluation.p_coefficients = std::vector<double>{1.0};
	model.reset();
	EXPECT_EQ(evaluation.shapeModel(), nullptr);
	Log::ScopedCapture log;
	evaluation.compute();
	EXPECT_EQ(evaluation.status(), Algorithm::Failed);
	EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"Failed to evaluate the shape model: the model was deleted"});
}

TEST(EvaluateLinearShapeModel, AReceiverThatDeletesTheModelOrItsStructureFailsTheEvaluation)
{
	struct Case
	{
		const char* name;
		std::function<void(std::unique_ptr<GenericASC>&)> act;
		std::string error;
	};
	const Case cases[] = {
		{"model deleted", [](std::unique_ptr<GenericASC>& m) { m.reset(); }, "Failed to evaluate the shape model: the model was deleted"},
		{"structure taken out", [](std::unique_ptr<GenericASC>& m) { m->takeAnatomicalStructure(&m->anatomicalStructure(0)); },
			"Failed to evaluate the shape model: structure A left the model during the evaluation"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto model = twoStructureModel();
		EvaluateLinearShapeModel evaluation(*model, nullptr);
		const std::vector<Eigen::Vector3d> before = surface(evaluation.result()->anatomicalStructure(0));
		evaluation.signalDeformationComputed.connect([&] { c.act(model); });
		evaluation.p_coefficients = std::vector<double>{1.0};
		expectFailureLeavingTheOutput(evaluation, c.error, before);
	}
}

TEST(EvaluateLinearShapeModel, AReceiverOfTheCachedScaleThatRemovesModelPartsBreaksNothing)
{
	// Caching a scale announces the mode entry as changed; its receivers may change the model.
	struct Case
	{
		const char* name;
		std::function<void(AnatomicalStructure&)> act;
	};
	const Case cases[] = {
		{"mesh taken out", [](AnatomicalStructure& s) { s.meshes().take("surface"); }},
		{"mode taken out", [](AnatomicalStructure& s) { s.deformations().take("pca_0"); }},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto model = twoStructureModel();
		AnatomicalStructure& structure = model->anatomicalStructure(0);
		// The same evaluation of an untouched model.
		const auto twin = twoStructureModel();
		EvaluateLinearShapeModel reference(*twin, nullptr);
		reference.p_scalingMode = EvaluateLinearShapeModel::MaxDisplacement;
		reference.p_coefficients = std::vector<double>{1.0, 1.0};
		reference.compute();
		EvaluateLinearShapeModel evaluation(*model, nullptr);
		evaluation.p_scalingMode = EvaluateLinearShapeModel::MaxDisplacement;
		evaluation.p_coefficients = std::vector<double>{1.0, 1.0};
		bool acted = false;
		structure.deformations().signalEntryChanged.connect([&](const std::string&, const AnatomicalStructureDeformation&, auto&) {
			if (!std::exchange(acted, true))
				c.act(structure);
		});
		EXPECT_NO_THROW(evaluation.compute());
		EXPECT_TRUE(acted);
		// The instance is made whole from the model as it was when the evaluation began.
		expectNear(*evaluation.deformation().meshDeformations().at("surface").nonlinearPart(),
			*reference.deformation().meshDeformations().at("surface").nonlinearPart());
	}
}

TEST(EvaluateLinearShapeModel, MoreCoefficientsThanModesApplyTheModesThereAreAndReportTwice)
{
	const auto model = twoStructureModel();
	EvaluateLinearShapeModel evaluation(*model, nullptr);
	const std::vector<double> c = {1, 0, 0, 0, 0, 2};
	evaluation.p_coefficients = c;
	Log::ScopedCapture log;
	evaluation.compute();
	EXPECT_EQ(count(log.texts(Log::Error), "Not enough PCA coefficients"), 2);
	// The instance is not the one asked for.
	EXPECT_EQ(evaluation.status(), Algorithm::Failed);
	expectNear(surface(evaluation.result()->anatomicalStructure(0)), expectedInstance(model->anatomicalStructure(0), c, 5));
}

TEST(EvaluateLinearShapeModel, MoreCoefficientsThanModesSayHowManyOfEach)
{
	// The counts go with the failure; the log keeps its own text. Modes count from pca_0 up to
	// the first one missing.
	auto model = twoStructureModel();
	model->addAnatomicalStructure(modelStructure("C", 1));
	model->addAnatomicalStructure(modelStructure("D", 0));
	auto gap = modelStructure("E", 2);
	setMode(*gap, 3, "surface", modeDisplacements(3, surface(*gap).size()));
	model->addAnatomicalStructure(std::move(gap));
	struct Case
	{
		int focus;
		std::vector<double> coefficients;
		std::vector<std::string> details;
	};
	const Case cases[] = {
		{0, {1, 0, 0, 0, 0, 2}, {"6 coefficients were given, but structure A of the model has 5 modes (pca_0 to pca_4)"}},
		{2, {1, 2}, {"2 coefficients were given, but structure C of the model has 1 mode (pca_0)"}},
		{3, {1}, {"1 coefficient was given, but structure D of the model has no mode pca_0"}},
		{4, {1, 1, 1, 1}, {"4 coefficients were given, but structure E of the model has 2 modes (pca_0 to pca_1)"}},
		{0, {1, 1}, {}},
	};
	// One evaluation throughout: a sound one after a failed one has nothing to add.
	EvaluateLinearShapeModel evaluation(*model, nullptr);
	for (const Case& c : cases)
	{
		model->setFocus(c.focus);
		evaluation.p_coefficients = c.coefficients;
		Log::ScopedCapture log;
		evaluation.compute();
		EXPECT_EQ(evaluation.failureDetails(), c.details) << c.focus;
		EXPECT_EQ(count(log.texts(Log::Error), "Not enough PCA coefficients"), c.details.empty() ? 0 : 2) << c.focus;
	}
}

TEST(EvaluateLinearShapeModel, MaxDisplacementScalingCachesTheLargestNormOnce)
{
	auto model = std::make_unique<GenericASC>();
	model->addAnatomicalStructure(modelStructure("A", 0));
	AnatomicalStructure& structure = model->anatomicalStructure(0);
	const std::size_t vertices = surface(structure).size();
	// Mode 0 at most 0.5 long (scale 1), mode 1 at most 4.0 long (scale 4).
	std::vector<Eigen::Vector3d> small(vertices, Eigen::Vector3d(0.3, 0.4, 0)), large(vertices, Eigen::Vector3d(0, 1, 0));
	large[7] = Eigen::Vector3d(0, 0, 4.0);
	setMode(structure, 0, "surface", small);
	setMode(structure, 1, "surface", large);
	model->setFocus(0);

	EvaluateLinearShapeModel evaluation(*model, nullptr);
	evaluation.p_scalingMode = EvaluateLinearShapeModel::MaxDisplacement;
	evaluation.p_coefficients = std::vector<double>{2.0, 8.0};
	evaluation.compute();
	const std::string cacheKey = LinearShapeModel::maxDisplacementKey("surface");
	double cached = 0;
	ASSERT_TRUE(structure.deformations().at("pca_1").attributes().param(cacheKey, cached));
	EXPECT_EQ(cached, 4.0);
	ASSERT_TRUE(structure.deformations().at("pca_0").attributes().param(cacheKey, cached));
	EXPECT_EQ(cached, 1.0);
	const std::vector<Eigen::Vector3d>& held = *evaluation.deformation().meshDeformations().at("surface").nonlinearPart();
	EXPECT_LT((held[7] - (2.0 * small[7] + 2.0 * large[7])).norm(), 1e-12);

	// Later runs read the cache, even when the displacements changed meanwhile.
	large[7] = Eigen::Vector3d(0, 0, 8.0);
	setMode(structure, 1, "surface", large);
	structure.deformations()["pca_1"].attributes().setParam(cacheKey, 4.0);
	evaluation.compute();
	EXPECT_LT((evaluation.deformation().meshDeformations().at("surface").nonlinearPart()->at(7) - (2.0 * small[7] + 2.0 * large[7])).norm(), 1e-12);
}

TEST(EvaluateLinearShapeModel, FocusChangeResetsCoefficientsAndPoseAndTheOutputFollows)
{
	const auto model = twoStructureModel();
	EvaluateLinearShapeModel evaluation(*model, nullptr);
	evaluation.p_coefficients = std::vector<double>{1.0};
	evaluation.deformation().linearPart().scale() = 2.0;
	evaluation.compute();
	model->setFocus(1);
	EXPECT_TRUE(evaluation.p_coefficients.value().empty());
	EXPECT_EQ(evaluation.deformation().linearPart().scale(), 1.0);
	EXPECT_TRUE(evaluation.deformation().meshDeformations().empty());
	EXPECT_EQ(evaluation.result()->focus(), 1);
}

TEST(EvaluateLinearShapeModel, OwnOutputIsHandedOverOnceAGivenOneNever)
{
	const auto model = twoStructureModel();
	{
		EvaluateLinearShapeModel evaluation(*model, nullptr);
		AnatomicalStructureCollection* own = evaluation.result();
		OwningDataList taken = evaluation.takeOutput();
		ASSERT_EQ(taken.size(), 1u);
		EXPECT_EQ(taken.get(0), static_cast<Data*>(own));
		EXPECT_TRUE(evaluation.takeOutput().empty());
		EXPECT_EQ(evaluation.result(), own);
		// The taker deletes it; evaluating afterwards must not touch it.
		taken = OwningDataList();
		EXPECT_EQ(evaluation.result(), nullptr);
		evaluation.p_coefficients = std::vector<double>{1.0};
		evaluation.compute();
		EXPECT_EQ(evaluation.status(), Algorithm::Success);
	}
	GenericASC given;
	given.addAnatomicalStructure(modelStructure("A", 0));
	EvaluateLinearShapeModel evaluation(*model, &given);
	EXPECT_TRUE(evaluation.takeOutput().empty());
	model->setFocus(1);
	EXPECT_EQ(given.focus(), -1);  // no selection link with a given output
	model->setFocus(0);
	evaluation.p_coefficients = std::vector<double>{2.0};
	evaluation.compute();
	expectNear(surface(given.anatomicalStructure(0)), expectedInstance(model->anatomicalStructure(0), {2.0}, 1));
}

TEST(EvaluateLinearShapeModel, AGivenOutputWithoutTheStructureFailsTheEvaluation)
{
	const auto model = twoStructureModel();
	// The output holds B alone; the model is focused on A, so there is nowhere to put the instance.
	GenericASC given;
	given.addAnatomicalStructure(modelStructure("B", 0, Eigen::Vector3d(40, 0, 0)));
	EvaluateLinearShapeModel evaluation(*model, &given);
	evaluation.p_coefficients = std::vector<double>{1.0};
	expectFailureLeavingTheOutput(evaluation, "Failed to evaluate the shape model: the output collection has no structure A",
		surface(given.anatomicalStructure(0)));

	// A given output that was deleted receives nothing either.
	auto gone = std::make_unique<GenericASC>();
	gone->addAnatomicalStructure(modelStructure("A", 0));
	EvaluateLinearShapeModel into(*model, gone.get());
	gone.reset();
	into.p_coefficients = std::vector<double>{1.0};
	Log::ScopedCapture log;
	into.compute();
	EXPECT_EQ(into.status(), Algorithm::Failed);
	EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"Failed to evaluate the shape model: the output collection was deleted"});
}

TEST(EvaluateLinearShapeModel, ModelWithoutFocusGetsItsFirstStructureWithModes)
{
	auto model = std::make_unique<GenericASC>();
	model->addAnatomicalStructure(modelStructure("plain", 0));
	model->addAnatomicalStructure(modelStructure("A", 2));
	EvaluateLinearShapeModel evaluation(*model, nullptr);
	EXPECT_EQ(model->focus(), 1);
	EXPECT_EQ(evaluation.result()->focus(), 1);
}

TEST(EvaluateLinearShapeModel, InvalidFocusAndNonFiniteCoefficientsFailWithoutChangingTheOutput)
{
	const auto model = twoStructureModel();
	EvaluateLinearShapeModel evaluation(*model, nullptr);
	const std::vector<Eigen::Vector3d> before = surface(evaluation.result()->anatomicalStructure(0));
	struct Case
	{
		int focus;
		std::vector<double> coefficients;
		std::string error;
	};
	const Case cases[] = {
		{7, {1.0}, "Failed to evaluate the shape model: no structure of the model has the focus"},
		{-1, {1.0}, "Failed to evaluate the shape model: no structure of the model has the focus"},
		{0, {1.0, std::numeric_limits<double>::quiet_NaN()}, "Failed to evaluate the shape model: coefficient 1 is not finite"},
		{0, {std::numeric_limits<double>::infinity()}, "Failed to evaluate the shape model: coefficient 0 is not finite"},
	};
	for (const Case& c : cases)
	{
		model->setFocus(c.focus);
		evaluation.p_coefficients = c.coefficients;
		expectFailureLeavingTheOutput(evaluation, c.error, before);
	}
}

TEST(EvaluateLinearShapeModel, BrokenModeMeshesAreSkippedTheRestApplied)
{
	auto model = std::make_unique<GenericASC>();
	model->addAnatomicalStructure(modelStructure("A", 1));
	AnatomicalStructure& structure = model->anatomicalStructure(0);
	const std::size_t vertices = surface(structure).size();
	// Mode 0 also names a mesh the structure lacks, mode 1 has a mesh without displacements, mode
	// 2 a list one element short.
	structure.deformations()["pca_0"].value().meshDeformations()["elsewhere"] =
		AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), std::vector<Eigen::Vector3d>(5, Eigen::Vector3d::Ones()));
	setMode(structure, 1, "surface", {});
	structure.deformations()["pca_1"].value().meshDeformations()["surface"].nonlinearPart().reset();
	setMode(structure, 2, "surface", std::vector<Eigen::Vector3d>(vertices - 1, Eigen::Vector3d::Ones()));
	model->setFocus(0);

	EvaluateLinearShapeModel evaluation(*model, nullptr);
	evaluation.p_coefficients = std::vector<double>{1.0, 1.0, 1.0};
	Log::ScopedCapture log;
	evaluation.compute();
	EXPECT_EQ(log.texts(Log::Warning), (std::vector<std::string>{
		"Skipping mesh elsewhere of mode pca_0: the structure has no such mesh",
		"Skipping mesh surface of mode pca_1: the mode has no displacements",
		"Skipping mesh surface of mode pca_2: displacement and vertex counts differ",
		"Failed to evaluate the shape model: modes pca_1, pca_2 of A move none of its meshes"}));
	expectNear(surface(evaluation.result()->anatomicalStructure(0)), expectedInstance(structure, {1.0}, 1));
	// A weighted mode that moves nothing leaves out what was asked for; weighing it 0 asks nothing.
	EXPECT_EQ(evaluation.status(), Algorithm::Failed);
	EXPECT_EQ(log.texts(Log::Error).size(), 1u);
	evaluation.p_coefficients = std::vector<double>{1.0, 0.0, 0.0};
	evaluation.compute();
	EXPECT_EQ(evaluation.status(), Algorithm::Success);
}

TEST(EvaluateLinearShapeModel, AddScaledTreatsMissingElementsAsZero)
{
	const std::vector<Eigen::Vector3d> a = {{1, 0, 0}, {0, 1, 0}};
	const std::vector<Eigen::Vector3d> b = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
	EXPECT_EQ(EvaluateLinearShapeModel::addScaled(a, 2.0, b),
		(std::vector<Eigen::Vector3d>{{3, 2, 2}, {4, 5, 4}, {6, 6, 6}}));
	EXPECT_EQ(EvaluateLinearShapeModel::addScaled(b, 0.5, a), (std::vector<Eigen::Vector3d>{{1.5, 1, 1}, {2, 2.5, 2}, {3, 3, 3}}));
	EXPECT_TRUE(EvaluateLinearShapeModel::addScaled({}, 1.0, {}).empty());
}

TEST(EvaluateLinearShapeModel, SavedAndLoadedModelGivesTheSameInstance)
{
	registerFileBlocks();
	const auto model = twoStructureModel();
	std::vector<char> bytes;
	ASSERT_TRUE(KestrionFile(bytes).save(DataList{model.get()}));
	std::optional<OwningDataList> loaded = KestrionFile(bytes).load();
	ASSERT_TRUE(loaded);
	std::unique_ptr<GenericASC> reloaded = loaded->extractFirst<GenericASC>();
	ASSERT_NE(reloaded, nullptr);
	reloaded->setFocus(0);

	const std::vector<double> c = {0.5, -1.0, 2.0, 0.0, 1.0};
	EvaluateLinearShapeModel original(*model, nullptr), restored(*reloaded, nullptr);
	for (EvaluateLinearShapeModel* evaluation : {&original, &restored})
	{
		evaluation->p_coefficients = c;
		evaluation->p_scalingMode = EvaluateLinearShapeModel::MaxDisplacement;
		evaluation->compute();
	}
	expectNear(surface(restored.result()->anatomicalStructure(0)), surface(original.result()->anatomicalStructure(0)), 1e-12);
}

TEST(EvaluateLinearShapeModel, ACachedScaleThatIsNotFiniteOrBelowOneIsComputedAgain)
{
	// Mode 0 is at most 4.0 long: its scale is 4.0 whatever a file or other code left in the cache.
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	// No scale below 1 is ever stored: a tiny one blew the mode up (1e-300 put the instance 3e301 mm away).
	for (const double stored : {0.0, nan, -4.0, inf, -inf, 1e-300, 0.5})
	{
		SCOPED_TRACE(stored);
		const auto [model, mode] = oneModeModel(Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(0, 0, 4.0));
		AnatomicalStructure& structure = model->anatomicalStructure(0);
		const std::string cacheKey = LinearShapeModel::maxDisplacementKey("surface");
		structure.deformations()["pca_0"].attributes().setParam(cacheKey, stored);

		const std::vector<Eigen::Vector3d> instance = maxDisplacementInstance(*model, 8.0);
		std::vector<Eigen::Vector3d> expected = surface(structure);
		for (std::size_t k = 0; k < expected.size(); ++k)
			expected[k] += 2.0 * mode[k];
		expectNear(instance, expected);
		double cached = 0;
		ASSERT_TRUE(structure.deformations().at("pca_0").attributes().param(cacheKey, cached));
		EXPECT_EQ(cached, 4.0);
	}
}

TEST(EvaluateLinearShapeModel, AModeLongerThanItsSquaredNormCanHoldIsScaledByItsLength)
{
	// 1e200 mm squares past the largest double: the scale must still be the mode's length, not
	// an infinity that weighs the mode by zero.
	const auto [model, mode] = oneModeModel(Eigen::Vector3d(0, 1e200, 0), Eigen::Vector3d(0, 0, 4e200));
	AnatomicalStructure& structure = model->anatomicalStructure(0);

	const std::vector<Eigen::Vector3d> instance = maxDisplacementInstance(*model, 8.0);
	std::vector<Eigen::Vector3d> expected = surface(structure);
	for (std::size_t k = 0; k < expected.size(); ++k)
		expected[k] += 2.0 * mode[k] / 1e200;
	expectNear(instance, expected);
	double cached = 0;
	ASSERT_TRUE(structure.deformations().at("pca_0").attributes().param(LinearShapeModel::maxDisplacementKey("surface"), cached));
	EXPECT_DOUBLE_EQ(cached, 4e200);
}

TEST(EvaluateLinearShapeModel, AFailedEvaluationCachesNoScale)
{
	// A mode with an infinite displacement, or longer than any double: the instance is not
	// finite, and the failed run leaves the model's modes as they were.
	const double inf = std::numeric_limits<double>::infinity();
	for (const Eigen::Vector3d& broken : {Eigen::Vector3d(0, inf, 0), Eigen::Vector3d(1.5e308, 1.5e308, 0)})
	{
		SCOPED_TRACE(broken.transpose());
		const auto model = twoStructureModel();
		AnatomicalStructure& structure = model->anatomicalStructure(0);
		std::vector<Eigen::Vector3d> mode = modeDisplacements(1, surface(structure).size());
		mode[5] = broken;
		setMode(structure, 1, "surface", mode);
		EvaluateLinearShapeModel evaluation(*model, nullptr);
		evaluation.p_scalingMode = EvaluateLinearShapeModel::MaxDisplacement;
		evaluation.p_coefficients = std::vector<double>{1.0, 1.0};
		Log::ScopedCapture log;
		evaluation.compute();
		EXPECT_EQ(evaluation.status(), Algorithm::Failed);
		EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"Failed to evaluate the shape model: the weighted modes of A are not finite"});
		for (const char* key : {"pca_0", "pca_1"})
		{
			double cached = 0;
			EXPECT_FALSE(structure.deformations().at(key).attributes().param(LinearShapeModel::maxDisplacementKey("surface"), cached))
				<< key << " holds " << cached;
		}
	}
}

TEST(EvaluateLinearShapeModel, AnInstanceThatIsNotFiniteOrCannotBeAppliedFails)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	struct Case
	{
		const char* name;
		std::vector<double> coefficients;
		bool nanMode;
		double poseShift;
		std::string error;
	};
	const Case cases[] = {
		{"huge coefficients", {1e308, 1e308, 1e308}, false, 0.0,
			"Failed to evaluate the shape model: the weighted modes of A are not finite"},
		{"NaN mode", {1.0, 1.0}, true, 0.0, "Failed to evaluate the shape model: the weighted modes of A are not finite"},
		{"NaN pose", {1.0}, false, nan, "Failed to evaluate the shape model: the instance could not be applied to A"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto model = twoStructureModel();
		AnatomicalStructure& structure = model->anatomicalStructure(0);
		if (c.nanMode)
		{
			std::vector<Eigen::Vector3d> broken = modeDisplacements(1, surface(structure).size());
			broken[5].y() = nan;
			setMode(structure, 1, "surface", broken);
		}
		EvaluateLinearShapeModel evaluation(*model, nullptr);
		// A sound instance first: a failing evaluation must leave it in place.
		evaluation.p_coefficients = std::vector<double>{0.5};
		evaluation.compute();
		ASSERT_EQ(evaluation.status(), Algorithm::Success);
		const std::vector<Eigen::Vector3d> before = surface(evaluation.result()->anatomicalStructure(0));

		evaluation.p_coefficients = c.coefficients;
		evaluation.deformation().linearPart().translation().x() = c.poseShift;
		Log::ScopedCapture log;
		evaluation.compute();
		EXPECT_EQ(evaluation.status(), Algorithm::Failed);
		const std::vector<std::string> errors = log.texts(Log::Error);
		ASSERT_FALSE(errors.empty());
		EXPECT_EQ(errors.back(), c.error);
		expectNear(surface(evaluation.result()->anatomicalStructure(0)), before);
	}
}

TEST(EvaluateLinearShapeModel, MessagesCarryTheirCategoriesAndLevels)
{
	const std::string own = "AnatomyPlugin.EvaluateLinearShapeModel";
	struct Case
	{
		const char* name;
		std::function<void(GenericASC&, EvaluateLinearShapeModel&)> provoke;
		std::vector<Message> expected;
	};
	const Case cases[] = {
		{"more coefficients than modes",
			[](GenericASC&, EvaluateLinearShapeModel& e) { e.p_coefficients = std::vector<double>{1, 0, 0, 0, 0, 1}; },
			{{Log::Error, "", "Not enough PCA coefficients"}, {Log::Error, "", "Not enough PCA coefficients"}}},
		{"held displacements of another length",
			[](GenericASC&, EvaluateLinearShapeModel& e) {
				e.deformation().meshDeformations()["surface"] =
					AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), std::vector<Eigen::Vector3d>(3, Eigen::Vector3d::Zero()));
				e.p_coefficients = std::vector<double>{1};
			},
			{{Log::Warning, "", "Resizing displacements"}}},
		{"no focus", [](GenericASC& m, EvaluateLinearShapeModel&) { m.setFocus(-1); },
			{{Log::Error, own, "Failed to evaluate the shape model: no structure of the model has the focus"}}},
		{"bad cached scale",
			[](GenericASC& m, EvaluateLinearShapeModel& e) {
				m.anatomicalStructure(0).deformations()["pca_0"].attributes().setParam(LinearShapeModel::maxDisplacementKey("surface"), -2.0);
				e.p_scalingMode = EvaluateLinearShapeModel::MaxDisplacement;
				e.p_coefficients = std::vector<double>{1};
			},
			{{Log::Warning, own, "Skipping cached scale -2 of mesh surface of mode pca_0: not a finite number of at least 1"}}},
		{"huge coefficients", [](GenericASC&, EvaluateLinearShapeModel& e) { e.p_coefficients = std::vector<double>{1e308, 1e308}; },
			{{Log::Error, own, "Failed to evaluate the shape model: the weighted modes of A are not finite"}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto model = twoStructureModel();
		EvaluateLinearShapeModel evaluation(*model, nullptr);
		c.provoke(*model, evaluation);
		Log::ScopedCapture log;
		evaluation.compute();
		expectMessages(log, Log::Warning, own, c.expected);
	}
}

TEST(EvaluateLinearShapeModel, CoefficientsDeclareThemselvesFinite)
{
	const auto model = twoStructureModel();
	EvaluateLinearShapeModel evaluation(*model, nullptr);
	Properties settings;
	settings.setParamText("coefficients", "1 nan 2");
	evaluation.p_coefficients.configure(&settings);
	EXPECT_TRUE(evaluation.p_coefficients.value().empty());
	evaluation.p_coefficients = std::vector<double>{1.0, std::numeric_limits<double>::infinity()};
	EXPECT_EQ(evaluation.parametersOutOfRange().size(), 1u);
}
}
}
