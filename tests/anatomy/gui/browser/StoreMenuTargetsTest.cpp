// Store menus and the key editor act on what the user clicked or chose, whatever happened to the
// tables between opening and choosing.
#include "anatomy/gui/browser/KeyComboBox.h"
#include "anatomy/gui/browser/KeyItemDelegate.h"
#include "anatomy/gui/browser/KeyModel.h"
#include "anatomy/gui/browser/KeyTreeView.h"
#include "anatomy/gui/browser/KeyValueStoreTableModel.h"
#include "anatomy/gui/browser/StoreContextMenu.h"
#include "anatomy/gui/browser/StructureMenuEntries.h"
#include "anatomy/keys/KeyTextList.h"
#include "host/lib/annotations/InteractiveObject.h"
#include "host/lib/display/GlPoint.h"
#include "tests/anatomy/gui/browser/BrowserDriver.h"
#include "tests/anatomy/io/IoFixture.h"
#include "tests/support/ShownToolTip.h"

#include <gtest/gtest.h>

#include <QHeaderView>

namespace Kestrion
{
namespace
{
using namespace BrowserFixtures;

/// The "Keypoints" table of the focus group.
QTableView& focusKeypoints(AnatomyPlugin::ASCAlgorithmController& controller)
{
	// Relies on the order of the tabs, not on their titles: keypoints are at index 2, here as in
	// the global group. If the tabs are reordered, this number has to follow.
	return *tab(*controller.focusTabs(), 2);
}

// Opens menus while "S2" has the focus, moves the focus to "S1" and only then chooses, so an entry
// that asked for the current focus or the table's current store would hit the wrong structure.
TEST(StoreMenuTargets, EntriesActOnTheStructureClickedAfterTheFocusMoved)
{
	auto asc = collectionOf(3);
	MainWindowBase window;
	asc->setFocus(2);
	Browser browser(*asc, &window);
	auto* point = new GlPoint;
	point->setPoint(Eigen::Vector3d(7, 8, 9));
	auto* annotation = new InteractiveObject(point, nullptr, true);
	// The submenu lists the annotation under this name, and `choose` finds the entry by it.
	annotation->setName("Kestrion.Q");
	ASSERT_GE(window.annotationModel().add(annotation, asc.get()), 0);

	// "S2" holds P0 and P1, "S1" holds P0 alone. Both P0 start at (0, 0, 0), so a replacement that
	// went to the wrong structure would show.
	const KeyValueStore<Eigen::Vector3d>& clicked = asc->anatomicalStructure(2).keypoints();
	const KeyValueStore<Eigen::Vector3d>& other = asc->anatomicalStructure(1).keypoints();
	// Both menus are opened before either is used: row 0 is P0 and row 1 is P1, and the first menu
	// has to survive the opening of the second.
	QMenu* replace = openMenu(focusKeypoints(browser.controller), 0);
	QMenu* remove = openMenu(focusKeypoints(browser.controller), 1);
	ASSERT_NE(replace, nullptr);
	ASSERT_NE(remove, nullptr);
	asc->setFocus(1);
	// Makes sure the table has already switched to "S1"; otherwise the choices below would prove
	// nothing.
	ASSERT_EQ(browser.controller.focusModels().keypoints->store(), &other);

	// `choose` runs deferred deletions, so a menu pointer is not used again after it.
	choose(replace, "Kestrion.Q", submenu(*replace, "Replace Value from Annotations"));
	EXPECT_EQ(clicked.at("Kestrion.P0").value(), Eigen::Vector3d(7, 8, 9));
	EXPECT_EQ(other.at("Kestrion.P0").value(), Eigen::Vector3d(0, 0, 0));
	choose(remove, "Remove");
	EXPECT_FALSE(clicked.contains("Kestrion.P1"));
	EXPECT_EQ(other.size(), 1u);

	// The clicked structure gone: the entries of a menu opened on it do nothing.
	asc->setFocus(2);
	QMenu* late = openMenu(focusKeypoints(browser.controller), 0);
	// The structure is handed over and destroyed at once. From here on `clicked` dangles, so just
	// `other` may be read.
	asc->takeAnatomicalStructure(&asc->anatomicalStructure(2)).reset();
	choose(late, "Remove");
	EXPECT_EQ(other.size(), 1u);
}

TEST(StoreMenuTargets, GoToAfterTheDisplayWasTornDownLeavesItAlone)
{
	auto asc = collectionOf(2);
	asc->setFocus(1);
	// `collectionOf` puts no keypoints on the collection itself; this one gives the global table a
	// row to open its menu on.
	asc->keypoints()["Kestrion.Own"].set(Eigen::Vector3d(1, 2, 3));
	// Held by pointer rather than through `Browser`, whose display is a member declared before the
	// controller and so outlives it. Here the display has to die first, with both menus open.
	auto display = std::make_unique<DisplayWidgetMulti>();
	display->addView(std::make_unique<GlSliceView>(false));
	AnatomyPlugin::ASCAlgorithm algorithm(*asc);
	AnatomyPlugin::ASCAlgorithmController controller(&algorithm);
	controller.setDisplay(display.get());
	controller.init();
	controller.show();
	QMenu* focusMenu = openMenu(focusKeypoints(controller), 0);
	QMenu* globalMenu = openMenu(*tab(*controller.globalTabs(), 2), 0);
	ASSERT_NE(focusMenu, nullptr);
	ASSERT_NE(globalMenu, nullptr);

	display.reset();
	// The tables no longer name the display, and "Go To" reaches nothing that is gone.
	EXPECT_EQ(controller.focusModels().keypoints->display(), nullptr);
	EXPECT_EQ(controller.globalModels().keypoints->display(), nullptr);
	choose(focusMenu, "Go To");
	choose(globalMenu, "Go To");
	EXPECT_TRUE(asc->anatomicalStructure(1).keypoints().contains("Kestrion.P0"));
	EXPECT_TRUE(asc->keypoints().contains("Kestrion.Own"));
}

/// A shown keypoint table whose key column edits through the key delegate.
struct KeyEditorTable
{
	KeyEditorTable(KeyValueStore<Eigen::Vector3d>& store, AnatomicalStructureCollection* collection)
		: model(nullptr, &store, collection, nullptr)
	{
		view.setModel(&model);
		view.setItemDelegateForColumn(0, &delegate);
		view.show();
	}

