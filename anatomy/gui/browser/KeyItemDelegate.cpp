#include "anatomy/gui/browser/KeyItemDelegate.h"

#include "anatomy/gui/browser/KeyComboBox.h"
#include "anatomy/gui/browser/KeyTreeView.h"

namespace Kestrion::internal
{
KeyItemDelegate::KeyItemDelegate(QObject* parent)
	: QStyledItemDelegate(parent)
{
}

QWidget* KeyItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
	auto* editor = new KeyComboBox(parent);
	editor->treeView()->expandToDepth(0);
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
	model->setData(index, chosen.data(Qt::EditRole), Qt::EditRole);
}
}
