/*
 * Checks the key chooser from its model up to the table cell it edits. The model offers the known
 * keys as a tree; the combo box shows that tree in its popup, and the delegate carries a key from
 * a cell into the box and back. The editor tests follow that route: `createEditor` makes the box,
 * a press on a leaf fixes the choice, and `setModelData` writes it to the table. The helpers
 * `find` and `countItems` walk the tree by edit-role text, which is the full key, while the
 * display text is just its last part.
 */
#include "anatomy/gui/browser/KeyComboBox.h"
#include "anatomy/gui/browser/KeyItemDelegate.h"
#include "anatomy/gui/browser/KeyModel.h"
#include "anatomy/gui/browser/KeyTreeView.h"
#include "anatomy/keys/KeyTextList.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QListView>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <set>

namespace Kestrion
{
namespace
{
using namespace internal;

/// The index whose edit-role text is `key`; invalid when the tree has none.
QModelIndex find(const QAbstractItemModel& model, const QString& key, const QModelIndex& parent = QModelIndex())
{
	for (int row = 0; row < model.rowCount(parent); ++row)
	{
		// Depth first: an item is compared before its children, and the first match ends the
		// search.
		const QModelIndex index = model.index(row, 0, parent);
		if (index.data(Qt::EditRole).toString() == key)
			return index;
		if (const QModelIndex inner = find(model, key, index); inner.isValid())
			return inner;
	}
	return QModelIndex();
}

// Counts the items below `parent`, itself excluded, and gathers their full keys. The multiset
// keeps duplicates, so a key listed twice shows up with a count of 2.
int countItems(const QAbstractItemModel& model, const QModelIndex& parent, std::multiset<QString>& texts)
{
	int count = 0;
	for (int row = 0; row < model.rowCount(parent); ++row)
	{
		const QModelIndex index = model.index(row, 0, parent);
		texts.insert(index.data(Qt::EditRole).toString());
		count += 1 + countItems(model, index, texts);
	}
	return count;
}

TEST(KeyChooser, ModelHoldsEveryKeyOnceUnderTheTopLevelItem)
{
	TestSupport::ensureApplication();
	KeyModel model(QStringLiteral("Kestrion"));
	// The tester checks the model's contract now and again on the model's signals; in fatal mode a
	// violation ends the whole test program.
	QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
	ASSERT_EQ(model.rowCount(), 1);
	const QModelIndex top = model.index(0, 0);
	EXPECT_EQ(top.data(Qt::DisplayRole).toString(), "Kestrion");
	EXPECT_EQ(top.data(Qt::EditRole).toString(), "Kestrion");
	EXPECT_FALSE(model.parent(top).isValid());
	EXPECT_FALSE(model.headerData(0, Qt::Horizontal).isValid());
	EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
	EXPECT_EQ(model.columnCount(), 1);
	EXPECT_EQ(model.columnCount(top), 1);
	EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);

	// The key list names keys many times; the tree once, each key reachable.
	std::multiset<QString> texts;
	countItems(model, top, texts);
	for (const QString& text : texts)
		EXPECT_EQ(texts.count(text), 1u) << text.toStdString();
	ASSERT_FALSE(Keys::allKeys().empty());
	const QModelIndex leaf = find(model, QStringLiteral("Kestrion.Spine.Vertebra.Body.Center"));
	ASSERT_TRUE(leaf.isValid());
	EXPECT_EQ(leaf.data(Qt::DisplayRole).toString(), "Center");
	EXPECT_FALSE(model.hasChildren(leaf));
	EXPECT_EQ(model.parent(leaf).data(Qt::EditRole).toString(), "Kestrion.Spine.Vertebra.Body");
	EXPECT_FALSE(leaf.data(Qt::ToolTipRole).isValid());

