// Every panel, menu and inspector of the module, shown, then everything it points at deleted in
// every order and the panel used again: nothing reads what is gone (the sanitizer build checks),
// and each ends detached, hidden or disabled.
#include "anatomy/display/inspector/InspectStyleSheetsAlgorithm.h"
#include "anatomy/display/inspector/InspectStyleSheetsController.h"
#include "anatomy/display/inspector/StyleSheetsWidget.h"
#include "anatomy/gui/browser/ASCAlgorithm.h"
#include "anatomy/gui/browser/ASCAlgorithmController.h"
#include "anatomy/gui/browser/ASCTableModel.h"
#include "anatomy/gui/browser/AdditionalFeatures.h"
#include "anatomy/gui/EvaluateLinearShapeModelController.h"
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "anatomy/gui/browser/PropertyInspectorWindow.h"
#include "anatomy/gui/browser/StoreTableModelSet.h"
#include "anatomy/gui/registration/ASCRegistrationController.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/lib/annotations/InteractiveObject.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlPoint.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/gui/ExpandableGroupBox.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "host/lib/gui/TransformationMatrixWidget.h"
#include "host/lib/image/SharedImageSet.h"
#include "tests/anatomy/gui/HostWindow.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"
#include "tests/anatomy/shapemodels/ShapeModelFixtures.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
using Deletions = std::map<std::string, std::function<void()>>;

/// Calls `run` with every order of the names.
void forEveryOrder(std::vector<std::string> names, const std::function<void(const std::vector<std::string>&)>& run)
{
	std::sort(names.begin(), names.end());
	do
	{
		std::string trace;
		for (const std::string& name : names)
			trace += name + " ";
		SCOPED_TRACE(trace);
		run(names);
	} while (std::next_permutation(names.begin(), names.end()));
}

void settle()
{
	QCoreApplication::processEvents();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// Triggers every action of the menu and its submenus that still exist.
void triggerAll(QPointer<QMenu> menu)
{
	if (!menu)
		return;
	std::vector<QPointer<QAction>> actions;
	for (QAction* action : menu->actions())
		actions.emplace_back(action);
	for (const QPointer<QAction>& action : actions)
	{
		if (!action)
			continue;
		if (QMenu* sub = action->menu())
			triggerAll(sub);
		else if (menu)
			action->trigger();
	}
}

/// Clicks every enabled button of the widget that still exists.
void clickAll(QPointer<QWidget> widget)
{
	if (!widget)
		return;
	std::vector<QPointer<QAbstractButton>> buttons;
	for (QAbstractButton* button : widget->findChildren<QAbstractButton*>())
		buttons.emplace_back(button);
	for (const QPointer<QAbstractButton>& button : buttons)
		if (button && button->isEnabled() && button->text() != QStringLiteral("Compute"))
			button->click();
}

std::unique_ptr<GenericASC> collectionWithThree()
{
	auto asc = std::make_unique<GenericASC>();
	for (int i = 0; i < 3; ++i)
	{
		auto structure = std::make_unique<GenericAnatomicalStructure>("S" + std::to_string(i));
		structure->keypoints()["Kestrion.P"].set(Eigen::Vector3d(i, 0, 0));
		asc->addAnatomicalStructure(std::move(structure));
	}
	return asc;
}

/// Opens the store menu of the focus "Keypoints" table on its first row.
QMenu* openStoreMenu(AnatomyPlugin::ASCAlgorithmController& browser)
{
	auto* view = qobject_cast<QTableView*>(browser.focusTabs()->widget(2));
	emit view->customContextMenuRequested(view->visualRect(view->model()->index(0, 0)).center());
	const QList<QMenu*> menus = view->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
	return menus.isEmpty() ? nullptr : menus.back();
}

QMenu* openStructureMenu(AnatomyPlugin::ASCAlgorithmController& browser, int row)
{
	QTableView* table = browser.structureTable();
	emit table->customContextMenuRequested(table->visualRect(table->model()->index(row, 1)).center());
	const QList<QMenu*> menus = table->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
	return menus.isEmpty() ? nullptr : menus.back();
}
}

