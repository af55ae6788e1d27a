#pragma once

#include <QStyledItemDelegate>

namespace Kestrion::internal
{
/// The item-data role under which a store table gives the whole key of a row, as stored: its
/// bytes (a `QByteArray`), which a text would change where they are no UTF-8. The tool tip shows
/// the key, but escaped where it looks like markup.
constexpr int KeyRole = Qt::UserRole + 101;

/// Edits a key cell with a `KeyComboBox`: the chosen leaf of its tree becomes the cell's key.
class KeyItemDelegate : public QStyledItemDelegate
{
	Q_OBJECT

public:
	explicit KeyItemDelegate(QObject* parent = nullptr);

	QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
	void setEditorData(QWidget* editor, const QModelIndex& index) const override;
	/// Passes the whole key of the popup's current item (typed text is not read) to the cell the
	/// editor was opened on, wherever its row has moved since; to none once no row names it.
	void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};
}