	// The view owns neither its model nor its delegate, so both live beside it. The model is
	// declared first and so is destroyed last, after the view that reads it.
	internal::KeyValueStoreTableModel<Eigen::Vector3d> model;
	QTableView view;
	internal::KeyItemDelegate delegate;
};

// Merely opening and closing the popup must not count as a choice, even though the commit on
// leaving the cell still happens.
TEST(StoreMenuTargets, ClosingTheKeyPopupWithoutAChoiceKeepsTheKey)
{
	auto asc = collectionOf(2);
	KeyValueStore<Eigen::Vector3d>& store = asc->anatomicalStructure(1).keypoints();
	KeyEditorTable table(store, asc.get());
	auto& model = table.model;
	auto& view = table.view;
	auto& delegate = table.delegate;
	const QModelIndex cell = model.index(0, 0);
	view.edit(cell);
	// The editor sits below the view's viewport, not directly under the view; `findChild` searches
	// all levels by default.
	auto* box = view.findChild<internal::KeyComboBox*>();
	ASSERT_NE(box, nullptr);
	box->showPopup();
	box->hidePopup();
	// Leaving the cell commits the editor.
	delegate.setModelData(box, &model, cell);
	EXPECT_TRUE(store.contains("Kestrion.P0"));
	EXPECT_EQ(store.size(), 1u);

	// A leaf chosen in the popup renames.
	const QModelIndex leaf = box->keyModel()->index(0, 0, box->keyModel()->index(0, 0));
	ASSERT_FALSE(box->keyModel()->hasChildren(leaf));
	// Emitted by hand in place of a press, so the test does not depend on where the popup puts the
	// row.
	emit box->treeView()->leafItemClicked(leaf);
	delegate.setModelData(box, &model, cell);
	// The expected key is read from the leaf itself, so the test holds whichever key comes first
	// in the tree.
	EXPECT_TRUE(store.contains(leaf.data(Qt::EditRole).toString().toStdString()));
	EXPECT_FALSE(store.contains("Kestrion.P0"));
}

TEST(StoreMenuTargets, AKeyChosenAfterTheRowsMovedRenamesTheEntryTheEditorWasOpenedOn)
{
	auto asc = collectionOf(3);
	KeyValueStore<Eigen::Vector3d>& store = asc->anatomicalStructure(2).keypoints();  // P0, P1
	KeyEditorTable table(store, asc.get());
	auto& model = table.model;
	auto& view = table.view;
	auto& delegate = table.delegate;
	// Opens the editor on the row's key cell and returns its box; the leaf is still to be chosen
	// by the caller. A lambda that returns a value cannot use ASSERT, so callers check for null
	// themselves.
	const auto chooseLeafIn = [&](int row) {
		view.edit(model.index(row, 0));
		auto* box = view.findChild<internal::KeyComboBox*>();
		EXPECT_NE(box, nullptr);
		return box;
	};

	// The editor opens on P1; meanwhile another part adds an entry that sorts first, so the row
	// now shows P0. The choice still renames P1.
	internal::KeyComboBox* box = chooseLeafIn(1);
	ASSERT_NE(box, nullptr);
	// Rows before: P0, P1. Rows after: A, P0, P1. The editor was opened on row 1, which no longer
	// belongs to P1.
	store["Kestrion.A"].set(Eigen::Vector3d(9, 9, 9));
	const QModelIndex leaf = box->keyModel()->index(0, 0, box->keyModel()->index(0, 0));
	const std::string chosen = leaf.data(Qt::EditRole).toString().toStdString();
	emit box->treeView()->leafItemClicked(leaf);
	// The signal makes the view call `setModelData` with the index it keeps for the editor, so the
	// view's own commit path is covered, unlike with a direct call.
	emit delegate.commitData(box);
	EXPECT_TRUE(store.contains(chosen));
	EXPECT_TRUE(store.contains("Kestrion.A"));
	EXPECT_TRUE(store.contains("Kestrion.P0"));
	EXPECT_FALSE(store.contains("Kestrion.P1"));
	// (1, 0, 0) was P1's value; P0 has (0, 0, 0) and A has (9, 9, 9). The value shows which entry
	// was renamed.
	EXPECT_EQ(store.at(chosen).value(), Eigen::Vector3d(1, 0, 0));
	emit delegate.closeEditor(box);

	// An entry that left the store while its editor was open is renamed nowhere.
	box = chooseLeafIn(0);  // Kestrion.A
	ASSERT_NE(box, nullptr);
	store.take("Kestrion.A");
	// The second leaf, so that a wrong rename would bring in a new key instead of meeting
	// `chosen`, which is already in the store.
	emit box->treeView()->leafItemClicked(box->keyModel()->index(1, 0, box->keyModel()->index(0, 0)));
	emit delegate.commitData(box);
	// A, P0 and `chosen` made three entries; without A two remain, and the late choice adds none.
	EXPECT_EQ(store.size(), 2u);
	EXPECT_TRUE(store.contains(chosen));
	EXPECT_TRUE(store.contains("Kestrion.P0"));
}

TEST(StoreMenuTargets, KeysThatLookLikeMarkupShowAsTheyAreAndTheMenuAndTheEditorActOnThem)
{
	auto asc = collectionOf(1);
	KeyValueStore<Eigen::Vector3d>& store = asc->anatomicalStructure(0).keypoints();
	const std::string image = "Kestrion.<img src=\"x.png\">";
	const std::string link = "Kestrion.<a href=\"http://x\">Here</a>";
	const std::string bold = "Kestrion.<b>Bold</b>";
	store[image].set(Eigen::Vector3d(1, 0, 0));
	store[link].set(Eigen::Vector3d(2, 0, 0));
	store[bold].set(Eigen::Vector3d(3, 0, 0));
	KeyEditorTable table(store, asc.get());
	auto& model = table.model;
	for (int row = 0; row < model.rowCount(); ++row)
	{
		const QModelIndex index = model.index(row, 0);
		const std::string& key = *model.keyAt(row);
		// Qt renders a tool tip that looks like rich text as markup, so the comparison is made on
		// the shown text, not on the raw string.
		EXPECT_EQ(TestSupport::shownToolTip(index.data(Qt::ToolTipRole).toString()).toStdString(), key);
		EXPECT_EQ(index.data(internal::KeyRole).toString().toStdString(), key);
	}

	// "Remove" on a row takes that row's entry.
	const int removed = 0;  // keys in order: "<a", "<b", "<img"
	ASSERT_EQ(*model.keyAt(removed), link);
	// Called directly because nothing in `KeyEditorTable` answers the view's context menu signal,
	// which `openMenu` relies on.
	QMenu* menu = internal::showKeyValueStoreContextMenu(&model, table.view.visualRect(model.index(removed, 0)).center(), &table.view,
		nullptr, nullptr);
	ASSERT_NE(menu, nullptr);
	choose(menu, "Remove");
	EXPECT_FALSE(store.contains(link));
	EXPECT_TRUE(store.contains(image));
	EXPECT_TRUE(store.contains(bold));

	// A key chosen in the editor renames the entry it was opened on.
	const std::string edited = *model.keyAt(0);
	table.view.edit(model.index(0, 0));
	auto* box = table.view.findChild<internal::KeyComboBox*>();
	ASSERT_NE(box, nullptr);
	const QModelIndex leaf = box->keyModel()->index(0, 0, box->keyModel()->index(0, 0));
	const std::string chosen = leaf.data(Qt::EditRole).toString().toStdString();
	emit box->treeView()->leafItemClicked(leaf);
	emit table.delegate.commitData(box);
	EXPECT_FALSE(store.contains(edited));
	EXPECT_TRUE(store.contains(chosen));
	EXPECT_EQ(store.size(), 2u);
}

using StoreMenuKeysFromFiles = Testing::FileBlocks;

TEST_F(StoreMenuKeysFromFiles, AKeyThatIsNoUtf8IsTheOneTheMenuAndTheEditorActOn)
{
	TestSupport::ensureApplication();
	// Two keys as a data file may hold them, that no text tells apart: a stray byte, and the
	// replacement character a text makes of it.
	const std::string stray = "Kestrion.Tip\xff";
	const std::string replacement = "Kestrion.Tip\xef\xbf\xbd";
	// Saves a collection and loads it again, so the keys arrive as they would from a file. The
	// returned pointer refers to an object owned by the list, hence the pair: the caller has to
	// keep the list as long as it uses the collection.
	const auto readBack = [&] {
		auto written = std::make_unique<GenericASC>(false);
		auto structure = std::make_unique<GenericAnatomicalStructure>("S0");
		structure->keypoints()["Kestrion.P"].set(Eigen::Vector3d(0, 0, 0));
		structure->keypoints()[replacement].set(Eigen::Vector3d(1, 0, 0));
		structure->keypoints()[stray].set(Eigen::Vector3d(2, 0, 0));
		written->addAnatomicalStructure(std::move(structure));
		std::optional<OwningDataList> list = Testing::loadFromBytes(Testing::saveToBytes({written.get()}));
		EXPECT_TRUE(list && list->size() == 1u);
		auto* collection = list ? dynamic_cast<GenericASC*>(list->get(0)) : nullptr;
		EXPECT_NE(collection, nullptr);
		return std::make_pair(std::move(list), collection);
	};

	// "Remove" on the stray key's row takes that entry, not the other one.
	{
		auto [list, asc] = readBack();
		ASSERT_NE(asc, nullptr);
		KeyValueStore<Eigen::Vector3d>& store = asc->anatomicalStructure(0).keypoints();
		ASSERT_TRUE(store.contains(stray));
		KeyEditorTable table(store, asc);
		// Keys sort by bytes: "P" comes before "Tip", and 0xef before 0xff, which puts the stray
		// key in row 2.
		ASSERT_EQ(*table.model.keyAt(2), stray);
		QMenu* menu = internal::showKeyValueStoreContextMenu(&table.model,
			table.view.visualRect(table.model.index(2, 0)).center(), &table.view, nullptr, nullptr);
		ASSERT_NE(menu, nullptr);
		choose(menu, "Remove");
		EXPECT_FALSE(store.contains(stray));
		EXPECT_TRUE(store.contains(replacement));
		EXPECT_EQ(store.size(), 2u);
	}
	// A key chosen in the editor opened on the stray key's row renames that entry after the rows
	// moved, not the one that moved into its row.
	{
		auto [list, asc] = readBack();
		ASSERT_NE(asc, nullptr);
		KeyValueStore<Eigen::Vector3d>& store = asc->anatomicalStructure(0).keypoints();
		KeyEditorTable table(store, asc);
		table.view.edit(table.model.index(2, 0));
		auto* box = table.view.findChild<internal::KeyComboBox*>();
		ASSERT_NE(box, nullptr);
		// The remaining rows move up: the replacement key from 1 to 0, the stray key from 2 to 1.
		// The row the editor was opened on no longer exists.
		store.take("Kestrion.P");
		const QModelIndex leaf = box->keyModel()->index(0, 0, box->keyModel()->index(0, 0));
		const std::string chosen = leaf.data(Qt::EditRole).toString().toStdString();
		emit box->treeView()->leafItemClicked(leaf);
		emit table.delegate.commitData(box);
		EXPECT_FALSE(store.contains(stray));
		EXPECT_TRUE(store.contains(replacement));
		ASSERT_TRUE(store.contains(chosen));
		// The stray key was stored with (2, 0, 0) and the replacement key with (1, 0, 0), so the
		// value shows which one was renamed.
		EXPECT_EQ(store.at(chosen).value(), Eigen::Vector3d(2, 0, 0));
	}
}

TEST(StoreMenuTargets, KeysRegisteredLaterAppearInTheKeyEditorAndSetIdentifier)
{
	TestSupport::ensureApplication();
	const internal::KeyModel before(QStringLiteral("Kestrion"));
	const std::string late = "Kestrion.LateArrival.Tip";
	// The key list is shared by the whole program. The second model and the menu have to be built
	// while the key is in it.
	Keys::allKeys().push_back(late);
	const internal::KeyModel after(QStringLiteral("Kestrion"));
	QMenu menu;
	auto asc = collectionOf(1);
	AnatomyPlugin::setIdentifierEntry(&menu, asc->anatomicalStructure(0), *asc, nullptr);
	// Taken out before the first check, because a failing ASSERT returns early and would leave the
	// key for later tests. It relies on `late` still being the last entry.
	Keys::allKeys().pop_back();

	const auto holds = [&](const internal::KeyModel& model) {
		// The recursive flag makes the search go below the top item; one hit is enough.
		return !model.match(model.index(0, 0), Qt::EditRole, QString::fromStdString(late), 1, Qt::MatchExactly | Qt::MatchRecursive).isEmpty();
	};
	// A model built earlier keeps the tree it was given, though a longer key list leads to a new
	// one.
	EXPECT_FALSE(holds(before));
	EXPECT_TRUE(holds(after));
	// The menu nests along the dots of the key: "Kestrion", then "LateArrival", then the entry
	// "Tip".
	QMenu* top = submenu(*submenu(menu, "Set identifier"), "Kestrion");
	ASSERT_NE(top, nullptr);
	QMenu* branch = submenu(*top, "LateArrival");
	ASSERT_NE(branch, nullptr);
	EXPECT_EQ(entries(*branch), QStringList{"Tip"});
}

TEST(StoreMenuTargets, BrowserTablesSizeTheirColumnsToTheirContents)
{
	auto asc = collectionOf(3);
	// A long key and wide numbers, so that columns left at a default width would be likely to cut
	// them off.
	asc->anatomicalStructure(2).keypoints()["Kestrion.Spine.Vertebra.Body.Center.With.A.Rather.Long.Name"].set(Eigen::Vector3d(123456.789, -987654.321, 1e-7));
	asc->setFocus(2);
	Browser browser(*asc);
	QCoreApplication::processEvents();
	for (QTableView* table : {browser.controller.structureTable(), &focusKeypoints(browser.controller)})
		for (int column = 0; column < table->model()->columnCount(); ++column)
			for (int row = 0; row < table->model()->rowCount(); ++row)
			{
				const QModelIndex index = table->model()->index(row, column);
				const int text = table->fontMetrics().horizontalAdvance(index.data().toString());
				// The bare text width leaves out cell margins, so this is a lower limit: a column
				// may be wider, but not narrower than its text.
				EXPECT_GE(table->visualRect(index).width(), text) << "row " << row << " column " << column;
			}
}
}
}
