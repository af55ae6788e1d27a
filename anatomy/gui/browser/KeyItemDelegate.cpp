#include "anatomy/gui/browser/KeyItemDelegate.h"

#include "anatomy/gui/browser/KeyComboBox.h"
#include "anatomy/gui/browser/KeyTreeView.h"
#include "host/lib/gui/QtHelpers.h"

namespace Kestrion::internal
{
namespace
{
/// The editor's note of the cell it was opened on: the row's whole key (`KeyRole`).
const char* const editedEntryProperty = "keyItemDelegateEntry";

/// The cell in the edited cell's column whose key is `entry`: the edited cell while it still
/// names the entry, else the row the entry moved to; invalid once no row names it.
QModelIndex cellOf(const QAbstractItemModel& model, const QModelIndex& edited, const QVariant& entry)
{
	if (!entry.isValid() || edited.data(KeyRole) == entry)
		return edited;
	for (int row = 0; row < model.rowCount(edited.parent()); ++row)
	{
		const QModelIndex cell = model.index(row, edited.column(), edited.parent());
		if (cell.data(KeyRole) == entry)
			return cell;
	}
	return QModelIndex();
}
}

KeyItemDelegate::KeyItemDelegate(QObject* parent)
	: QStyledItemDelegate(parent)
{
}

QWidget* KeyItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
	auto* editor = new KeyComboBox(parent);
	editor->treeView()->expandToDepth(0);
	// Rows may move while the editor is open (the store changed elsewhere, the table not yet
	// told): the choice must rename the entry the user opened it on, not whatever sits there now.
	editor->setProperty(editedEntryProperty, index.data(KeyRole));
	return editor;
}

void KeyItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
	auto* box = qobject_cast<KeyComboBox*>(editor);
	if (!box)
		return;
	const QString key = index.data(Qt::EditRole).toString();
	const int found = box->findData(key, Qt::DisplayRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
	if (found >= 0)
		box->setCurrentIndex(found);
	else
		box->setEditText(key);
}

void KeyItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
	auto* box = qobject_cast<KeyComboBox*>(editor);
	if (!box || !model)
		return;
	// Only a key the user chose renames: the popup's current item alone is where the combo box
	// happened to start, and closing the popup without a choice must leave the key as it was.
	const QModelIndex chosen = box->chosenKey();
	if (!chosen.isValid())
		return;
	const QModelIndex cell = cellOf(*model, index, box->property(editedEntryProperty));
	if (!cell.isValid())
		return;
	// A receiver of the rename may close the browser this table is in: the table is still
	// committing the editor.
	const QtHelpers::EditScope edit(editor);
	model->setData(cell, chosen.data(Qt::EditRole), Qt::EditRole);
}
}
