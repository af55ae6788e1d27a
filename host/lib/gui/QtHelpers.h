#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>

#include <vector>

class QGroupBox;
class QObject;
class QWidget;

namespace Kestrion::QtHelpers
{
/// Makes the box checkable: its check state shows (checked) or hides (unchecked) its content.
/// The box starts unchecked, so collapsed.
void makeExpandable(QGroupBox* box);

/// The named icon of the host's icons in the sizes a view asks for. The icons are painted in code:
/// "IconDataVisible.png" (an open eye), "IconDataHidden2.png" (a closed eye) and "IconClose.png"
/// (a cross); another name is tried as a file or Qt resource, then `alternate1` and `alternate2`.
/// An unknown name gives a null icon.
QIcon generateMultiSizeIcon(const QString& name, const QString* alternate1 = nullptr, const QString* alternate2 = nullptr);

/// The text with every "&" doubled, so buttons, group titles and actions show it as it is rather
/// than as a shortcut mark.
QString escapeMnemonics(const QString& text);

/// The text as a tool tip shows it as it is. Qt renders a tool tip as rich text when it looks like
/// markup, so a text from outside (an identifier read from a file) could bring in images or
/// links; such a text is escaped and given as rich text, any other stays as it is.
QString plainToolTip(const QString& text);

/// Cuts every connection from the owner's descendants to the owner. A widget calls it first in
/// its destructor: its children die with the QWidget base, after the subclass's members, and a
/// field that loses the focus as it goes would otherwise call back into them.
void disconnectDescendants(QObject& owner);

/// Hands the owner's child widgets, hidden and without a parent, to the event loop to delete. A
/// widget deleted by a receiver of its own edit signal calls it in its destructor, after
/// `disconnectDescendants`: the editor or dialog the edit came from is still on the call stack.
void deferChildWidgetDeletion(QWidget& owner);

/// Marks a widget and its ancestors, for its lifetime, as handling a user's edit. An ancestor
/// that a receiver of the edit deletes meanwhile finds `editInProgress` in its destructor and
/// leaves its child widgets to `deferChildWidgetDeletion`: the widget is still on the call stack.
class EditScope
{
public:
	explicit EditScope(QWidget* widget);
	~EditScope();
	EditScope(const EditScope&) = delete;
	EditScope& operator=(const EditScope&) = delete;

private:
	std::vector<QPointer<QWidget>> m_marked;
};

/// Whether an `EditScope` holds the widget or one of its descendants.
bool editInProgress(const QWidget& widget);

/// As `deferChildWidgetDeletion`, for the child widgets an `EditScope` holds only; the others go
/// with the owner as usual, so that nothing else of it outlives what it shows.
void deferEditedChildWidgets(QWidget& owner);

/// The user-interface scale factor: the environment variable KESTRION_UI_SCALING when it holds a
/// positive number, else what `setCustomUiScaling` set, 1 by default.
double customUiScaling();
void setCustomUiScaling(double scaling);
/// The primary screen's device pixel ratio; 1 without a screen.
double devicePixelRatio();
}
