#include "anatomy/gui/ASC2D3DRegistrationController.h"
#include "anatomy/shapemodels/ASC2D3DRegistration.h"
#include "host/ct/Mesh2D3DRegistrationAlgorithm.h"
#include "host/ct/gui/Mesh2D3DRegistrationController.h"
#include "host/lib/data/DataModel.h"
#include "host/lib/gui/ExpandableGroupBox.h"
#include "host/lib/gui/MainWindowBase.h"
#include "host/lib/gui/OptimizationDialog.h"
#include "host/lib/optimization/Optimizer.h"
#include "tests/anatomy/gui/HostWindow.h"
#include "tests/anatomy/shapemodels/ShapeModelFixtures.h"
#include "tests/support/HostAtStep.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtApplication.h"
#include "tests/support/TestProgress.h"
#include "tests/support/XRayViews.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace Kestrion
{
namespace
{
using namespace ShapeModelFixtures;

/// The input holds "P" (a keypoint, no mesh: nothing to compare) and "S" (a sphere); the model
/// holds "S" with two modes, and the X-rays show the sphere shifted by 3 mm. The focus is on "P".
struct Scene
{
	Scene()
	{
		registerFileBlocks();
		auto p = std::make_unique<GenericAnatomicalStructure>("P");
		p->keypoints()["P"].set(Eigen::Vector3d(0, 0, 40));
		input.addAnatomicalStructure(std::move(p));
		input.addAnatomicalStructure(modelStructure("S", 0));
		input.setFocus(0);
		model.addAnatomicalStructure(modelStructure("S", 2));
		auto shifted = modelStructure("S", 0, Eigen::Vector3d(3, 0, 0));
		xray = XRayViews::radiographs(*shifted->meshes().at("surface").value());
	}
	GenericASC input;
	GenericASC model;
	std::unique_ptr<SharedImageSet> xray;
};

/// The scene's data in a host window, the input focused on "S"; `registration()` makes the fit
/// the host would open on them.
struct HostedScene
{
	HostedScene()
	{
		scene.xray->setModality(Data::XRayModality);
		xray = window.addData(std::move(scene.xray));
		std::unique_ptr<AnatomicalStructureCollection> focused = scene.input.cloneCollection();
		focused->setFocus(1);
		input = window.addData(std::move(focused));
		model = window.addData(scene.model.cloneCollection());
	}
	std::unique_ptr<Algorithm> registration() const
	{
		return FactoryRegistry::instance().findAlgorithm("Anatomy;ASC 2D-3D Registration")->creator(DataList{xray, input, model});
	}
	Scene scene;
	MainWindowBase window;
	Data* xray = nullptr;
	Data* input = nullptr;
	Data* model = nullptr;
};

/// Runs `atStart` once, when the first task starts: the user closing something meanwhile.
class ActingProgress : public TestProgress
{
public:
	std::function<void()> atStart;

protected:
	void taskStarted(const Task& task) override
	{
		TestProgress::taskStarted(task);
		if (atStart)
			std::exchange(atStart, nullptr)();
	}
};

QAbstractButton* buttonReading(QWidget& widget, const QString& text)
{
	for (QAbstractButton* button : widget.findChildren<QAbstractButton*>())
		if (button->text() == text)
			return button;
	return nullptr;
}

TEST(ASC2D3DRegistrationController, ManualOptimizationOpensOnceTheComparisonExistsAndItsOptimizerStays)
{
	TestSupport::ensureApplication();
	Scene scene;
	Log::ScopedCapture log;
	ASC2D3DRegistration registration(*scene.xray, scene.input, &scene.model);
	ASSERT_EQ(registration.mesh2d3dRegistrationAlgorithm(), nullptr);
	ASC2D3DRegistrationController controller(&registration);
	controller.init();
	EXPECT_EQ(controller.meshRegistrationController(), nullptr);
	QCheckBox* manual = controller.manualOptimizationBox();
	ASSERT_NE(manual, nullptr);
	EXPECT_EQ(manual->text(), "Manual optimization");

	// Nothing to optimise on "P": the box ticks, no dialog.
	QTest::mouseClick(manual, Qt::LeftButton);
	EXPECT_TRUE(manual->isChecked());
	EXPECT_EQ(controller.optimizationDialog(), nullptr);

	// Focusing "S" makes the comparison, and with it the nested controller, folded in its box.
	scene.input.setFocus(1);
	ASSERT_NE(registration.mesh2d3dRegistrationAlgorithm(), nullptr);
	CT::Mesh2D3DRegistrationController* nested = controller.meshRegistrationController();
	ASSERT_NE(nested, nullptr);
	auto* box = controller.findChild<ExpandableGroupBox*>("meshRegistration");
	ASSERT_NE(box, nullptr);
	EXPECT_EQ(box->widget(), nested);
	EXPECT_FALSE(box->isExpanded());
	EXPECT_TRUE(nested->computeButton()->isVisibleTo(nested));  // its "compute" action was asked for
	EXPECT_TRUE(nested->similarityLabel()->text().startsWith("Similarity: 0."));

	// Untick, tick: the dialog; untick and tick again: the same dialog.
	QTest::mouseClick(manual, Qt::LeftButton);
	QTest::mouseClick(manual, Qt::LeftButton);
	OptimizationDialog* dialog = controller.optimizationDialog();
	ASSERT_NE(dialog, nullptr);
	EXPECT_TRUE(dialog->isVisible());
	QTest::mouseClick(manual, Qt::LeftButton);
	EXPECT_FALSE(dialog->isVisible());
	QTest::mouseClick(manual, Qt::LeftButton);
	EXPECT_EQ(controller.optimizationDialog(), dialog);
	EXPECT_TRUE(dialog->isVisible());

	// A manual run with the dialog's settings moves the pose; the registration keeps its optimiser.
	const std::shared_ptr<Optimizer> initial = registration.optimizer();
	const double before = *registration.costFunctionValue();
	dialog->methodBox()->setCurrentIndex(Optimizer::NelderMead);
	dialog->maxEvaluationsBox()->setValue(30);
	QTest::mouseClick(dialog->runButton(), Qt::LeftButton);
	const std::shared_ptr<Optimizer> manualOptimizer = registration.optimizer();
	ASSERT_NE(manualOptimizer, initial);
	EXPECT_EQ(manualOptimizer->method(), Optimizer::NelderMead);
	EXPECT_EQ(manualOptimizer->maxEvaluations(), 30);
	EXPECT_EQ(manualOptimizer->progressText(), "Optimizing manually");
	EXPECT_TRUE(manualOptimizer->logImprovements());
	EXPECT_LT(*registration.costFunctionValue(), before);
	EXPECT_EQ(registration.mesh2d3dRegistrationAlgorithm()->xray2D3D().nestedRegAlg(0).p_optimizing.value(), 0);

	// Compute fits with that optimiser: at most 30 evaluations a pass.
	QTest::mouseClick(controller.computeButton(), Qt::LeftButton);
	EXPECT_EQ(controller.statusLabel()->text(), "Done");
	EXPECT_EQ(registration.optimizer(), manualOptimizer);
	ASSERT_EQ(registration.results().size(), 1u);
	EXPECT_LE(registration.results()[0].evaluations, 60);

	// The reset button puts the focused structure back at its start.
	QAbstractButton* reset = buttonReading(controller, "Reset current structure");
	ASSERT_NE(reset, nullptr);
	registration.shapeModelCoefficients() = {0.5, 0.5};
	QTest::mouseClick(reset, Qt::LeftButton);
	EXPECT_EQ(registration.shapeModelCoefficients(), (std::vector<double>{0.0, 0.0}));
	EXPECT_NEAR(*registration.costFunctionValue(), before, 1e-9);
}

TEST(ASC2D3DRegistrationController, TheNestedControllerFollowsTheComparisonAndItsLevel)
{
	TestSupport::ensureApplication();
	Scene scene;
	scene.input.setFocus(1);
	ASC2D3DRegistration registration(*scene.xray, scene.input, &scene.model);
	ASC2D3DRegistrationController controller(&registration);
	controller.init();
	QPointer<QWidget> first = controller.meshRegistrationController();
	ASSERT_FALSE(first.isNull());  // built at once: the comparison already existed
	registration.signalMeshRegistrationCreated.emitSignal();
	CT::Mesh2D3DRegistrationController* second = controller.meshRegistrationController();
	ASSERT_NE(second, nullptr);
	EXPECT_TRUE(first.isNull());  // the previous one is gone
	EXPECT_EQ(controller.findChild<ExpandableGroupBox*>("meshRegistration")->widget(), second);

	CT::XRay2D3DRegistrationAlgorithm& xray = registration.mesh2d3dRegistrationAlgorithm()->xray2D3D();
	QSpinBox* level = second->levelBox();
	EXPECT_EQ(level->maximum(), xray.numLevels() - 1);
	level->setValue(2);
	EXPECT_EQ(xray.p_currentLevel.value(), 2);
	xray.p_currentLevel = 1;
	EXPECT_EQ(level->value(), 1);

	// A comparison whose "compute" action nobody asked for offers no Compute button.
	CT::Mesh2D3DRegistrationAlgorithm plain(*scene.xray, *scene.model.anatomicalStructure(0).meshes().at("surface").value());
	CT::Mesh2D3DRegistrationController plainController(&plain);
	EXPECT_FALSE(plainController.computeButton()->isVisibleTo(&plainController));
	EXPECT_TRUE(second->computeButton()->isVisibleTo(second));
}

TEST(ASC2D3DRegistrationController, OutputControllerAndRegistrationGoInAnyOrder)
{
	TestSupport::ensureApplication();
	enum Order
	{
		OutputControllerRegistration,
		ControllerOutputRegistration,
		ControllerRegistrationOutput
	};
	for (const Order order : {OutputControllerRegistration, ControllerOutputRegistration, ControllerRegistrationOutput})
	{
		SCOPED_TRACE(order);
		Scene scene;
		scene.input.setFocus(1);
		auto registration = std::make_unique<ASC2D3DRegistration>(*scene.xray, scene.input, &scene.model);
		auto controller = std::make_unique<ASC2D3DRegistrationController>(registration.get());
		Log::ScopedCapture log;
		controller->init();  // prepares: the output exists from here on
		std::unique_ptr<AnatomicalStructureCollection> output = registration->takeOutput().extractFirst<AnatomicalStructureCollection>();
		switch (order)
		{
		case OutputControllerRegistration:
			output.reset();
			// The panel's buttons reach nothing of it.
			QTest::mouseClick(controller->meshRegistrationController()->computeButton(), Qt::LeftButton);
			QTest::mouseClick(buttonReading(*controller, "Reset current structure"), Qt::LeftButton);
			QTest::mouseClick(controller->computeButton(), Qt::LeftButton);
			EXPECT_EQ(registration->status(), Algorithm::Failed);
			controller.reset();
			registration.reset();
			break;
		case ControllerOutputRegistration:
			controller.reset();
			output.reset();
			scene.input.setFocus(0);
			registration.reset();
			break;
		case ControllerRegistrationOutput:
			controller.reset();
			registration.reset();
			output.reset();
			break;
		}
	}
}

TEST(ASC2D3DRegistrationController, AManualRunSaysHowItEnded)
{
	TestSupport::ensureApplication();
	enum Ending
	{
		Converged,
		Canceled,
		Failed
	};
	const std::pair<Ending, const char*> cases[] = {
		{Converged, "Done"}, {Canceled, "Manual optimization canceled"}, {Failed, "Manual optimization failed"}};
	for (const auto& [ending, text] : cases)
	{
		SCOPED_TRACE(text);
		Scene scene;
		scene.input.setFocus(1);
		Log::ScopedCapture log;
		ASC2D3DRegistration registration(*scene.xray, scene.input, &scene.model);
		TestProgress progress(ending == Canceled ? 2 : -1, "Optimizing manually");
		registration.setProgress(&progress);
		ASC2D3DRegistrationController controller(&registration);
		controller.init();
		QTest::mouseClick(controller.manualOptimizationBox(), Qt::LeftButton);
		OptimizationDialog* dialog = controller.optimizationDialog();
		ASSERT_NE(dialog, nullptr);
		dialog->maxEvaluationsBox()->setValue(10);
		if (ending == Failed)
			registration.shapeModelCoefficients() = {std::nan(""), 0.0};  // no start to optimise from
		QTest::mouseClick(dialog->runButton(), Qt::LeftButton);
		EXPECT_EQ(controller.statusLabel()->text(), text);
		EXPECT_EQ(registration.mesh2d3dRegistrationAlgorithm()->xray2D3D().nestedRegAlg(0).p_optimizing.value(), 0);
	}
}

TEST(ASC2D3DRegistrationController, APanelClosedDuringAManualRunLeavesTheLevelsNoLongerOptimising)
{
	// Only the panel goes, as a layout closing it outside the host would: the registration stays
	// and must not keep comparing with X-ray pixels cached for a run that is over.
	TestSupport::ensureApplication();
	Scene scene;
	scene.input.setFocus(1);
	Log::ScopedCapture log;
	ASC2D3DRegistration registration(*scene.xray, scene.input, &scene.model);
	ActingProgress progress;
	registration.setProgress(&progress);
	auto controller = std::make_unique<ASC2D3DRegistrationController>(&registration);
	controller->init();
	QTest::mouseClick(controller->manualOptimizationBox(), Qt::LeftButton);
	ASSERT_NE(controller->optimizationDialog(), nullptr);
	controller->optimizationDialog()->maxEvaluationsBox()->setValue(10);
	progress.atStart = [&] { controller.reset(); };
	controller->runManually();
	EXPECT_EQ(controller, nullptr);
	CT::XRay2D3DRegistrationAlgorithm& xray = registration.mesh2d3dRegistrationAlgorithm()->xray2D3D();
	for (int level = 0; level < xray.numLevels(); ++level)
		EXPECT_EQ(xray.nestedRegAlg(level).p_optimizing.value(), 0) << level;
}

TEST(ASC2D3DRegistrationController, AManualRunAfterAnInputWasDeletedRunsNothingAndSaysSo)
{
	TestSupport::ensureApplication();
	Scene scene;
	scene.input.setFocus(1);
	Log::ScopedCapture log;
	ASC2D3DRegistration registration(*scene.xray, scene.input, &scene.model);
	ASC2D3DRegistrationController controller(&registration);
	controller.init();
	QTest::mouseClick(controller.manualOptimizationBox(), Qt::LeftButton);
	OptimizationDialog* dialog = controller.optimizationDialog();
	ASSERT_NE(dialog, nullptr);
	const std::shared_ptr<Optimizer> initial = registration.optimizer();

	// The comparison still holds the X-ray images: nothing may reach them once they are gone.
	scene.xray.reset();
	QTest::mouseClick(dialog->runButton(), Qt::LeftButton);
	EXPECT_EQ(registration.optimizer(), initial);
	EXPECT_EQ(controller.statusLabel()->text(), "Manual optimization failed: an input of the registration was deleted");
}

TEST(ASC2D3DRegistrationController, TheHostClosingTheRegistrationWhileThePanelWorksEndsThere)
{
	// A receiver of the preparation's progress as the panel opens, of the manual run's progress, or
	// of the evaluation that checks the cost before that run deletes the input: the host closes the
	// panel, then the registration.
	TestSupport::ensureApplication();
	TestSupport::registerModuleFactories();
	enum Trigger
	{
		OpeningProgress,
		RunProgress,
		CostBeforeTheRun
	};
	for (const Trigger trigger : {OpeningProgress, RunProgress, CostBeforeTheRun})
	{
		SCOPED_TRACE(trigger);
		HostedScene hosted;
		MainWindowBase& window = hosted.window;
		Log::ScopedCapture log;
		const std::function<void()> deleteInput = [&] { window.dataModel().remove(hosted.input); };
		HostAtStep progress(trigger == OpeningProgress ? "Running registrations..." : "Optimizing manually", trigger == OpeningProgress ? 1 : 3,
			trigger == CostBeforeTheRun ? std::function<void()>() : deleteInput);
		std::unique_ptr<Algorithm> registration = hosted.registration();
		ASSERT_NE(registration, nullptr);
		registration->setProgress(&progress);
		auto* panel = dynamic_cast<ASC2D3DRegistrationController*>(window.openAlgorithm(std::move(registration)));
		if (trigger == OpeningProgress)
		{
			EXPECT_EQ(panel, nullptr);
			EXPECT_TRUE(window.openAlgorithms().empty());
			continue;
		}
		ASSERT_NE(panel, nullptr);
		const QPointer<QWidget> alive(panel);
		QTest::mouseClick(panel->manualOptimizationBox(), Qt::LeftButton);
		ASSERT_NE(panel->optimizationDialog(), nullptr);
		panel->optimizationDialog()->maxEvaluationsBox()->setValue(20);
		SignalReceiver host;
		if (trigger == CostBeforeTheRun)
			panel->algorithm()->signalParametersChanged.connect(&host, deleteInput);
		panel->runManually();
		EXPECT_TRUE(alive.isNull());
		EXPECT_TRUE(window.openAlgorithms().empty());
		if (trigger == RunProgress)
		{
			const std::vector<std::string> errors = log.texts(Log::Error);
			ASSERT_FALSE(errors.empty());
			EXPECT_EQ(errors.back(), "Manual optimization failed: the registration was closed during the run");
		}
	}
}
TEST(ASC2D3DRegistrationController, TheHostClosingThePanelWhileItAnnouncesTheComparisonEndsItsOpening)
{
	// The panel opens on a focused structure with a mesh, so it announces the comparison the
	// preparation made; a receiver of that announcement deletes the input, and the host closes the
	// panel and the registration.
	TestSupport::ensureApplication();
	TestSupport::registerModuleFactories();
	HostedScene hosted;
	MainWindowBase& window = hosted.window;
	Log::ScopedCapture log;
	std::unique_ptr<Algorithm> registration = hosted.registration();
	ASSERT_NE(registration, nullptr);
	SignalReceiver host;
	int announcements = 0;
	// The first announcement comes from the preparation, the second from the panel.
	static_cast<ASC2D3DRegistration&>(*registration).signalMeshRegistrationCreated.connect(&host, [&] {
		if (++announcements == 2)
			window.dataModel().remove(hosted.input);
	});
	EXPECT_EQ(window.openAlgorithm(std::move(registration)), nullptr);
	EXPECT_EQ(announcements, 2);
	EXPECT_TRUE(window.openAlgorithms().empty());
}
TEST(ASC2D3DRegistrationController, TheHostClosingThePanelWhileTheNestedLevelChangesEndsThere)
{
	// A step of the nested level box announces the comparison's new level; a receiver of that
	// deletes the input, and the host closes the panel, the nested controller with its box, and
	// the registration with the comparison while the box is still handling the key.
	TestSupport::ensureApplication();
	TestSupport::registerModuleFactories();
	HostedScene hosted;
	MainWindowBase& window = hosted.window;
	Log::ScopedCapture log;
	auto* panel = dynamic_cast<ASC2D3DRegistrationController*>(window.openAlgorithm(hosted.registration()));
	ASSERT_NE(panel, nullptr);
	const QPointer<QWidget> alive(panel);
	CT::Mesh2D3DRegistrationController* nested = panel->meshRegistrationController();
	ASSERT_NE(nested, nullptr);
	QSpinBox* level = nested->levelBox();
	ASSERT_GT(level->maximum(), 0);
	SignalReceiver host;
	static_cast<ASC2D3DRegistration*>(panel->algorithm())->mesh2d3dRegistrationAlgorithm()->xray2D3D().signalParametersChanged.connect(
		&host, [&] { window.dataModel().remove(hosted.input); });
	QTest::keyClick(level, Qt::Key_Up);
	EXPECT_TRUE(alive.isNull());
	EXPECT_TRUE(window.openAlgorithms().empty());
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
}
}
