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
#include "anatomy/gui/browser/KeyComboBox.h"
#include "anatomy/gui/browser/KeyTreeView.h"
#include "anatomy/gui/browser/KeyModel.h"
#include "anatomy/gui/EvaluateLinearShapeModelController.h"
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "anatomy/gui/browser/PropertyInspectorWindow.h"
#include "anatomy/gui/browser/StoreTableModelSet.h"
#include "anatomy/gui/registration/ASCRegistrationController.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/lib/annotations/InteractiveObject.h"
#include "host/lib/data/DataGroup.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlPoint.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/gui/DefaultAlgorithmController.h"
#include "host/lib/gui/ExpandableGroupBox.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "host/lib/gui/TransformationMatrixWidget.h"
#include "host/lib/image/SharedImageSet.h"
#include "tests/anatomy/gui/HostWindow.h"
#include "tests/anatomy/processing/LabelMapFixtures.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"
#include "tests/anatomy/shapemodels/ShapeModelFixtures.h"
#include "tests/anatomy/structures/StructureFixtures.h"
#include "tests/support/HostAtStep.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QPointer>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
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

/// Opens the store menu of a store table (by its tab) on its first row.
QMenu* openStoreMenu(QTabWidget& tabs, int tab)
{
	auto* view = qobject_cast<QTableView*>(tabs.widget(tab));
	emit view->customContextMenuRequested(view->visualRect(view->model()->index(0, 0)).center());
	const QList<QMenu*> menus = view->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
	return menus.isEmpty() ? nullptr : menus.back();
}

