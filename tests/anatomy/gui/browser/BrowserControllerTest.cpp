/*
 * Drives the browser of a structure collection from both sides: through clicks, typed text and
 * menu choices, and through direct changes to the collection underneath. The state both sides
 * share is the collection's focus index, which the selected row, the focus group with its tables
 * and the orientation panel have to follow. Tests that need a focus at opening set it before they
 * build the browser, because the opening state is derived from it. Several tests delete the
 * collection, a structure or the browser itself in the middle of a notification or an edit, to pin
 * down who may still be reached afterwards.
 */
#include "anatomy/gui/browser/ASCAlgorithm.h"
#include "anatomy/gui/browser/ASCAlgorithmController.h"
#include "anatomy/gui/browser/ASCTableModel.h"
#include "anatomy/gui/browser/StoreContextMenu.h"
#include "anatomy/gui/browser/VisibilityDelegate.h"
#include "host/graph/Graph.h"
#include "host/lib/data/DataList.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/gui/ControllerDecorator.h"
#include "host/lib/gui/ExpandableGroupBox.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "host/lib/gui/QtHelpers.h"
#include "host/lib/gui/TransformationMatrixWidget.h"
#include "host/lib/mesh/PointCloud.h"
#include "tests/anatomy/gui/browser/BrowserDriver.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