TEST(DeletionOrder, StructureBrowserWithItsMenusAndInspectors)
{
	TestSupport::ensureApplication();
	forEveryOrder({"annotation", "collection", "entry", "structure", "view"}, [](const std::vector<std::string>& order) {
		MainWindowBase window;
		GenericASC* asc = static_cast<GenericASC*>(window.addData(collectionWithThree()));
		asc->setFocus(1);
		auto* point = new GlPoint;
		point->setPoint(Eigen::Vector3d(1, 2, 3));
		auto* annotation = new InteractiveObject(point, nullptr, true);
		annotation->setName("Kestrion.Q");
		window.annotationModel().add(annotation, asc);
		window.display()->addView(std::make_unique<GlSliceView>(false));
		auto* browser = TestSupport::openInHost<AnatomyPlugin::ASCAlgorithmController>(window, "Anatomy;Anatomical Structures", DataList{asc});
		ASSERT_NE(browser, nullptr);
		QPointer<QWidget> widget(browser);
		browser->show();
		AnatomicalStructure* focused = &asc->anatomicalStructure(1);
		QPointer<QMenu> storeMenu(openStoreMenu(*browser));
		QPointer<QMenu> structureMenu(openStructureMenu(*browser, 1));
		ASSERT_TRUE(storeMenu && structureMenu);
		// The shared property inspector, bound to the focused structure.
		for (QAction* action : structureMenu->actions())
			if (action->text() == "Inspect properties")
				action->trigger();
		AnatomyPlugin::PropertyInspectorWindow* inspector = AnatomyPlugin::ASCAlgorithmController::AdditionalFeatures::instance().inspectorWindow();
		ASSERT_NE(inspector, nullptr);

		bool collectionGone = false, structureGone = false;
		const Deletions deletions{
			{"annotation", [&] { window.annotationModel().remove(annotation); }},
			{"collection", [&] {
				 window.dataModel().remove(asc);
				 collectionGone = true;
			 }},
			{"entry", [&] {
				 if (!collectionGone && !structureGone)
					 focused->keypoints().take("Kestrion.P");
			 }},
			{"structure", [&] {
				 if (!collectionGone)
					 asc->takeAnatomicalStructure(focused).reset();
				 structureGone = true;
			 }},
			{"view", [&] { window.display()->removeView(window.display()->views().front()); }},
		};
		for (const std::string& name : order)
		{
			deletions.at(name)();
			settle();
			// Used again after every step.
			triggerAll(storeMenu);
			triggerAll(structureMenu);
			if (widget)
			{
				widget->repaint();
				clickAll(widget);
			}
			if (inspector->box->isVisible())
				emit inspector->widget()->parameterChanged(QStringLiteral("flag"));
		}
		EXPECT_TRUE(widget.isNull()) << "the browser goes with its collection";
		EXPECT_EQ(inspector->inspected(), nullptr);
		EXPECT_FALSE(inspector->box->isVisible());
	});
}

TEST(DeletionOrder, StructureBrowserOutsideTheHostDetachesFromItsCollection)
{
	TestSupport::ensureApplication();
	auto asc = collectionWithThree();
	asc->setFocus(0);
	AnatomyPlugin::ASCAlgorithm algorithm(*asc);
	AnatomyPlugin::ASCAlgorithmController browser(&algorithm);
	browser.init();
	browser.show();
	QPointer<QMenu> menu(openStoreMenu(browser));
	asc.reset();
	settle();
	EXPECT_EQ(algorithm.collection(), nullptr);
	EXPECT_FALSE(browser.isEnabled());
	EXPECT_EQ(browser.tableModel()->rowCount(), 0);
	EXPECT_EQ(browser.globalModels().keypoints->store(), nullptr);
	EXPECT_EQ(browser.focusModels().keypoints->store(), nullptr);
	browser.repaint();
	triggerAll(menu);
	emit browser.globalOrientation()->matrixChanged(Eigen::Matrix4d::Identity());
	emit browser.focusOrientation()->matrixChanged(Eigen::Matrix4d::Identity());
}