/// The submenu of that title; null when there is none.
QMenu* submenu(const QMenu& menu, const QString& title)
{
	for (QAction* action : menu.actions())
		if (action->text() == title && action->menu())
			return action->menu();
	return nullptr;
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
		QPointer<QMenu> storeMenu(openStoreMenu(*browser->focusTabs(), 2));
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

/// A browser made outside the host (the host neither opens nor closes it) on a collection that
/// the main window holds in a group with an image "CT", with a point annotation on it. The
/// focused structure "S1" holds a mesh, a keypoint and an image, and the collection a keypoint
/// of its own, so that every menu has every entry: the structure menu with "Mask structure" and
/// "Set identifier", and the store menus of the focus meshes, keypoints and images and of the
/// collection's keypoints with their transfers to and from annotations and data.
struct BrowserOutsideTheHost
{
	MainWindowBase window;
	GenericASC* asc = nullptr;
	AnatomicalStructure* focused = nullptr;
	Data* image = nullptr;
	InteractiveObject* annotation = nullptr;
	std::unique_ptr<AnatomyPlugin::ASCAlgorithm> algorithm;
	std::unique_ptr<AnatomyPlugin::ASCAlgorithmController> browser;
	std::vector<QPointer<QMenu>> menus;

	BrowserOutsideTheHost()
	{
		TestSupport::ensureApplication();
		DataGroup* group = window.dataModel().addGroup("case");
		auto collection = collectionWithThree();
		collection->keypoints()["Kestrion.Position"].set(Eigen::Vector3d(5, 5, 5));
		focused = &collection->anatomicalStructure(1);
		focused->meshes().set("surface", StructureFixtures::makeMesh({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}));
		focused->images().set("ct", StructureFixtures::makeImageSet({4, 4, 4}, {1, 1, 1}));
		collection->setFocus(1);
		asc = collection.get();
		window.dataModel().add(std::move(collection), "spine", group);
		image = window.addData(StructureFixtures::makeImageSet({4, 4, 4}, {1, 1, 1}));
		window.dataModel().moveTo(image, group);
		auto* point = new GlPoint;
		point->setPoint(Eigen::Vector3d(1, 2, 3));
		annotation = new InteractiveObject(point, nullptr, true);
		annotation->setName("Kestrion.Q");
		window.annotationModel().add(annotation, asc);

		algorithm = std::make_unique<AnatomyPlugin::ASCAlgorithm>(*asc);
		browser = std::make_unique<AnatomyPlugin::ASCAlgorithmController>(algorithm.get());
		browser->setMainWindow(&window);
		browser->setDisplay(window.display());
		browser->init();
		browser->show();
		menus.emplace_back(openStructureMenu(*browser, 1));
		for (const int tab : {0, 2, 4})
			menus.emplace_back(openStoreMenu(*browser->focusTabs(), tab));
		menus.emplace_back(openStoreMenu(*browser->globalTabs(), 2));
	}
	~BrowserOutsideTheHost()
	{
		browser.reset();
		algorithm.reset();
	}
	/// Every entry of every menu that still exists, submenus included.
	void triggerEveryEntry() const
	{
		for (const QPointer<QMenu>& menu : menus)
			triggerAll(menu);
	}
	/// The menus that are still there and still offer an enabled entry.
	std::vector<QString> offering() const
	{
		std::vector<QString> titles;
		for (const QPointer<QMenu>& menu : menus)
			if (menu && menu->isEnabled())
				for (QAction* action : menu->findChildren<QAction*>())
					if (action->isEnabled() && !action->menu())
					{
						titles.push_back(action->text());
						break;
					}
		return titles;
	}
};

TEST(DeletionOrder, EveryMenuEntryOfABrowserOutsideTheHostAfterEachOfItsTargetsIsDeleted)
{
	{
		BrowserOutsideTheHost open;
		for (const QPointer<QMenu>& menu : open.menus)
			ASSERT_TRUE(menu);
		EXPECT_NE(submenu(*open.menus[0], "Mask structure"), nullptr);
		EXPECT_NE(submenu(*open.menus[2], "Add from Annotations"), nullptr);
		EXPECT_NE(submenu(*open.menus[3], "Add from Data"), nullptr);
	}
	// Each target goes while the menus are open; every entry is chosen at once (the menus still
	// exist), and again once the closed menus are released. Nothing may read what is gone.
	const std::vector<std::pair<std::string, std::function<void(BrowserOutsideTheHost&)>>> targets = {
		{"collection", [](BrowserOutsideTheHost& b) { b.window.dataModel().remove(b.asc); }},
		{"structure", [](BrowserOutsideTheHost& b) { b.asc->takeAnatomicalStructure(b.focused).reset(); }},
		{"entries", [](BrowserOutsideTheHost& b) {
			 b.focused->keypoints().take("Kestrion.P");
			 b.focused->meshes().take("surface");
			 b.focused->images().take("ct");
			 b.asc->keypoints().take("Kestrion.Position");
		 }},
		{"image", [](BrowserOutsideTheHost& b) { b.window.dataModel().remove(b.image); }},
		{"annotation", [](BrowserOutsideTheHost& b) { b.window.annotationModel().remove(b.annotation); }},
	};
	for (const auto& [name, remove] : targets)
	{
		SCOPED_TRACE(name);
		BrowserOutsideTheHost open;
		remove(open);
		open.triggerEveryEntry();
		settle();
		open.triggerEveryEntry();
		open.browser->repaint();
		clickAll(open.browser.get());
		if (name == "collection")
		{
			EXPECT_FALSE(open.browser->isEnabled());
			EXPECT_TRUE(open.offering().empty()) << "the detached browser's menus are closed or offer nothing";
		}
	}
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
	QPointer<QMenu> storeMenu(openStoreMenu(*browser.focusTabs(), 2));
	QPointer<QMenu> structureMenu(openStructureMenu(browser, 0));
	ASSERT_TRUE(storeMenu && structureMenu);
	asc.reset();
	EXPECT_EQ(algorithm.collection(), nullptr);
	EXPECT_FALSE(browser.isEnabled());
	EXPECT_EQ(browser.tableModel()->rowCount(), 0);
	EXPECT_EQ(browser.globalModels().keypoints->store(), nullptr);
	EXPECT_EQ(browser.focusModels().keypoints->store(), nullptr);
	browser.repaint();
	triggerAll(storeMenu);
	triggerAll(structureMenu);
	settle();
	triggerAll(storeMenu);
	triggerAll(structureMenu);
	emit browser.globalOrientation()->matrixChanged(Eigen::Matrix4d::Identity());
	emit browser.focusOrientation()->matrixChanged(Eigen::Matrix4d::Identity());
}

TEST(DeletionOrder, StructureBrowserWhoseOrientationEditDeletesTheCollection)
{
	// A receiver of the move, or of the focused structure's announcement after it, deletes the
	// collection: the host closes the browser with its algorithm while the edit is on its way, and
	// the edit touches neither afterwards.
	TestSupport::ensureApplication();
	enum Receiver
	{
		GlobalMove,
		FocusMove,
		FocusAnnouncement
	};
	for (const Receiver receiver : {GlobalMove, FocusMove, FocusAnnouncement})
	{
		SCOPED_TRACE(receiver);
		const bool focused = receiver != GlobalMove;
		MainWindowBase window;
		GenericASC* asc = static_cast<GenericASC*>(window.addData(collectionWithThree()));
		asc->setFocus(1);
		auto* browser = TestSupport::openInHost<AnatomyPlugin::ASCAlgorithmController>(window, "Anatomy;Anatomical Structures", DataList{asc});
		ASSERT_NE(browser, nullptr);
		QPointer<QWidget> widget(browser);
		bool armed = true;
		const SignalImpl<0>& heard = receiver == GlobalMove ? asc->signalMatrixChanged
			: receiver == FocusMove                          ? asc->anatomicalStructure(1).signalMatrixChanged
															 : asc->signalAnatomicalStructuresChanged;
		heard.connect([&] {
			if (std::exchange(armed, false))
				window.dataModel().remove(asc);
		});
		QLineEdit* field = (focused ? browser->focusOrientation() : browser->globalOrientation())->field(0, 3);
		field->setText(QStringLiteral("10"));
		emit field->editingFinished();
		EXPECT_FALSE(armed);
		EXPECT_TRUE(widget.isNull());
		EXPECT_TRUE(window.openAlgorithms().empty());
		settle();
	}
}

TEST(DeletionOrder, StructureBrowserWhoseEntryEditDeletesTheCollection)
{
	// A receiver of an entry's change deletes the collection: the host closes the browser with its
	// tables while the eye or the inspector is writing the entry.
	TestSupport::ensureApplication();
	for (const bool inspector : {false, true})
	{
		SCOPED_TRACE(inspector ? "inspector" : "eye");
		MainWindowBase window;
		GenericASC* asc = static_cast<GenericASC*>(window.addData(collectionWithThree()));
		asc->setFocus(1);
		KeyValueStore<Eigen::Vector3d>& keypoints = asc->anatomicalStructure(1).keypoints();
		keypoints["Kestrion.P"].modifyAttributes([](Properties& p) { p.setParam("flag", false); });
		auto* browser = TestSupport::openInHost<AnatomyPlugin::ASCAlgorithmController>(window, "Anatomy;Anatomical Structures", DataList{asc});
		ASSERT_NE(browser, nullptr);
		QPointer<QWidget> widget(browser);
		auto* model = browser->focusModels().keypoints.get();
		bool armed = true;
		keypoints.signalEntryChanged.connect([&](const std::string&, const Eigen::Vector3d&, auto&) {
			if (std::exchange(armed, false))
				window.dataModel().remove(asc);
		});
		if (inspector)
		{
			ASSERT_TRUE(model->inspect("Kestrion.P", QPoint()));
			auto* flag = qobject_cast<QAbstractButton*>(model->inspectorWidget()->editor("flag"));
			ASSERT_NE(flag, nullptr);
			flag->click();
		}
		else
			model->setData(model->index(0, 2), true);
		EXPECT_FALSE(armed);
		EXPECT_TRUE(widget.isNull());
		EXPECT_TRUE(window.openAlgorithms().empty());
		settle();
	}
}

/// A host window holding the three-structure collection focused on its second structure, with a
/// browser shown on it at `tab`; `deleteOnce` is a receiver that deletes the collection the first
/// time it hears, and `expectClosed` checks that the host closed the browser meanwhile.
struct ShownBrowser
{
	// The window is a widget: the application comes first.
	bool withApplication = (TestSupport::ensureApplication(), true);
	MainWindowBase window;
	GenericASC* asc = nullptr;
	AnatomyPlugin::ASCAlgorithmController* browser = nullptr;
	QPointer<QWidget> widget;
	bool armed = true;

	explicit ShownBrowser(int tab)
	{
		asc = static_cast<GenericASC*>(window.addData(collectionWithThree()));
		asc->setFocus(1);
		browser = TestSupport::openInHost<AnatomyPlugin::ASCAlgorithmController>(window, "Anatomy;Anatomical Structures", DataList{asc});
		if (!browser)
			return;
		browser->resize(700, 900);
		browser->show();
		if (tab >= 0)
			browser->focusTabs()->setCurrentIndex(tab);
		QCoreApplication::processEvents();
		widget = browser;
	}

	void deleteOnce()
	{
		if (std::exchange(armed, false))
			window.dataModel().remove(asc);
	}

	void expectClosed()
	{
		EXPECT_FALSE(armed);
		EXPECT_TRUE(widget.isNull());
		settle();
	}
};

TEST(DeletionOrder, StructureBrowserWhoseKeyEditorRenameDeletesTheCollection)
{
	// A key chosen in a store table's key editor renames the entry; a receiver of the rename
	// deletes the collection, and the host closes the browser while the table is committing the
	// editor.
	ShownBrowser shown(2);
	ASSERT_NE(shown.browser, nullptr);
	auto* table = qobject_cast<QTableView*>(shown.browser->focusTabs()->widget(2));
	ASSERT_NE(table, nullptr);
	table->edit(table->model()->index(0, 0));
	auto* box = table->findChild<internal::KeyComboBox*>();
	ASSERT_NE(box, nullptr);
	shown.asc->anatomicalStructure(1).keypoints().signalEntryRemoved.connect([&](const std::string&, const Eigen::Vector3d&) { shown.deleteOnce(); });
	emit box->treeView()->leafItemClicked(box->keyModel()->index(0, 0, box->keyModel()->index(0, 0)));
	emit table->itemDelegateForColumn(0)->commitData(box);
	shown.expectClosed();
}

TEST(DeletionOrder, StructureBrowserWhoseEyeClickDeletesTheCollection)
{
	// A click on an eye of the structure table or of a store table; a receiver of the change
	// deletes the collection, and the host closes the browser while that table is still handling
	// the click.
	for (const bool store : {false, true})
	{
		SCOPED_TRACE(store ? "store table" : "structure table");
		ShownBrowser shown(2);
		ASSERT_NE(shown.browser, nullptr);
		auto* table = store ? qobject_cast<QTableView*>(shown.browser->focusTabs()->widget(2)) : shown.browser->structureTable();
		const QModelIndex index = store ? table->model()->index(0, 2) : table->model()->index(1, internal::ASCTableModel::VisibilityColumn);
		const QPoint eye = table->visualRect(index).center();
		ASSERT_FALSE(table->visualRect(index).isEmpty());
		shown.asc->signalAnatomicalStructuresChanged.connect([&] { shown.deleteOnce(); });
		QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, eye);
		shown.expectClosed();
	}
}

