#pragma once

#include <QComboBox>
#include <QPersistentModelIndex>
#include <QPointer>

namespace Kestrion::internal
{
class KeyModel;
class KeyTreeView;

/// An editable combo box whose drop-down is the tree of anatomy keys. The popup stays open while
/// the user walks down the tree and closes when a leaf is pressed.
class KeyComboBox : public QComboBox
{
	Q_OBJECT

public:
	explicit KeyComboBox(QWidget* parent = nullptr);
	~KeyComboBox() override;

	/// Ignored while the mouse is over the tree, so opening an inner item keeps the popup.
	void hidePopup() override;

	/// Null once `setView` replaced the tree (the combo box deletes the view it owned).
	KeyTreeView* treeView() const { return m_view; }
	/// Null once `setModel` replaced the key model (the combo box deletes the model it owned).
	KeyModel* keyModel() const { return m_model; }
	/// The leaf the user chose in the popup (pressed, or activated from the keyboard); invalid
	/// until then. Closing the popup without a choice leaves it invalid.
	QModelIndex chosenKey() const { return m_chosen; }

public slots:
	void onLeafItemClicked(const QModelIndex& index);

private:
	QPointer<KeyModel> m_model;
	QPointer<KeyTreeView> m_view;
	QPersistentModelIndex m_chosen;
};
}