namespace Kestrion
{
namespace
{
using namespace BrowserFixtures;
using AnatomyPlugin::ASCAlgorithm;
using AnatomyPlugin::ASCAlgorithmController;

TEST(StructureBrowser, AlgorithmTakesExactlyOneCollection)
{
	auto one = collectionOf(1);
	auto two = collectionOf(1);
	Mesh other;
	EXPECT_FALSE(ASCAlgorithm::createCompatible(DataList()));
	EXPECT_FALSE(ASCAlgorithm::createCompatible(DataList{one.get(), two.get()}));
	// Data of another kind beside the collection does not matter; only the number of collections
	// counts, so none and two are both refused above.
	EXPECT_TRUE(ASCAlgorithm::createCompatible(DataList{&other, one.get()}));
	Algorithm* made = nullptr;
	// With the second argument the call also creates the algorithm, which then belongs to the
	// caller; without it the call only answers the question.
	ASSERT_TRUE(ASCAlgorithm::createCompatible(DataList{one.get()}, &made));
	std::unique_ptr<Algorithm> owned(made);
	EXPECT_EQ(&static_cast<ASCAlgorithm*>(made)->asc(), one.get());
	EXPECT_EQ(ASCAlgorithmController::NumTableModelFeatures, 7u);
}

TEST(StructureBrowser, ChildItemsStayWhileAnyBrowserOfTheCollectionIsOpen)
{
	auto asc = collectionOf(3);
	std::vector<std::string> removed;
	SignalReceiver receiver;
	asc->signalChildRemoved.connect(&receiver, [&](Data* node) { removed.push_back(node->name()); });
	// An algorithm without any controller already counts as an open browser. Together with the one
	// in the block below there are two, and only the end of the second may switch the children
	// off.
	auto first = std::make_unique<ASCAlgorithm>(*asc);
	{
		Browser second(*asc);
		EXPECT_TRUE(asc->enableChildren());
		// One of the two closes: the other still shows the structures as children.
		first.reset();
		EXPECT_TRUE(asc->enableChildren());
		EXPECT_EQ(asc->children().size(), 3u);
		EXPECT_TRUE(removed.empty());
	}
	EXPECT_FALSE(asc->enableChildren());
	EXPECT_EQ(removed.size(), 3u);

	// A collection deleted under its browser leaves nothing behind for a later one.
	auto gone = std::make_unique<ASCAlgorithm>(*asc);
	// The collection goes first and the algorithm after it, so the algorithm's destructor runs
	// when there is no collection left to switch back.
	asc.reset();
	gone.reset();
	// The new collection may be placed at the address of the deleted one. A count kept by address
	// and not cleared would then leave its children enabled after both algorithms below have
	// ended.
	auto next = collectionOf(2);
	{
		ASCAlgorithm a(*next);
		ASCAlgorithm b(*next);
	}
	EXPECT_FALSE(next->enableChildren());
}

TEST(StructureBrowser, ACollectionDeletedAsItsChildItemsAreAnnouncedIsLetGo)
{
	auto asc = collectionOf(2);
	SignalReceiver receiver;
	// Runs while the algorithm is still being constructed: announcing the first child deletes the
	// collection that the constructor was given by reference. The constructor must therefore
	// notice the loss and finish with a null collection.
	asc->signalChildAdded.connect(&receiver, [&](Data*) { asc.reset(); });
	auto algorithm = std::make_unique<ASCAlgorithm>(*asc);
	EXPECT_EQ(asc, nullptr);
	EXPECT_EQ(algorithm->collection(), nullptr);
	algorithm.reset();
}

TEST(StructureBrowser, EmptyCollectionOpensOnGlobalData)
{
	auto asc = collectionOf(0);
	Browser browser(*asc);
	ASCAlgorithmController& c = browser.controller;
	EXPECT_TRUE(browser.decorator.isResizable());
	EXPECT_EQ(c.globalGroup()->title(), "Global data");
	EXPECT_EQ(c.structuresGroup()->title(), "Structures");
	EXPECT_TRUE(c.globalGroup()->isChecked());
	EXPECT_FALSE(c.structuresGroup()->isChecked());
	EXPECT_FALSE(c.focusGroup()->isVisible());
	EXPECT_EQ(c.structureTable()->model()->rowCount(), 0);
	// Seven tabs for the seven kinds of store, then the orientation. The tests address tabs by
	// position, so this order matters to them: 2 is the keypoints, 4 the images and 5 the planes.
	const QStringList tabs{"Meshes", "Point clouds", "Keypoints", "Splines", "Images", "Planes", "Graphs", "Orientation"};
	EXPECT_EQ(tabTitles(*c.globalTabs()), tabs);
	EXPECT_EQ(tabTitles(*c.focusTabs()), tabs);
	QTableView* keypoints = tab(*c.globalTabs(), 2);
	EXPECT_EQ(keypoints->columnWidth(0), 200);
	EXPECT_TRUE(keypoints->horizontalHeader()->stretchLastSection());
	EXPECT_FALSE(keypoints->verticalHeader()->isVisible());
	EXPECT_EQ(keypoints->horizontalHeader()->defaultAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
}

TEST(StructureBrowser, FocusSelectsTheRowAndTitlesTheFocusGroup)
{
	auto asc = collectionOf(5);
	asc->setFocus(2);
	Browser browser(*asc);
	ASCAlgorithmController& c = browser.controller;
	EXPECT_FALSE(c.globalGroup()->isChecked());
	EXPECT_TRUE(c.structuresGroup()->isChecked());
	EXPECT_TRUE(c.structureTable()->selectionModel()->isRowSelected(2, QModelIndex()));
	EXPECT_TRUE(c.focusGroup()->isVisible());
	// The title counts from one, so focus index 2 reads "3 of 5". An ampersand in the description
	// is doubled because a group box title would otherwise take it as the mark of a shortcut key.
	EXPECT_EQ(c.focusGroup()->title(),
		"Focus structure: 3 of 5, Name: " + QString::fromStdString(asc->anatomicalStructure(2).describe()).replace("&", "&&"));
	EXPECT_EQ(c.focusModels().keypoints->store(), &asc->anatomicalStructure(2).keypoints());
	EXPECT_EQ(c.focusModels().keypoints->rowCount(), 2);

	// A click focuses the row and rebinds the seven tables; the display redraws.
	const std::size_t updates = browser.display.updates();
	clickRow(*c.structureTable(), 4);
	EXPECT_EQ(asc->selection().focus(), 4);
	EXPECT_GT(browser.display.updates(), updates);
	EXPECT_EQ(c.focusModels().meshes->store(), &asc->anatomicalStructure(4).meshes());
	EXPECT_EQ(c.focusModels().pointclouds->store(), &asc->anatomicalStructure(4).pointclouds());
	EXPECT_EQ(c.focusModels().keypoints->store(), &asc->anatomicalStructure(4).keypoints());
	EXPECT_EQ(c.focusModels().splines->store(), &asc->anatomicalStructure(4).splines());
	EXPECT_EQ(c.focusModels().images->store(), &asc->anatomicalStructure(4).images());
	EXPECT_EQ(c.focusModels().planes->store(), &asc->anatomicalStructure(4).planes());
	EXPECT_EQ(c.focusModels().graphs->store(), &asc->anatomicalStructure(4).graphs());
	EXPECT_TRUE(c.focusGroup()->title().startsWith("Focus structure: 5 of 5"));

	// Ctrl-click on the selected row only deselects: the focus stays.
	clickRow(*c.structureTable(), 4, Qt::ControlModifier);
	EXPECT_FALSE(c.structureTable()->selectionModel()->isRowSelected(4, QModelIndex()));
	EXPECT_EQ(asc->selection().focus(), 4);

	// Ctrl-click adds a row: it takes the focus and the rows selected before stay selected.
	clickRow(*c.structureTable(), 1);
	clickRow(*c.structureTable(), 3, Qt::ControlModifier);
	EXPECT_EQ(asc->selection().focus(), 3);
	EXPECT_EQ(c.structureTable()->selectionModel()->selectedRows().size(), 2);

	// An invalid focus hides the group and detaches the tables.
	asc->setFocus(-1);
	EXPECT_FALSE(c.focusGroup()->isVisible());
	EXPECT_EQ(c.focusModels().keypoints->store(), nullptr);
}

TEST(StructureBrowser, OrientationEditsMoveCollectionOrFocusedStructure)
{
	auto asc = collectionOf(2);
	asc->setFocus(1);
	Browser browser(*asc);
	ASCAlgorithmController& c = browser.controller;
	int structureChanges = 0;
	SignalReceiver receiver;
	asc->signalAnatomicalStructuresChanged.connect(&receiver, [&] { ++structureChanges; });
	// A copy, taken before the move, because the edit below changes the stored keypoint itself.
	const Eigen::Vector3d keypointBefore = asc->anatomicalStructure(1).keypoints().at("Kestrion.P0").value();

	// Global: the collection moves with its structures.
	QLineEdit* tx = c.globalOrientation()->field(0, 3);
	tx->setText(QStringLiteral("10"));
	// Setting the text from code does not make a line edit emit this signal, so the end of the
	// edit is announced by hand.
	emit tx->editingFinished();
	EXPECT_DOUBLE_EQ(asc->matrixToWorld()(0, 3), 10.0);
	EXPECT_DOUBLE_EQ(asc->anatomicalStructure(1).keypoints().at("Kestrion.P0").value().x(), keypointBefore.x() + 10.0);
	EXPECT_EQ(structureChanges, 0);

	// Focus: only the focused structure, announced to the collection's listeners.
	QLineEdit* ty = c.focusOrientation()->field(1, 3);
	ty->setText(QStringLiteral("5"));
	emit ty->editingFinished();
	EXPECT_DOUBLE_EQ(asc->anatomicalStructure(1).matrixToWorld()(1, 3), 5.0);
	EXPECT_DOUBLE_EQ(asc->anatomicalStructure(0).matrixToWorld()(1, 3), 0.0);
	EXPECT_EQ(structureChanges, 1);

	// A move made elsewhere shows without feeding back.
	int edits = 0;
	QObject::connect(c.globalOrientation(), &TransformationMatrixWidget::matrixChanged, [&] { ++edits; });
	Eigen::Matrix4d elsewhere = Eigen::Matrix4d::Identity();
	elsewhere(2, 3) = -7;
	asc->setMatrixToWorld(elsewhere, false);
	// The expected text is formatted with the default locale, so the check holds whatever number
	// format the machine uses.
	EXPECT_EQ(c.globalOrientation()->field(2, 3)->text(), QLocale().toString(-7.0, 'g', 6));
	// The fields show six significant digits. If showing a matrix counted as an edit, the rounded
	// values would be written back over the exact ones.
	EXPECT_EQ(edits, 0);
}

TEST(StructureBrowser, AnOrientationEditWhoseMoveDeletesTheCollectionEndsThere)
{
	// A receiver of the move deletes the collection: the browser empties and the edit announces
	// nothing through the collection that is gone.
	for (const bool focused : {true, false})
	{
		std::unique_ptr<AnatomicalStructureCollection> asc = collectionOf(2);
		asc->setFocus(1);
		Browser browser(*asc);
		ASCAlgorithmController& c = browser.controller;
		// The signal is a member of the very object that its receiver deletes, so the deletion
		// happens in the middle of the emission. The reference dangles from then on and is not
		// used after the edit.
		const SignalImpl<0>& moved = focused ? asc->anatomicalStructure(1).signalMatrixChanged : asc->signalMatrixChanged;
		moved.connect([&] { asc.reset(); });
		QLineEdit* field = (focused ? c.focusOrientation() : c.globalOrientation())->field(0, 3);
		field->setText(QStringLiteral("10"));
		emit field->editingFinished();
		EXPECT_FALSE(asc) << focused;
		EXPECT_FALSE(c.isEnabled()) << focused;
	}
}

TEST(StructureBrowser, ABrowserThatGoesWhileAnOrientationFieldHasTheFocusMovesNothing)
{
	auto asc = collectionOf(2);
	asc->setFocus(1);
	ASCAlgorithm algorithm(*asc);
	// Allocated by hand instead of through the Browser fixture, so that the test can destroy the
	// controller at a chosen moment while the collection and the algorithm live on.
	auto* c = new ASCAlgorithmController(&algorithm);
	c->init();
	c->show();
	QApplication::setActiveWindow(c);
	QLineEdit* tx = c->focusOrientation()->field(0, 3);
	tx->setFocus();
	// A line edit ends its edit when it loses the keyboard focus, so the test means something only
	// if the field really has it. That in turn needs a shown and active window.
	ASSERT_EQ(QApplication::focusWidget(), tx);
	QTest::keyClicks(tx, "12");
	// Hiding the window takes the focus from the field after the browser's own members are gone.
	delete c;
	// Compared exactly, without tolerance: the typed digits were never confirmed, and the loss of
	// focus during destruction must not confirm them.
	EXPECT_EQ(asc->anatomicalStructure(1).matrixToWorld(), Eigen::Matrix4d::Identity());
}

TEST(StructureBrowser, AFocusedStructureMovedElsewhereIsEditedFromWhereItIsNow)
{
	auto asc = collectionOf(2);
	asc->setFocus(1);
	Browser browser(*asc);
	ASCAlgorithmController& c = browser.controller;
	AnatomicalStructure& focused = asc->anatomicalStructure(1);
	Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
	// A rotation gives the matrix entries that six digits cannot hold. The cosine of 0.5 is
	// 0.87758256..., shown as 0.877583, which is off by about 4e-7.
	moved.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	moved.block<3, 1>(0, 3) = Eigen::Vector3d(1, 2, 3);
	// Moved by something else (a registration, a script): the panel shows where it is now.
	focused.setMatrixToWorld(moved, true);
	EXPECT_TRUE(c.focusOrientation()->matrix().isApprox(moved));

	// Editing one value keeps the rest of the present pose.
	QLineEdit* tz = c.focusOrientation()->field(2, 3);
	tz->setText(QStringLiteral("9"));
	emit tz->editingFinished();
	Eigen::Matrix4d expected = moved;
	expected(2, 3) = 9;
	// The tolerance is tight enough to reject a pose read back from the displayed text: only the
	// edited value may come from a field, the others from the structure's present matrix.
	EXPECT_TRUE(focused.matrixToWorld().isApprox(expected, 1e-9)) << focused.matrixToWorld();

	// A structure no longer focused moves the panel no more.
	asc->setFocus(0);
	const Eigen::Matrix4d shown = c.focusOrientation()->matrix();
	focused.setMatrixToWorld(Eigen::Matrix4d::Identity(), true);
	EXPECT_TRUE(c.focusOrientation()->matrix().isApprox(shown));
	// Nor once it is gone.
	asc->setFocus(1);
	asc->takeAnatomicalStructure(&focused).reset();
	// Nothing is compared here. The move only has to run through without reaching the structure
	// just destroyed, to which the local reference now dangles as well.
	asc->anatomicalStructure(0).setMatrixToWorld(moved, true);
}

TEST(StructureBrowser, StructuresRemovedElsewhereResetTheTableAndDetachTheFocusTables)
{
	auto asc = collectionOf(3);
	asc->setFocus(2);
	// A boolean attribute, so that the inspector offers a check box that can be clicked after the
	// store is gone.
	asc->anatomicalStructure(2).keypoints()["Kestrion.P0"].modifyAttributes([](Properties& p) { p.setParam("flag", false); });
	Browser browser(*asc);
	ASCAlgorithmController& c = browser.controller;
	c.focusTabs()->setCurrentIndex(2);
	// Exposed, so that the repaints below draw the rows for real.
	QCoreApplication::processEvents();
	QTableView* keypoints = tab(*c.focusTabs(), 2);
	ASSERT_TRUE(keypoints->isVisible());
	ASSERT_TRUE(c.focusModels().keypoints->inspect("Kestrion.P0", QPoint()));
	auto* flag = qobject_cast<QCheckBox*>(c.focusModels().keypoints->inspectorWidget()->editor("flag"));
	ASSERT_NE(flag, nullptr);

	std::unique_ptr<AnatomicalStructure> taken = asc->takeAnatomicalStructure(&asc->anatomicalStructure(2));
	// Destroyed at once rather than kept until the end of the test, so a table still bound to its
	// stores would read freed memory in the repaints below.
	taken.reset();
	EXPECT_EQ(c.tableModel()->rowCount(), 2);
	EXPECT_EQ(c.structureTable()->model()->rowCount(), 2);
	// The focus index is still 2 but only two structures are left, so it names none and every
	// focus table has to let go of its store.
	c.focusModels().forEach([](auto& model) { EXPECT_EQ(model->store(), nullptr); });
	EXPECT_FALSE(c.focusModels().keypoints->inspector()->isVisible());
	c.structureTable()->viewport()->repaint();
	keypoints->viewport()->repaint();
	flag->click();  // reaches no store

	// Whatever holds the focus index afterwards is shown.
	asc->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("New"));
	EXPECT_EQ(c.tableModel()->rowCount(), 3);
	// No focus call was needed: the index stayed at 2, and the added structure now sits there.
	EXPECT_EQ(c.focusModels().keypoints->store(), &asc->anatomicalStructure(2).keypoints());
	asc->setFocus(1);
	// Removing the first of three moves the others down while the focus index stays 1. That
	// position held the middle structure before and holds "New" now, so the tables must be bound
	// again although the index did not change.
	asc->takeAnatomicalStructure(&asc->anatomicalStructure(0)).reset();
	EXPECT_EQ(c.focusModels().keypoints->store(), &asc->anatomicalStructure(1).keypoints());
	EXPECT_EQ(asc->anatomicalStructure(1).identifier(), "New");
	keypoints->viewport()->repaint();
	c.structureTable()->viewport()->repaint();
}

TEST(StructureBrowser, EyeTogglesOnLeftReleaseOnlyAndPaintsAnnounceNothing)
{
	auto asc = collectionOf(3);
	asc->setFocus(2);
	Browser browser(*asc);
	browser.controller.focusTabs()->setCurrentIndex(2);
	QTableView* view = tab(*browser.controller.focusTabs(), 2);
	QCoreApplication::processEvents();
	ASSERT_TRUE(view->isVisible());
	// An empty cell rectangle would mean the column is not laid out, and the clicks aimed at its
	// centre would miss the eye.
	ASSERT_FALSE(view->visualRect(view->model()->index(0, 2)).isEmpty());
	auto& keypoints = asc->anatomicalStructure(2).keypoints();
	int storeSignals = 0;
	SignalReceiver receiver;
	// Counts what the store announces, to show that painting the rows only reads the attributes.
	keypoints.signalEntryChanged.connect(&receiver, [&](const std::string&, const Eigen::Vector3d&, auto&) { ++storeSignals; });
	view->viewport()->repaint();
	browser.controller.structureTable()->viewport()->repaint();
	EXPECT_EQ(storeSignals, 0);

	const QPoint eye = view->visualRect(view->model()->index(0, 2)).center();
	// Reads the stored attributes anew at each call, so the checks below see what a click wrote to
	// the store and not what the view happens to paint.
	const auto hidden = [&] {
		bool flag = false;
		keypoints.at("Kestrion.P0").storedAttributes().param("hidden", flag);
		return flag;
	};
	// Press and release are sent separately to tell which of the two toggles; a single click could
	// not show it.
	QTest::mousePress(view->viewport(), Qt::LeftButton, {}, eye);
	EXPECT_FALSE(hidden());
	QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, eye);
	EXPECT_TRUE(hidden());
	QTest::mouseClick(view->viewport(), Qt::RightButton, {}, eye);
	EXPECT_TRUE(hidden());
	QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, eye);
	EXPECT_FALSE(hidden());