	// A second model shares the tree built once.
	const KeyModel again(QStringLiteral("Kestrion"));
	EXPECT_EQ(again.root(), model.root());
}

TEST(KeyChooser, MetaObjectNames)
{
	// The meta-object holds the qualified name, so moving a class to another namespace changes
	// these strings although everything still compiles.
	EXPECT_STREQ(KeyModel::staticMetaObject.className(), "Kestrion::internal::KeyModel");
	EXPECT_STREQ(KeyTreeView::staticMetaObject.className(), "Kestrion::internal::KeyTreeView");
	EXPECT_STREQ(KeyComboBox::staticMetaObject.className(), "Kestrion::internal::KeyComboBox");
	EXPECT_STREQ(KeyItemDelegate::staticMetaObject.className(), "Kestrion::internal::KeyItemDelegate");
}

TEST(KeyChooser, InnerItemsToggleAndKeepThePopupALeafClosesItAndRenames)
{
	TestSupport::ensureApplication();
	QStandardItemModel table(1, 1);
	table.setItem(0, 0, new QStandardItem(QStringLiteral("Kestrion.Old")));
	QWidget host;
	KeyItemDelegate delegate;
	auto* box = qobject_cast<KeyComboBox*>(delegate.createEditor(&host, QStyleOptionViewItem(), table.index(0, 0)));
	ASSERT_NE(box, nullptr);
	KeyTreeView* view = box->treeView();
	const QModelIndex top = box->model()->index(0, 0);
	EXPECT_TRUE(view->isExpanded(top));

	host.resize(400, 600);
	host.show();
	// The presses below are aimed at rectangles from `visualRect`, so the popup has to be open and
	// laid out first.
	box->showPopup();
	ASSERT_TRUE(view->isVisible());
	QSignalSpy leaves(view, &KeyTreeView::leafItemClicked);

	// Empty space below the folded tree: the tree's own handling, no signal.
	view->collapse(top);
	QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(5, view->viewport()->height() - 2));
	EXPECT_EQ(leaves.count(), 0);
	view->expand(top);

	const QModelIndex spine = find(*box->model(), QStringLiteral("Kestrion.Spine"));
	ASSERT_TRUE(spine.isValid());
	view->scrollTo(spine);
	// The state is read rather than assumed: the press has to flip it, whichever way the item
	// started.
	const bool wasExpanded = view->isExpanded(spine);
	QTest::mousePress(view->viewport(), Qt::LeftButton, {}, view->visualRect(spine).center());
	EXPECT_NE(view->isExpanded(spine), wasExpanded);
	// The hide request that follows a press while the mouse is over the view is ignored.
	view->setAttribute(Qt::WA_UnderMouse, true);
	// The attribute is what `underMouse()` reports, so setting it by hand stands in for a pointer
	// resting on the view.
	box->hidePopup();
	EXPECT_TRUE(view->isVisible());
	EXPECT_EQ(leaves.count(), 0);


	const QModelIndex leaf = find(*box->model(), QStringLiteral("Kestrion.Spine.Vertebra.Body.Center"));
	ASSERT_TRUE(leaf.isValid());
	// Scrolling to an item also unfolds its parents, so the leaf can be hit even if the press
	// above folded "Kestrion.Spine".
	view->scrollTo(leaf);
	QTest::mousePress(view->viewport(), Qt::LeftButton, {}, view->visualRect(leaf).center());
	EXPECT_EQ(leaves.count(), 1);
	// The popup closes although the view still counts as under the mouse: choosing a leaf gets
	// past the rule that ignored the hide request above.
	EXPECT_FALSE(view->isVisible());
	view->setAttribute(Qt::WA_UnderMouse, false);

	delegate.setModelData(box, &table, table.index(0, 0));
	// The cell receives the full key, not the short "Center" that the tree displays.
	EXPECT_EQ(table.item(0, 0)->text(), "Kestrion.Spine.Vertebra.Body.Center");
	// A deleted widget leaves its parent's list of children, so `host` does not delete it a second
	// time.
	delete box;
}