TEST(DeletionOrder, RegistrationPanel)
{
	RegistrationFixtures::registerMethods();
	forEveryOrder({"fixed", "moving", "image", "output", "view"}, [](const std::vector<std::string>& order) {
		MainWindowBase window;
		DataGroup* group = window.dataModel().addGroup("case");
		auto f = RegistrationFixtures::collectionOf({}), m = RegistrationFixtures::collectionOf({});
		f->addAnatomicalStructure(RegistrationFixtures::structureWith("A", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}));
		m->addAnatomicalStructure(RegistrationFixtures::structureWith("A", {{1, 0, 0}, {11, 0, 0}, {1, 10, 0}}));
		std::map<std::string, Data*> items;
		items["fixed"] = f.get();
		items["moving"] = m.get();
		window.dataModel().add(std::move(f), "fixed", group);
		window.dataModel().add(std::move(m), "moving", group);
		items["image"] = window.addData(StructureFixtures::makeImageSet({4, 4, 4}, {1, 1, 1}));
		window.dataModel().moveTo(items["image"], group);
		Data* fixedImage = window.addData(StructureFixtures::makeImageSet({4, 4, 4}, {1, 1, 1}));
		window.display()->addView(std::make_unique<GlSliceView>(false));
		auto* panel = TestSupport::openInHost<ASCRegistrationController>(window, "Anatomy;Anatomies Registration",
			DataList{items["fixed"], items["moving"], fixedImage, items["image"]});
		ASSERT_NE(panel, nullptr);
		QPointer<QWidget> widget(panel);
		panel->show();
		panel->registrationComputeButton()->click();
		items["output"] = static_cast<ASCRegistration*>(panel->algorithm())->lastWorkingCopy();
		ASSERT_TRUE(window.dataModel().contains(items["output"]));

		for (const std::string& name : order)
		{
			if (name == "view")
				window.display()->removeView(window.display()->views().front());
			else
				window.dataModel().remove(items[name]);
			settle();
			if (!widget)
				continue;
			panel->interpolationSlider()->setValue(panel->interpolationSlider()->value() == 0 ? 99 : 0);
			clickAll(widget);
		}
		EXPECT_TRUE(widget.isNull()) << "the panel goes with its collections";
	});
}

TEST(DeletionOrder, StyleSheetInspector)
{
	forEveryOrder({"collection", "view"}, [](const std::vector<std::string>& order) {
		MainWindowBase window;
		Data* asc = window.addData(collectionWithThree());
		window.display()->addView(std::make_unique<GlSliceView>(false));
		auto* inspector = TestSupport::openInHost<AnatomyPlugin::InspectStyleSheetsController>(window, "Anatomy;Inspect Style Sheets", DataList{asc});
		ASSERT_NE(inspector, nullptr);
		QPointer<QWidget> widget(inspector);
		QListView* list = inspector->styleSheetsWidget()->listView();
		list->setCurrentIndex(list->model()->index(0, 0));
		for (const std::string& name : order)
		{
			if (name == "view")
				window.display()->removeView(window.display()->views().front());
			else
				window.dataModel().remove(asc);
			settle();
			if (widget)
				list->model()->setData(list->model()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
		}
		EXPECT_TRUE(widget.isNull());
	});
}

TEST(DeletionOrder, ShapeModelPanel)
{
	// The panel evaluates into its own output, which the host takes, or into a given collection.
	for (const bool given : {false, true})
		forEveryOrder({"model", "output", "panel"}, [given](const std::vector<std::string>& order) {
			SCOPED_TRACE(given ? "given output" : "own output");
			MainWindowBase window;
			Data* model = window.addData(ShapeModelFixtures::twoStructureModel());
			Data* target = given ? window.addData(ShapeModelFixtures::twoStructureModel()) : nullptr;
			auto* panel = TestSupport::openInHost<EvaluateLinearShapeModelController>(window, "Anatomy;Evaluate Linear Shape model",
				given ? DataList{model, target} : DataList{model});
			ASSERT_NE(panel, nullptr);
			QPointer<QWidget> widget(panel);
			panel->show();
			Data* output = target;
			for (Data* data : window.dataModel().dataList())
				if (data != model && data != target)
					output = data;
			ASSERT_NE(output, nullptr);
			ASSERT_FALSE(panel->sliders().empty());

			for (const std::string& name : order)
			{
				if (name == "panel")
				{
					if (widget)
						window.closeAlgorithm(panel->algorithm());
				}
				else
					window.dataModel().remove(name == "model" ? model : output);
				settle();
				if (!widget)
					continue;
				// Used again: every slider moves, and the other structure is chosen.
				for (QSlider* slider : panel->sliders())
					slider->setValue(slider->value() == 0 ? 50 : 0);
				panel->comboBox()->setCurrentIndex(panel->comboBox()->currentIndex() == 0 ? 1 : 0);
				widget->repaint();
			}
			EXPECT_TRUE(widget.isNull()) << "the panel goes with its model";
		});
}

TEST(DeletionOrder, ShapeModelPanelOutsideTheHostDetachesFromItsModel)
{
	TestSupport::ensureApplication();
	auto model = ShapeModelFixtures::twoStructureModel();
	EvaluateLinearShapeModel evaluation(*model, nullptr);
	EvaluateLinearShapeModelController panel(&evaluation);
	panel.init();
	panel.show();
	ASSERT_FALSE(panel.sliders().empty());
	model.reset();
	settle();
	EXPECT_FALSE(panel.isEnabled());
	EXPECT_TRUE(panel.sliders().empty());
	panel.setCoefficient(0, 50);
	panel.comboBox()->setCurrentIndex(1);
	panel.rebuildSliders();
	panel.repaint();
}
}