	auto* delegate = dynamic_cast<internal::VisibilityDelegate*>(view->itemDelegateForColumn(2));
	ASSERT_NE(delegate, nullptr);
	const int made = delegate->pixmapUpdates();
	EXPECT_GE(made, 1);
	view->viewport()->repaint();
	EXPECT_EQ(delegate->pixmapUpdates(), made);
	QtHelpers::setCustomUiScaling(1.5);
	view->viewport()->repaint();
	// The pixmaps are kept between paints and made again only when the scaling differs from the
	// one they were made for, hence one update more and not one for each paint.
	EXPECT_EQ(delegate->pixmapUpdates(), made + 1);
	// Dividing by the device pixel ratio gives the size in logical pixels, so the check also holds
	// on a high-density screen. At a scaling of 1.5, 36 corresponds to 24 unscaled.
	EXPECT_EQ(delegate->hiddenPixmap().size() / delegate->hiddenPixmap().devicePixelRatio(), QSize(36, 36));
	// The scaling applies to the whole process, so it is put back for the tests that run
	// afterwards.
	QtHelpers::setCustomUiScaling(1.0);
}

TEST(StructureBrowser, StoreMenusOfferTheirEntriesAndActOnTheClickedRow)
{
	auto asc = collectionOf(4);
	asc->setFocus(3);
	AnatomicalStructure& s = asc->anatomicalStructure(3);
	s.planes()["Kestrion.Plane"].set(Eigen::Vector4d(0, 0, 1, 0));
	s.images()["Kestrion.Image"].set(imageAt(Eigen::Vector3d(30, -20, 12)));
	s.meshes()["Kestrion.Mesh"].set(triangle());
	s.pointclouds()["Kestrion.Cloud"].set(std::make_unique<PointCloud>(std::vector<Eigen::Vector3d>{{1, 2, 3}}, nullptr, nullptr, "cloud"));
	s.splines()["Kestrion.Spline"].set(std::make_unique<Spline>(std::vector<Eigen::Vector3d>{{1, 2, 3}}));
	auto graph = std::make_unique<Graph>();
	graph->addNode({Eigen::Vector3d(1, 2, 3), 1.0});
	s.graphs()["Kestrion.Graph"].set(std::move(graph));
	Browser browser(*asc);
	QTabWidget& tabs = *browser.controller.focusTabs();

	// Each kind: its entries on a row ("Go To" for all but planes), none below the rows.
	for (int kind = 0; kind < 7; ++kind)
	{
		SCOPED_TRACE(tabs.tabText(kind).toStdString());
		QMenu* menu = openMenu(*tab(tabs, kind), 0);
		ASSERT_NE(menu, nullptr);
		const QStringList expected = kind == 5 ? QStringList{"Remove", "Inspect Properties"} : QStringList{"Remove", "Inspect Properties", "Go To"};
		EXPECT_EQ(entries(*menu), expected);
		// The text matches none of the entries, so nothing is removed and the rows are still there
		// for the steps below.
		choose(menu, "nothing");
		menu = openMenu(*tab(tabs, kind), -1);
		ASSERT_NE(menu, nullptr);
		EXPECT_TRUE(entries(*menu).isEmpty());
		choose(menu, "nothing");
	}
	// Opened on row 1 before everything is selected. The removal must go by the row the menu was
	// opened on: of P0, P1 and P2 only P1 disappears.
	QMenu* menu = openMenu(*tab(tabs, 2), 1);
	EXPECT_EQ(entries(*menu), (QStringList{"Remove", "Inspect Properties", "Go To"}));

	// "Remove" takes the clicked row only, whatever is selected.
	tab(tabs, 2)->selectAll();
	choose(menu, "Remove");
	EXPECT_EQ(s.keypoints().keys(), (std::set<std::string>{"Kestrion.P0", "Kestrion.P2"}));
	EXPECT_EQ(tab(tabs, 2)->model()->rowCount(), 2);

	// "Go To" centres the views on the image's bounds centre.
	choose(openMenu(*tab(tabs, 4), 0), "Go To");
	auto* slice = dynamic_cast<GlSliceView*>(browser.display.view2D(0)->view());
	ASSERT_NE(slice, nullptr);
	EXPECT_TRUE(slice->slice().center().isApprox(Eigen::Vector3d(30, -20, 12)));

	// "Inspect Properties" opens the table's box half a menu right and 10 pixels down.
	menu = openMenu(*tab(tabs, 2), 0);
	// Worked out before the choice is made, while the menu still exists with its position and
	// width.
	const QPoint corner = menu->pos() + QPoint(menu->width() / 2, 10);
	choose(menu, "Inspect Properties");
	ExpandableGroupBox* box = browser.controller.focusModels().keypoints->inspector();
	EXPECT_TRUE(box->isVisible());
	EXPECT_TRUE(box->title().endsWith("\"Kestrion.P0\""));
	EXPECT_EQ(box->pos(), corner);

	// A tab without store opens nothing.
	asc->setFocus(-1);
	EXPECT_EQ(openMenu(*tab(tabs, 2), -1), nullptr);
}

TEST(StructureBrowser, AThousandRightClicksLeaveNoMenuAlive)
{
	auto asc = collectionOf(2);
	asc->setFocus(1);
	Browser browser(*asc);
	QTableView& view = *tab(*browser.controller.focusTabs(), 2);
	ASSERT_TRUE(rightClickAThousandTimes(view, 0));
	// The search covers all descendants of the view and would find a menu that was merely hidden,
	// so each one must have been destroyed after it closed.
	EXPECT_TRUE(view.findChildren<QMenu*>().isEmpty());
}
}
}
