#pragma once

#include <QFrame>
#include <QPoint>
#include <QPointer>

class QAction;
class QHBoxLayout;
class QSizeGrip;
class QToolButton;
class QVBoxLayout;

namespace Kestrion
{
/// A box with a title bar that folds its one content widget away. The title and the action
/// buttons of the bar carry the dynamic property ExpandableGroupBoxButton = true, by which style
/// sheets find them. As a window of its own it can be dragged by its title bar and resized at its
/// lower right corner when allowed.
class ExpandableGroupBox : public QFrame
{
	Q_OBJECT

public:
	explicit ExpandableGroupBox(QWidget* parent = nullptr);
	~ExpandableGroupBox() override;

	void setTitle(const QString& title);
	QString title() const;

	/// Takes the widget over as the content; a previous content widget is deleted. A content
	/// widget deleted elsewhere leaves the box empty (`widget` null).
	void setWidget(QWidget* widget);
	QWidget* widget() const { return m_widget; }

	/// Adds a button for the action at the right end of the title bar.
	void addAction(QAction* action);

	void setResizable(bool resizable);
	bool isResizable() const { return m_resizable; }
	void setDraggable(bool draggable);
	bool isDraggable() const { return m_draggable; }
	void setExpanded(bool expanded);
	bool isExpanded() const { return m_expanded; }

	QToolButton* titleButton() const { return m_title; }

signals:
	void expansionChanged(bool expanded);

protected:
	bool eventFilter(QObject* watched, QEvent* event) override;

private:
	QVBoxLayout* m_layout;
	QHBoxLayout* m_bar;
	QToolButton* m_title;
	QSizeGrip* m_grip;
	/// Watched: the content may be deleted by whoever made it (a controller that goes).
	QPointer<QWidget> m_widget;
	bool m_resizable = false;
	bool m_draggable = false;
	bool m_expanded = true;
	bool m_dragging = false;
	QPoint m_dragOffset;
};
}
