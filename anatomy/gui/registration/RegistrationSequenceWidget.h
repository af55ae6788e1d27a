#pragma once

#include "host/core/SignalImpl.h"
#include "host/core/SignalReceiver.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <string>
#include <vector>

class QComboBox;
class QListView;
class QPushButton;

namespace Kestrion
{
class ASCRegistration;
class PropertiesWidget;

namespace detail
{
/// One row per method of the registration's sequence; the rows show nothing but their editors.
class RegistrationSequenceModel : public QAbstractListModel
{
public:
	RegistrationSequenceModel(ASCRegistration& registration, QObject* parent);

	int rowCount(const QModelIndex& parent = QModelIndex()) const override;
	QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

	/// Inserts the method of that identifier at `row` without notifying the registration's
	/// listeners; false for a row outside 0 to the sequence's length.
	bool insertMethod(const std::string& identifier, int row);
	/// Removes the method at `row` (a valid row) without notifying.
	bool removeMethod(int row);
	void resetModel();

private:
	ASCRegistration& m_registration;
};

/// Holds a properties editor and tells when the editor asks for a new layout. Follows the
/// method the editor edits, as a signal receiver that goes with the editor.
class PropertiesWidgetHolder : public QWidget, public SignalReceiver
{
public:
	explicit PropertiesWidgetHolder(PropertiesWidget* properties, QWidget* parent = nullptr);

	PropertiesWidget* propertiesWidget() const { return m_properties; }
	bool eventFilter(QObject* watched, QEvent* event) override;

	SignalImpl<0> signalLayoutRequested;

private:
	PropertiesWidget* m_properties;
};

/// Gives each row a foldable box titled with its method's name that edits the method's
/// parameters in place; keeps one editor slot per row.
class RegistrationSequenceItemDelegate : public QStyledItemDelegate, public SignalReceiver
{
public:
	RegistrationSequenceItemDelegate(ASCRegistration& registration, QListView* view);

	void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
	QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
	QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
	void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

	/// An empty slot at `row`; the slots below move down with their rows.
	void insertSlot(int row);
	void clearSlots();
	/// The editor of a row; null while it has none.
	QWidget* editorAt(int row) const;

	/// Asked to remove a row by its close button (run after the current event).
	std::function<void(int)> removeRequested;

private:
	ASCRegistration& m_registration;
	mutable std::vector<QWidget*> m_editors;
	/// An editor is writing into its method: the method's announcement is that write.
	bool m_writing = false;
	/// The moving collection has been deleted: its structures can no longer be listed.
	bool m_movingGone = false;
};

/// Editor of a registration's sequence of methods: a method chooser with "Insert after" and
/// "Insert before", and below it the list of methods, each in a foldable box that edits its
/// parameters. Edits change the registration's methods at once, without notification; a
/// sequence replaced elsewhere rebuilds the list.
class RegistrationSequenceWidget : public QWidget, public SignalReceiver
{
public:
	explicit RegistrationSequenceWidget(ASCRegistration& registration, QWidget* parent = nullptr);
	~RegistrationSequenceWidget() override;

	/// Inserts the chosen method at `row`; false when nothing was inserted.
	bool insertAt(int row);
	/// Rebuilds every row from the registration's sequence.
	void rebuild();
	/// Selects the last row (nothing for an empty list).
	void selectLastRow();

	QListView* listView() const { return m_view; }
	QComboBox* methodChooser() const { return m_chooser; }
	QPushButton* insertAfterButton() const { return m_after; }
	QPushButton* insertBeforeButton() const { return m_before; }
	RegistrationSequenceItemDelegate* delegate() const { return m_delegate; }
	/// The selected row; -1 without selection.
	int selectedRow() const;

private:
	/// Both insert buttons put the first method of an empty list at the top and select it;
	/// false when the list has rows.
	bool insertIntoEmptyList();
	void insertAfter();
	void insertBefore();
	void removeRow(int row);
	void openEditors();

	RegistrationSequenceModel* m_model;
	RegistrationSequenceItemDelegate* m_delegate = nullptr;
	QListView* m_view = nullptr;
	QComboBox* m_chooser = nullptr;
	QPushButton* m_after = nullptr;
	QPushButton* m_before = nullptr;
};
}
}
