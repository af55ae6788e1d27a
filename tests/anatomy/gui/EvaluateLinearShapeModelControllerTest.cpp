#include "anatomy/gui/EvaluateLinearShapeModelController.h"
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "tests/support/LogCapture.h"
#include "host/lib/algorithm/ApplicationController.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "tests/anatomy/shapemodels/ShapeModelFixtures.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QPointer>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <utility>

namespace Kestrion
{
namespace
{
using namespace ShapeModelFixtures;

/// "plain" without deformation entries, then "A" (five modes and one further entry), then "B"
/// (three modes); the focus on "A".
std::unique_ptr<GenericASC> panelModel()
{
	auto model = std::make_unique<GenericASC>();
	model->addAnatomicalStructure(modelStructure("plain", 0));
	auto a = modelStructure("A", 5);
	a->deformations()["registration"].set(AnatomicalStructureDeformation());
	model->addAnatomicalStructure(std::move(a));
	model->addAnatomicalStructure(modelStructure("B", 3, Eigen::Vector3d(40, 0, 0)));
	model->setFocus(1);
	return model;
}

struct Panel
{
	explicit Panel(GenericASC& model, ApplicationController* application = nullptr)
		: evaluation(model, nullptr)
		, controller(&evaluation)
	{
		evaluation.signalDeformationComputed.connect([this] { ++evaluations; });
		controller.setApplication(application);
		controller.setDisplay(&display);
		controller.init();
	}
	// The application must exist before the first widget.
	bool qt = (TestSupport::ensureApplication(), true);
	DisplayWidgetMulti display;
	EvaluateLinearShapeModel evaluation;
	EvaluateLinearShapeModelController controller;
	int evaluations = 0;
};

std::vector<std::string> comboTexts(const QComboBox& combo)
{
	std::vector<std::string> texts;
	for (int i = 0; i < combo.count(); ++i)
		texts.push_back(combo.itemText(i).toStdString());
	return texts;
}

TEST(EvaluateLinearShapeModelController, ListsOnlyStructuresWithEntriesAndShowsTheFocusedOnesSliders)
{
	const auto model = panelModel();
	Log::ScopedCapture log;
	Panel panel(*model);
	EXPECT_EQ(comboTexts(*panel.controller.comboBox()), (std::vector<std::string>{"A", "B"}));
	EXPECT_EQ(log.texts(Log::Warning), std::vector<std::string>{"No shape model for structure plain, skipping"});
	for (const Log::Record& record : log.records())
		EXPECT_TRUE(record.level != Log::Warning || record.category.empty()) << record.text;
	// Found by identifier: focus index 1 is combo entry 0.
	EXPECT_EQ(panel.controller.comboBox()->currentIndex(), 0);
	const std::vector<QSlider*> sliders = panel.controller.sliders();
	ASSERT_EQ(sliders.size(), 6u);  // one per entry, whatever its key
	for (QSlider* slider : sliders)
	{
		EXPECT_EQ(slider->minimum(), -200);
		EXPECT_EQ(slider->maximum(), 200);
		EXPECT_EQ(slider->value(), 0);
		EXPECT_EQ(slider->orientation(), Qt::Horizontal);
	}
}

TEST(EvaluateLinearShapeModelController, MovingASliderSetsItsCoefficientAndEvaluatesOnce)
{
	const auto model = panelModel();
	Panel panel(*model);
	QSlider* fourth = panel.controller.sliders().at(3);
	fourth->setFocus();
	const std::size_t redraws = panel.display.updates();
	QTest::keyClick(fourth, Qt::Key_PageUp);  // one page step: 10
	EXPECT_EQ(panel.evaluation.p_coefficients.value(), (std::vector<double>{0, 0, 0, 0.1}));
	EXPECT_EQ(panel.evaluations, 1);
	// The views show the new instance: the host's display redraws.
	EXPECT_EQ(panel.display.updates(), redraws + 1);
	const std::vector<Eigen::Vector3d> moved = surface(panel.evaluation.result()->anatomicalStructure(1));
	const std::vector<Eigen::Vector3d> d = modeDisplacements(3, moved.size());
	EXPECT_LT((moved[5] - (surface(model->anatomicalStructure(1))[5] + 0.1 * d[5])).norm(), 1e-12);

	// The sixth slider has no mode behind it.
	Log::ScopedCapture log;
	panel.controller.sliders().at(5)->setValue(150);
	EXPECT_EQ(panel.evaluation.p_coefficients.value(), (std::vector<double>{0, 0, 0, 0.1, 0, 1.5}));
	const std::vector<std::string> errors = log.texts(Log::Error);
	EXPECT_EQ(std::count(errors.begin(), errors.end(), "Not enough PCA coefficients"), 2);
	EXPECT_EQ(panel.evaluation.status(), Algorithm::Failed);
}

TEST(EvaluateLinearShapeModelController, ASliderWhoseMoveFocusesAnotherStructureGoesOnlyAfterItsMove)
{
	// A receiver of the evaluation focuses "B": the sliders are rebuilt while the moved one is
	// still handling the click on its groove.
	const auto model = panelModel();
	Panel panel(*model);
	bool armed = true;
	panel.evaluation.signalDeformationComputed.connect([&] {
		if (std::exchange(armed, false))
			model->setFocus(2);
	});
	QSlider* fourth = panel.controller.sliders().at(3);
	QPointer<QSlider> moved(fourth);
	panel.controller.resize(400, 400);
	panel.controller.show();
	QTest::mouseClick(fourth, Qt::LeftButton, Qt::NoModifier, QPoint(fourth->width() - 4, fourth->height() / 2));
	EXPECT_FALSE(armed);
	EXPECT_EQ(panel.controller.sliders().size(), 3u);  // those of "B"
	EXPECT_FALSE(moved.isNull());
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_TRUE(moved.isNull());
}

TEST(EvaluateLinearShapeModelController, ChoosingAStructureFocusesModelAndOutputAndResetsTheSliders)
{
	const auto model = panelModel();
	Panel panel(*model);
	panel.controller.sliders().at(0)->setValue(50);
	panel.controller.comboBox()->setCurrentIndex(1);  // "B"
	EXPECT_EQ(model->focus(), 2);
	EXPECT_EQ(panel.evaluation.result()->focus(), 2);
	EXPECT_TRUE(panel.evaluation.p_coefficients.value().empty());
	ASSERT_EQ(panel.controller.sliders().size(), 3u);
	for (QSlider* slider : panel.controller.sliders())
		EXPECT_EQ(slider->value(), 0);

	// A focus change from elsewhere moves the combo box without running its handler again.
	model->setFocus(1);
	EXPECT_EQ(panel.controller.comboBox()->currentIndex(), 0);
	EXPECT_EQ(panel.controller.sliders().size(), 6u);
}

TEST(EvaluateLinearShapeModelController, StructuresSharingAnIdentifierAreChosenAndShownEachAsItself)
{
	// "plain", "A" (six entries), "B" (three), then a second "A" with two modes.
	const auto model = panelModel();
	model->addAnatomicalStructure(modelStructure("A", 2, Eigen::Vector3d(-40, 0, 0)));
	Panel panel(*model);
	QComboBox& combo = *panel.controller.comboBox();
	ASSERT_EQ(comboTexts(combo), (std::vector<std::string>{"A", "B", "A"}));
	combo.setCurrentIndex(2);
	EXPECT_EQ(model->focus(), 3);
	EXPECT_EQ(panel.evaluation.result()->focus(), 3);
	EXPECT_EQ(panel.controller.sliders().size(), 2u);
	EXPECT_EQ(combo.currentIndex(), 2);

	// Focused elsewhere: the combo box shows the entry of that very structure.
	model->setFocus(1);
	EXPECT_EQ(combo.currentIndex(), 0);
	model->setFocus(3);
	EXPECT_EQ(combo.currentIndex(), 2);
	EXPECT_EQ(panel.controller.sliders().size(), 2u);
}

TEST(EvaluateLinearShapeModelController, AnIdentifierThatIsNoUtf8IsChosenAndShownAsItself)
{
	// Identifiers come from files: a stray byte, and the replacement character a text makes of it,
	// are two structures.
	const std::string replacement = "A\xef\xbf\xbd";
	const std::string stray = "A\xff";
	auto model = std::make_unique<GenericASC>();
	model->addAnatomicalStructure(modelStructure(replacement, 3));
	model->addAnatomicalStructure(modelStructure(stray, 2, Eigen::Vector3d(40, 0, 0)));
	model->setFocus(0);
	Panel panel(*model);
	QComboBox& combo = *panel.controller.comboBox();
	ASSERT_EQ(combo.count(), 2);
	combo.setCurrentIndex(1);
	EXPECT_EQ(model->focus(), 1);
	EXPECT_EQ(panel.controller.sliders().size(), 2u);

	// Focused elsewhere: the combo box shows that structure's entry.
	model->setFocus(0);
	EXPECT_EQ(combo.currentIndex(), 0);
	model->setFocus(1);
	EXPECT_EQ(combo.currentIndex(), 1);
	// Entries found by identifier once the structures moved since the list was filled.
	model->takeAnatomicalStructure(&model->anatomicalStructure(0)).reset();
	model->addAnatomicalStructure(modelStructure(replacement, 3));
	model->setFocus(0);
	EXPECT_EQ(combo.currentIndex(), 1);
	model->setFocus(1);
	EXPECT_EQ(combo.currentIndex(), 0);
}

TEST(EvaluateLinearShapeModelController, NoFocusedStructureShowsNoSliders)
{
	const auto model = panelModel();
	Panel panel(*model);
	model->setFocus(0);  // "plain": not listed, no modes
	EXPECT_EQ(panel.controller.comboBox()->currentIndex(), -1);
	EXPECT_EQ(panel.controller.sliders().size(), 0u);
	model->setFocus(9);
	EXPECT_EQ(panel.controller.sliders().size(), 0u);
}

TEST(EvaluateLinearShapeModelController, OutputGoesToTheApplicationWhenThereIsOne)
{
	const auto model = panelModel();
	ApplicationController application;
	Panel panel(*model, &application);
	ASSERT_EQ(application.dataList().size(), 1u);
	EXPECT_EQ(application.dataList().get(0), static_cast<Data*>(panel.evaluation.result()));
	EXPECT_TRUE(panel.evaluation.takeOutput().empty());

	const auto other = panelModel();
	Panel alone(*other);
	EXPECT_EQ(alone.evaluation.takeOutput().size(), 1u);  // kept by the algorithm until then
}
}
}