TEST(KeyChooser, EditorDataSelectsTopLevelMatchesOnlyAndShowsOtherKeysAsText)
{
	TestSupport::ensureApplication();
	QStandardItemModel table(2, 1);
	table.setItem(0, 0, new QStandardItem(QStringLiteral("Kestrion")));
	table.setItem(1, 0, new QStandardItem(QStringLiteral("Kestrion.Spine")));
	KeyItemDelegate delegate;
	QWidget host;
	// Declared after `host` and therefore destroyed before it, so the editor has one owner at the
	// end.
	std::unique_ptr<QWidget> editor(delegate.createEditor(&host, QStyleOptionViewItem(), QModelIndex()));
	auto* box = qobject_cast<KeyComboBox*>(editor.get());
	ASSERT_NE(box, nullptr);
	// Cleared first, so that index 0 afterwards proves `setEditorData` selected it and is no
	// leftover.
	box->setCurrentIndex(-1);
	delegate.setEditorData(box, table.index(0, 0));
	EXPECT_EQ(box->currentIndex(), 0);
	box->setCurrentIndex(-1);
	delegate.setEditorData(box, table.index(1, 0));
	// The index counts top-level rows alone. "Kestrion" is row 0 there; "Kestrion.Spine" lies one
	// level deeper, so nothing is selected and the key appears as edit text.
	EXPECT_EQ(box->currentIndex(), -1);
	EXPECT_EQ(box->currentText(), "Kestrion.Spine");

	// Typed text is not read: without a key chosen in the popup the model is not written.
	struct Recorder : QStandardItemModel
	{
		using QStandardItemModel::QStandardItemModel;
		// Recording each write catches one that would leave the cell's text unchanged, which
		// comparing texts would miss.
		bool setData(const QModelIndex&, const QVariant& value, int) override
		{
			values.push_back(value);
			return false;
		}
		std::vector<QVariant> values;
	} recorder(1, 1);
	box->view()->setCurrentIndex(QModelIndex());
	box->setEditText(QStringLiteral("Kestrion.Typed"));
	delegate.setModelData(box, &recorder, recorder.index(0, 0));
	EXPECT_TRUE(recorder.values.empty());

	// Another editor is left alone.
	QWidget other;
	delegate.setEditorData(&other, table.index(0, 0));
	delegate.setModelData(&other, &table, table.index(0, 0));
	EXPECT_EQ(table.item(0, 0)->text(), "Kestrion");
}

TEST(KeyChooser, ABoxWhoseTreeOrModelWasReplacedLetsTheOldOneGo)
{
	// The combo box deletes the view and the model it owns when it is given others: the box must
	// neither read them nor hand them out afterwards.
	TestSupport::ensureApplication();
	{
		SCOPED_TRACE("view replaced");
		KeyComboBox box;
		// A QPointer turns null when its object is deleted, which lets the test see that the old
		// tree is really gone.
		const QPointer<KeyTreeView> tree(box.treeView());
		box.setView(new QListView);
		ASSERT_TRUE(tree.isNull());
		EXPECT_EQ(box.treeView(), nullptr);
		box.hidePopup();
		box.view()->setCurrentIndex(box.model()->index(0, 0));
		emit box.activated(0);
		EXPECT_FALSE(box.chosenKey().isValid());
	}
	{
		SCOPED_TRACE("model replaced");
		KeyComboBox box;
		const QPointer<KeyModel> keys(box.keyModel());
		// Made a child of the box, which thereby frees it. `setModel` deletes the previous model
		// on the same condition, that the box is its parent.
		auto* other = new QStandardItemModel(1, 1, &box);
		other->setItem(0, 0, new QStandardItem(QStringLiteral("Kestrion.Other")));
		box.setModel(other);
		ASSERT_TRUE(keys.isNull());
		EXPECT_EQ(box.keyModel(), nullptr);
		box.view()->setCurrentIndex(other->index(0, 0));
		emit box.activated(0);
		// The box still has its own tree here, so even an index of a foreign model counts as
		// chosen; in the block above the view was foreign and nothing did.
		EXPECT_EQ(box.chosenKey(), other->index(0, 0));
	}
}
}
}
