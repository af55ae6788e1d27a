/*
 * Drives the right-click menu of a browser's structure table and checks what its entries do to the
 * collection behind it. A typical test builds a collection, puts a Browser on it, opens the menu
 * on a row with openMenu, runs an entry by its text with choose, and compares the collection, the
 * signals or the widgets. Menu entries and the property inspector hang on Features::instance(),
 * which outlives the single test, so an entry added or an inspector bound in one test is still
 * there in the next. Several tests destroy structures, images, the collection or the browser while
 * a menu is open or a signal is being delivered, so the order of those steps matters.
 */
#include "anatomy/gui/browser/ASCTableModel.h"
#include "anatomy/gui/browser/AdditionalFeatures.h"
#include "anatomy/gui/browser/PropertyInspectorWindow.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/image/ExplicitIntensityMask.h"
#include "host/lib/gui/ExpandableGroupBox.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "tests/anatomy/gui/browser/BrowserDriver.h"
#include "tests/support/SolidShapes.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>

namespace Kestrion
{
namespace
{
using namespace BrowserFixtures;
using AnatomyPlugin::ASCAlgorithmController;
using Features = ASCAlgorithmController::AdditionalFeatures;

// Keeps the collection's order, so one comparison covers both which structures are left and how
// they are arranged.
std::vector<std::string> identifiers(const AnatomicalStructureCollection& asc)
{
	std::vector<std::string> out;
	for (const AnatomicalStructure* s : asc.anatomicalStructures())
		out.push_back(s->identifier());
	return out;
}

// Replaces the selection with whole rows. Select without a clear flag adds up over the loop, so
// {1, 4} ends with both rows selected; Rows widens the index in column 0 to its full row.
void selectRows(QTableView& table, std::initializer_list<int> rows)
{
	table.clearSelection();
	for (int row : rows)
		table.selectionModel()->select(table.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

TEST(StructureMenu, OpensOnRowsOnlyWithRemoveThenTheExtraEntriesInOrder)
{
	// An entry of another module, for structures named "S2" only; added before or after the
	// module's own entries joined, it is listed accordingly.
	const bool builtInsFirst = Features::instance().inspectorWindow() != nullptr;
	// The entry stays registered on the shared instance after this test, so the callback captures
	// nothing that could go out of scope. Its test for "S2" keeps it out of the exact list
	// compared for "S1" below.
	Features::instance().addMenuEntry([](QMenu* menu, AnatomicalStructure& structure, AnatomicalStructureCollection&, MainWindowBase*) {
		if (structure.identifier() == "S2")
			menu->addAction(QStringLiteral("Other module"));
	});
	auto asc = collectionOf(3);
	Browser browser(*asc);
	QTableView& table = *browser.controller.structureTable();
	// Row -1 names no structure, so no menu may come up.
	EXPECT_EQ(openMenu(table, -1), nullptr);

	QMenu* menu = openMenu(table, 2);
	ASSERT_NE(menu, nullptr);
	const QStringList own{"Copy to clipboard", "Inspect properties", "Set identifier"};
	// "Remove" leads in both orders; only the place of "Other module" depends on who registered
	// first.
	EXPECT_EQ(entries(*menu), (builtInsFirst ? QStringList{"Remove"} + own + QStringList{"Other module"}
											 : QStringList{"Remove", "Other module"} + own));
	EXPECT_TRUE(menu->actions().front()->shortcut().isEmpty());
	// Found by its text, because its position shifts by one when "Other module" was registered
	// before the module's own entries.
	EXPECT_EQ(menu->actions()[entries(*menu).indexOf("Copy to clipboard")]->shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
	// No entry bears this text: the menu is closed without running one.
	choose(menu, "nothing");
	// "S1" holds one mesh, but without a main window there are no image sets to offer.
	menu = openMenu(table, 1);
	EXPECT_EQ(entries(*menu), (QStringList{"Remove", "Copy to clipboard", "Mask structure", "Inspect properties", "Set identifier"}));
	ASSERT_NE(submenu(*menu, "Mask structure"), nullptr);
	// The submenu itself is still present, just empty.
	EXPECT_TRUE(submenu(*menu, "Mask structure")->actions().isEmpty());
	choose(menu, "Copy to clipboard");
	EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(asc->anatomicalStructure(1).describe()));
}

TEST(StructureMenu, RemoveTakesTheRowsSelectedWhenTheMenuOpenedAndKeepsTheFocusInRange)
{
	// One removal from the five structures "S0" to "S4".
	struct Case
	{
		const char* name;
		// Set after the menu has opened, so it must not change which rows are removed.
		int focus;
		std::initializer_list<int> selected;
		std::vector<std::string> left;
		// Index in the shortened collection, or -1 when no structure is left to focus.
		int focusAfter;
	};
	// Removing 1 and 4 leaves three structures, so focus 4 falls back to the last index, 2.
	// Removing 0 leaves four, so index 3 is still valid and stays, although it now names "S4"
	// instead of "S3".
	const Case cases[] = {
		{"focused last removed", 4, {1, 4}, {"S0", "S2", "S3"}, 2},
		{"before the focus: index kept", 3, {0}, {"S1", "S2", "S3", "S4"}, 3},
		{"every structure", 2, {0, 1, 2, 3, 4}, {}, -1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto asc = collectionOf(5);
		Browser browser(*asc);
		ASCAlgorithmController& controller = browser.controller;
		QTableView& table = *controller.structureTable();
		selectRows(table, c.selected);
		// Opened on a row that is itself selected, so the click falls inside the selection.
		QMenu* menu = openMenu(table, *c.selected.begin());
		// What is selected once the menu is open does not count.
		asc->setFocus(c.focus);
		choose(menu, "Remove");
		EXPECT_EQ(identifiers(*asc), c.left);
		EXPECT_EQ(asc->selection().focus(), c.focusAfter);
		EXPECT_EQ(table.model()->rowCount(), static_cast<int>(c.left.size()));
		// With nothing focused the whole group is hidden.
		EXPECT_EQ(controller.focusGroup()->isVisible(), c.focusAfter >= 0);
		if (c.focusAfter < 0)
			continue;
		EXPECT_TRUE(table.selectionModel()->isRowSelected(c.focusAfter, QModelIndex()));
		// The title counts from 1: focus 2 with three structures left reads "Focus structure: 3 of
		// 3". The name follows, hence startsWith.
		EXPECT_TRUE(controller.focusGroup()->title().startsWith(QStringLiteral("Focus structure: %1 of %2").arg(c.focusAfter + 1).arg(c.left.size())));
		// Compares addresses: the keypoint model must have moved on to the store of the structure
		// now focused, not kept that of a removed one.
		EXPECT_EQ(controller.focusModels().keypoints->store(), &asc->anatomicalStructure(c.focusAfter).keypoints());
		// Paints at once instead of waiting for the event loop, so that drawing the shortened
		// table is exercised within this case.
		table.viewport()->repaint();
	}

	// Rows gone by the time "Remove" runs are skipped.
	auto asc = collectionOf(3);
	Browser browser(*asc);
	QTableView& table = *browser.controller.structureTable();
	selectRows(table, {2});
	QMenu* menu = openMenu(table, 2);
	// The returned owner is reset on the spot, so "S2" is already destroyed when the entry runs.
	asc->takeAnatomicalStructure(&asc->anatomicalStructure(2)).reset();
	choose(menu, "Remove");
	EXPECT_EQ(identifiers(*asc), (std::vector<std::string>{"S0", "S1"}));
}

TEST(StructureMenu, RemoveTakesTheStructuresClickedWhenOthersWentWhileTheMenuWasOpen)
{
	auto asc = collectionOf(5);
	Browser browser(*asc);
	QTableView& table = *browser.controller.structureTable();
	selectRows(table, {1, 3});
	QMenu* menu = openMenu(table, 3);
	// Another part of the program removes the first structure: every row now names the next one.
	asc->takeAnatomicalStructure(&asc->anatomicalStructure(0)).reset();
	choose(menu, "Remove");
	// The menu opened on rows 1 and 3, that is "S1" and "S3". Once "S0" has gone, those rows name
	// "S2" and "S4"; removing by row number would leave "S1" and "S3" instead.
	EXPECT_EQ(identifiers(*asc), (std::vector<std::string>{"S2", "S4"}));
}

TEST(StructureMenu, ARemovalWhoseAnnouncementDeletesTheCollectionEndsThere)
{
	// A receiver of the first removal deletes the collection, alone (a browser outside the host)
	// or with the browser (the host closing it): the other rows are not taken out of the freed
	// collection, and a browser that stays is left detached.
	for (const bool withBrowser : {false, true})
	{
		SCOPED_TRACE(withBrowser);
		auto asc = collectionOf(4);
		// Held by pointer so that the receiver can destroy it in the middle of the removal.
		auto browser = std::make_unique<Browser>(*asc);
		QTableView& table = *browser->controller.structureTable();
		selectRows(table, {1, 3});
		QMenu* menu = openMenu(table, 1);
		int removals = 0;
		SignalReceiver receiver;
		asc->signalAnatomicalStructureRemoved.connect(&receiver, [&](AnatomicalStructure*) {
			++removals;
			// When both go, the browser goes first, since it was built on a reference to the
			// collection.
			if (withBrowser)
				browser.reset();
			asc.reset();
		});
		choose(menu, "Remove");
		EXPECT_EQ(asc, nullptr);
		// Two rows were selected, so a single announcement shows that the removal stopped after
		// the first.
		EXPECT_EQ(removals, 1);
		if (browser)
		{
			EXPECT_FALSE(browser->controller.isEnabled());
			EXPECT_EQ(browser->controller.tableModel()->rowCount(), 0);
		}
	}
}

TEST(StructureMenu, MaskOffersTheImageSetsBesideTheCollectionForAOneMeshStructure)
{
	// Must come before the window: Qt widgets cannot be created without an application object.
	TestSupport::ensureApplication();
	MainWindowBase window;
	DataGroup* group = window.dataModel().addGroup("case");
	auto owned = collectionOf(3);
	owned->anatomicalStructure(1).meshes()["Kestrion.Mesh"].set(SolidShapes::box(Eigen::Vector3d(-1, -1, -1), Eigen::Vector3d(1, 1, 1)));
	// Two meshes leave no single one to mask with, so this structure gets no "Mask structure"
	// entry at all.
	owned->anatomicalStructure(2).meshes()["Kestrion.A"].set(triangle());
	owned->anatomicalStructure(2).meshes()["Kestrion.B"].set(triangle());
	// Taken before the move below hands ownership to the data model; the same is done for the CT
	// images.
	GenericASC* asc = owned.get();
	window.dataModel().add(std::move(owned), "collection", group);
	auto ct = imageAt(Eigen::Vector3d::Zero());
	SharedImageSet* ctImages = ct.get();
	window.dataModel().add(std::move(ct), "CT & more", group);
	window.dataModel().add(imageAt(Eigen::Vector3d::Zero()), "MR", group);
	window.dataModel().add(imageAt(Eigen::Vector3d::Zero()), "elsewhere");
	Browser browser(*asc, &window);
	QTableView& table = *browser.controller.structureTable();

	QMenu* menu = openMenu(table, 2);
	EXPECT_EQ(submenu(*menu, "Mask structure"), nullptr);
	choose(menu, "nothing");
	menu = openMenu(table, 1);
	QMenu* images = submenu(*menu, "Mask structure");
	ASSERT_NE(images, nullptr);
	// Qt reads a single "&" in a menu text as a mnemonic mark, so the name "CT & more" appears
	// with it doubled. "elsewhere" was added without the group and is not offered.
	EXPECT_EQ(entries(*images), (QStringList{"CT && more", "MR"}));
	EXPECT_EQ(ctImages->mask(0), nullptr);
	choose(menu, "CT && more", images);
	EXPECT_NE(ctImages->mask(0), nullptr);
}

TEST(StructureMenu, MaskUsesTheClickedStructureWhenAnotherSharesItsIdentifier)
{
	TestSupport::ensureApplication();
	MainWindowBase window;
	DataGroup* group = window.dataModel().addGroup("case");
	auto owned = std::make_unique<GenericASC>();
	// The first "Twin" lies far from the image, the second covers it.
	for (const double x : {100.0, 0.0})
	{
		auto twin = std::make_unique<GenericAnatomicalStructure>("Twin");
		twin->meshes()["Kestrion.Mesh"].set(SolidShapes::box(Eigen::Vector3d(x - 5, -5, -5), Eigen::Vector3d(x + 5, 5, 5)));
		owned->addAnatomicalStructure(std::move(twin));
	}
	GenericASC* asc = owned.get();
	window.dataModel().add(std::move(owned), "collection", group);
	auto ct = imageAt(Eigen::Vector3d::Zero());
	SharedImageSet* images = ct.get();
	window.dataModel().add(std::move(ct), "CT", group);
	Browser browser(*asc, &window);
	// Row 1 comes first so that row 0 has to replace an existing mask: a leftover would still
	// count 16.
	for (const int row : {1, 0})
	{
		QMenu* menu = openMenu(*browser.controller.structureTable(), row);
		choose(menu, "CT", submenu(*menu, "Mask structure"));
		const auto* mask = dynamic_cast<const ExplicitIntensityMask*>(images->mask(0).get());
		ASSERT_NE(mask, nullptr);
		// Looking the structure up by identifier would find the first "Twin" for both rows and
		// give 0 for row 1 as well.
		EXPECT_EQ(mask->passingVoxels(), row == 1 ? 16u : 0u) << "row " << row;
	}
}

TEST(StructureMenu, AMaskEntryWhoseImageWasDeletedIsDisabledAndReachesNothing)
{
	TestSupport::ensureApplication();
	MainWindowBase window;
	DataGroup* group = window.dataModel().addGroup("case");
	auto owned = collectionOf(2);
	GenericASC* asc = owned.get();
	window.dataModel().add(std::move(owned), "collection", group);
	auto ct = imageAt(Eigen::Vector3d::Zero());
	SharedImageSet* images = ct.get();
	window.dataModel().add(std::move(ct), "CT", group);
	Browser browser(*asc, &window);
	QMenu* menu = openMenu(*browser.controller.structureTable(), 1);
	QMenu* mask = submenu(*menu, "Mask structure");
	ASSERT_NE(mask, nullptr);
	ASSERT_EQ(entries(*mask), QStringList{"CT"});
	// Fetched while the image still exists, to be run after it has gone.
	QAction* entry = mask->actions().front();
	// Removed with the menu still open, so the entry has to follow the deletion by itself.
	ASSERT_TRUE(window.dataModel().remove(images));
	EXPECT_FALSE(entry->isEnabled());
	// Even when run, it reaches no image.
	entry->trigger();
	choose(menu, "nothing");
}

TEST(StructureMenu, SetIdentifierOffersTheKeyTreeAndSetsTheWholeKey)
{
	auto asc = collectionOf(2);
	// Focuses the structure about to be renamed, so that the group title has to follow the new
	// name.
	asc->setFocus(0);
	Browser browser(*asc);
	int changes = 0;
	SignalReceiver receiver;
	asc->signalAnatomicalStructuresChanged.connect(&receiver, [&] { ++changes; });
	QMenu* menu = openMenu(*browser.controller.structureTable(), 0);
	QMenu* level = submenu(*menu, "Set identifier");
	ASSERT_NE(level, nullptr);
	EXPECT_EQ(entries(*level), QStringList{"Kestrion"});
	// Descends one submenu per part of the key. The assertion inside the loop matters because the
	// next round dereferences level.
	for (const char* inner : {"Kestrion", "Spine", "Vertebra", "Body"})
	{
		level = submenu(*level, inner);
		ASSERT_NE(level, nullptr) << inner;
	}
	EXPECT_TRUE(entries(*level).contains("Center"));
	choose(menu, "Center", level);
	// The chosen text is only the last part; the identifier joins the texts of all levels with
	// dots.
	EXPECT_EQ(asc->anatomicalStructure(0).identifier(), "Kestrion.Spine.Vertebra.Body.Center");
	// One choice makes one announcement.
	EXPECT_EQ(changes, 1);
	// The focused structure's new name is shown at once.
	EXPECT_EQ(browser.controller.focusGroup()->title().toStdString(),
		"Focus structure: 1 of 2, Name: " + asc->anatomicalStructure(0).describe());
}

TEST(StructureMenu, ANewIdentifierWhoseAnnouncementDeletesTheCollectionEndsThere)
{
	// A receiver of the identifier's change deletes the collection, and the host closes the
	// browser with it: the structures' change is then announced through nothing.
	auto asc = collectionOf(2);
	auto browser = std::make_unique<Browser>(*asc);
	QMenu* menu = openMenu(*browser->controller.structureTable(), 0);
	QMenu* level = submenu(*menu, "Set identifier");
	for (const char* inner : {"Kestrion", "Spine", "Vertebra", "Body"})
	{
		ASSERT_NE(level, nullptr) << inner;
		level = submenu(*level, inner);
	}
	ASSERT_NE(level, nullptr);
	SignalReceiver receiver;
	// Connected to the structure's own signal, which comes before the collection's. The structure,
	// its collection and the browser are thus freed while the renaming is still under way.
	asc->anatomicalStructure(0).signalParametersChanged.connect(&receiver, [&] {
		browser.reset();
		asc.reset();
	});
	choose(menu, "Center", level);
	EXPECT_EQ(asc, nullptr);
}

TEST(StructureMenu, InspectorForwardsEditsToTheStructureLastInspectedUntilItLeaves)
{
	auto asc = collectionOf(3);
	// Gives each structure the attribute whose editor is clicked later; all start at false, so a
	// toggle shows which one was reached.
	for (int i = 0; i < 3; ++i)
		asc->anatomicalStructure(i).attributes().setParam("flag", false);
	Browser browser(*asc);
	QTableView& table = *browser.controller.structureTable();
	std::vector<std::string> order;
	SignalReceiver receiver;
	asc->signalAnatomicalStructuresChanged.connect(&receiver, [&] { order.push_back("structures"); });
	asc->signalSelectionChanged.connect(&receiver, [&] { order.push_back("selection"); });
	const auto flag = [&](int index) {
		bool value = false;
		asc->anatomicalStructure(index).attributes().param("flag", value);
		return value;
	};

	QMenu* menu = openMenu(table, 1);
	// Measured while the menu is open: halfway along its width and 10 pixels below its top, where
	// the inspector is expected to appear.
	const QPoint corner(menu->x() + menu->width() / 2, menu->y() + 10);
	choose(menu, "Inspect properties");
	AnatomyPlugin::PropertyInspectorWindow& inspector = *Features::instance().inspectorWindow();
	EXPECT_TRUE(inspector.box->isVisible());
	EXPECT_EQ(inspector.box->pos(), corner);
	EXPECT_EQ(inspector.box->title(), "Inspect Properties of \"" + QString::fromStdString(asc->anatomicalStructure(1).describe()) + "\"");
	EXPECT_TRUE(order.empty());  // filling is no edit

	// Another menu opened and closed without inspecting changes nothing.
	choose(openMenu(table, 2), "nothing");
	auto* box = qobject_cast<QCheckBox*>(inspector.widget()->editor("flag"));
	ASSERT_NE(box, nullptr);
	// Toggles the box to true. The menu opened on row 2 in between must not have rebound the
	// inspector, so the edit lands in structure 1 alone.
	box->click();
	EXPECT_EQ((std::vector<bool>{flag(0), flag(1), flag(2)}), (std::vector<bool>{false, true, false}));
	// The structures' change is announced before the selection's, and each of them once.
	EXPECT_EQ(order, (std::vector<std::string>{"structures", "selection"}));

	// Once the structure has left the collection the inspector hides and edits go nowhere.
	std::unique_ptr<AnatomicalStructure> taken = asc->takeAnatomicalStructure(&asc->anatomicalStructure(1));
	taken.reset();
	EXPECT_FALSE(inspector.box->isVisible());
	EXPECT_EQ(inspector.inspected(), nullptr);
	// Drops what was recorded so far, so that an entry found below can only stem from the click.
	order.clear();
	// The checkbox is still there after the inspector has let go, so a click on it must find no
	// structure to write to.
	box->click();
	EXPECT_TRUE(order.empty());

	// Inspecting again binds again.
	choose(openMenu(table, 0), "Inspect properties");
	EXPECT_EQ(inspector.inspected(), &asc->anatomicalStructure(0));
}

TEST(StructureMenu, AnInspectorEditKeepsWhatChangedInTheStructureSinceItOpened)
{
	auto asc = collectionOf(2);
	asc->anatomicalStructure(1).attributes().setParam("flag", false);
	asc->anatomicalStructure(1).attributes().setParam("hidden", false);
	Browser browser(*asc);
	QTableView& table = *browser.controller.structureTable();
	choose(openMenu(table, 1), "Inspect properties");
	AnatomyPlugin::PropertyInspectorWindow& inspector = *Features::instance().inspectorWindow();
	ASSERT_EQ(inspector.inspected(), &asc->anatomicalStructure(1));
	// The eye of its row hides the structure while the inspector is open.
	ASSERT_TRUE(table.model()->setData(table.model()->index(1, internal::ASCTableModel::VisibilityColumn), true));
	// Then the inspector edits another attribute: the structure stays hidden.
	auto* box = qobject_cast<QCheckBox*>(inspector.widget()->editor("flag"));
	ASSERT_NE(box, nullptr);
	// Only "flag" may be written. Putting back all attributes as they were when the inspector
	// opened would turn "hidden" to false again.
	box->click();
	bool hidden = false, flag = false;
	asc->anatomicalStructure(1).attributes().param("hidden", hidden);
	asc->anatomicalStructure(1).attributes().param("flag", flag);
	EXPECT_TRUE(hidden);
	EXPECT_TRUE(flag);
}

TEST(StructureMenu, AnInspectorEditWhoseAnnouncementTakesTheStructureOrTheCollectionEndsThere)
{
	// A receiver of the edit's first announcement takes the structure out, or deletes the whole
	// collection: the edit then announces nothing more, through nothing that has gone.
	for (const bool wholeCollection : {false, true})
	{
		auto asc = collectionOf(2);
		asc->anatomicalStructure(1).attributes().setParam("flag", false);
		auto browser = std::make_unique<Browser>(*asc);
		choose(openMenu(*browser->controller.structureTable(), 1), "Inspect properties");
		AnatomyPlugin::PropertyInspectorWindow& inspector = *Features::instance().inspectorWindow();
		auto* box = qobject_cast<QCheckBox*>(inspector.widget()->editor("flag"));
		ASSERT_NE(box, nullptr);
		int selections = 0;
		SignalReceiver receiver;
		asc->signalSelectionChanged.connect(&receiver, [&] { ++selections; });
		// Ends the structure's life during the edit's first announcement. The count check lets the
		// removal happen once: a further call finds one structure, and index 1 no longer exists.
		asc->signalAnatomicalStructuresChanged.connect(&receiver, [&] {
			if (wholeCollection)
			{
				browser.reset();
				asc.reset();
			}
			else if (asc->numAnatomicalStructures() == 2)
				asc->takeAnatomicalStructure(&asc->anatomicalStructure(1)).reset();
		});
		box->click();
		// The inspector belongs to the shared features, so it can still be asked after the browser
		// and the collection are gone.
		EXPECT_EQ(inspector.inspected(), nullptr) << wholeCollection;
		EXPECT_FALSE(inspector.box->isVisible()) << wholeCollection;
		if (!wholeCollection)
		{
			EXPECT_EQ(asc->numAnatomicalStructures(), 1);
			// The edit stops after its first announcement, so this one comes from the removal; a
			// second would mean the edit had gone on.
			EXPECT_EQ(selections, 1);
		}
	}
}

TEST(StructureMenu, InspectorLetsGoOfACollectionThatIsDestroyed)
{
	auto asc = collectionOf(1);
	{
		Browser browser(*asc);
		choose(openMenu(*browser.controller.structureTable(), 0), "Inspect properties");
	}
	AnatomyPlugin::PropertyInspectorWindow& inspector = *Features::instance().inspectorWindow();
	// The browser is already destroyed here, yet the inspector stays bound: its hold depends on
	// the collection, not on the browser that opened it.
	EXPECT_NE(inspector.inspected(), nullptr);
	asc.reset();
	EXPECT_EQ(inspector.inspected(), nullptr);
	EXPECT_FALSE(inspector.box->isVisible());
}

TEST(StructureMenu, AThousandRightClicksLeaveNoMenuAlive)
{
	auto asc = collectionOf(2);
	Browser browser(*asc);
	QTableView& table = *browser.controller.structureTable();
	ASSERT_TRUE(rightClickAThousandTimes(table, 1));
	// Searches all descendants of the table, so a menu left parented to it after any of the clicks
	// would show up.
	EXPECT_TRUE(table.findChildren<QMenu*>().isEmpty());
}
}
}