TEST(DeletionOrder, StructureBrowserWhoseRowClickDeletesTheCollection)
{
	// A click on another row of the structure table focuses that structure; a receiver of the
	// focus change deletes the collection, and the host closes the browser meanwhile.
	ShownBrowser shown(-1);
	ASSERT_NE(shown.browser, nullptr);
	QTableView* table = shown.browser->structureTable();
	const QPoint row = table->visualRect(table->model()->index(2, 1)).center();
	shown.asc->signalSelectionChanged.connect([&] { shown.deleteOnce(); });
	QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row);
	shown.expectClosed();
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

TEST(DeletionOrder, ShapeModelPanelWhoseChoiceOrClickDeletesTheModel)
{
	// A structure chosen in the combo box, or a click on a slider's groove: a receiver of the focus
	// change or of the evaluation deletes the model, and the host closes the panel with its
	// evaluation while the combo box or the slider is still handling it.
	TestSupport::ensureApplication();
	for (const bool slider : {false, true})
	{
		SCOPED_TRACE(slider ? "slider" : "combo box");
		MainWindowBase window;
		auto* model = static_cast<AnatomicalStructureCollection*>(window.addData(ShapeModelFixtures::twoStructureModel()));
		auto* target = static_cast<AnatomicalStructureCollection*>(window.addData(ShapeModelFixtures::twoStructureModel()));
		auto* panel = TestSupport::openInHost<EvaluateLinearShapeModelController>(window, "Anatomy;Evaluate Linear Shape model",
			DataList{model, target});
		ASSERT_NE(panel, nullptr);
		ASSERT_FALSE(panel->sliders().empty());
		panel->resize(400, 400);
		panel->show();
		QPointer<QWidget> widget(panel);
		bool armed = true;
		const auto deleteModel = [&] {
			if (std::exchange(armed, false))
				window.dataModel().remove(model);
		};
		if (slider)
		{
			target->signalAnatomicalStructuresChanged.connect(deleteModel);
			QSlider* first = panel->sliders().front();
			QTest::mouseClick(first, Qt::LeftButton, Qt::NoModifier, QPoint(first->width() - 4, first->height() / 2));
		}
		else
		{
			model->signalSelectionChanged.connect(deleteModel);
			panel->comboBox()->setCurrentIndex(panel->comboBox()->currentIndex() == 0 ? 1 : 0);
		}
		EXPECT_FALSE(armed);
		EXPECT_TRUE(widget.isNull());
		EXPECT_TRUE(window.openAlgorithms().empty());
		settle();
	}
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

TEST(DeletionOrder, ShapeModelPanelWhoseEvaluationsReceiverDeletesAnInput)
{
	// A slider move evaluates into the given output; a receiver of the output's change deletes the
	// output or the model, and the host closes the panel with its evaluation there. The slider
	// move must not touch either afterwards.
	for (const bool deletesModel : {false, true})
	{
		SCOPED_TRACE(deletesModel ? "model" : "output");
		MainWindowBase window;
		Data* model = window.addData(ShapeModelFixtures::twoStructureModel());
		Data* target = window.addData(ShapeModelFixtures::twoStructureModel());
		auto* panel = TestSupport::openInHost<EvaluateLinearShapeModelController>(window, "Anatomy;Evaluate Linear Shape model",
			DataList{model, target});
		ASSERT_NE(panel, nullptr);
		QPointer<QWidget> widget(panel);
		ASSERT_FALSE(panel->sliders().empty());
		bool armed = true;
		static_cast<AnatomicalStructureCollection*>(target)->signalAnatomicalStructuresChanged.connect([&] {
			if (std::exchange(armed, false))
				window.dataModel().remove(deletesModel ? model : target);
		});
		panel->sliders().front()->setValue(50);
		EXPECT_FALSE(armed);
		settle();
		EXPECT_TRUE(widget.isNull());
		EXPECT_TRUE(window.openAlgorithms().empty());
	}
}

TEST(DeletionOrder, ShapeModelPanelWhoseOutputsFilingDeletesTheModel)
{
	// The panel hands its own output to the host as it opens; a receiver of that filing deletes
	// the model, and the host closes the panel with its evaluation before it has built anything.
	MainWindowBase window;
	Data* model = window.addData(ShapeModelFixtures::twoStructureModel());
	SignalReceiver host;
	window.dataModel().rootGroup()->signalChildAdded.connect(&host, [&](Data* added) {
		if (added != model && window.dataModel().contains(model))
			window.dataModel().remove(model);
	});
	EXPECT_EQ(TestSupport::openInHost<EvaluateLinearShapeModelController>(window, "Anatomy;Evaluate Linear Shape model", DataList{model}),
		nullptr);
	EXPECT_TRUE(window.openAlgorithms().empty());
	EXPECT_EQ(window.dataModel().dataList().size(), 1u) << "the output stays with the host";
	settle();
}

TEST(DeletionOrder, AnAlgorithmTheHostClosesDuringItsRunEndsItsRunFirst)
{
	// A receiver of the smoothing's progress deletes the collection: the host closes the algorithm
	// with its panel, and the run, still on the stack, ends at the deleted collection.
	MainWindowBase window;
	Data* collection = window.addData(LabelMapFixtures::boxes({{"A", "m", {0, 0, 0}, 6.0}, {"B", "n", {20, 0, 0}, 4.0}}));
	auto* panel = TestSupport::openInHost<DefaultAlgorithmController>(window, "Anatomy;Smooth Meshes", DataList{collection});
	ASSERT_NE(panel, nullptr);
	QPointer<QWidget> widget(panel);
	HostAtStep host("Smoothing meshes...", 1, [&] { window.dataModel().remove(collection); });
	panel->algorithm()->setProgress(&host);
	Log::ScopedCapture capture;
	panel->computeButton()->click();
	EXPECT_TRUE(widget.isNull());
	EXPECT_TRUE(window.openAlgorithms().empty());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to smooth meshes: the collection was deleted"});
}
}
