/*
 * Stacks a title bar, the content and a size grip, and folds the last two away together. A click
 * toggles the title button, whose signal leads to setExpanded, so clicks and calls from code
 * change the fold state by the same path. While the box is a draggable window, an event filter
 * sees the title button's mouse events first and turns a press with motion into a move.
 */
#include "host/lib/gui/ExpandableGroupBox.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSizeGrip>
#include <QToolButton>
#include <QVBoxLayout>

namespace Kestrion
{
namespace
{
const char* const buttonProperty = "ExpandableGroupBoxButton";
}

ExpandableGroupBox::ExpandableGroupBox(QWidget* parent)
	: QFrame(parent)
	, m_layout(new QVBoxLayout(this))
	, m_bar(new QHBoxLayout)
	, m_title(new QToolButton(this))
	, m_grip(new QSizeGrip(this))
{
	setFrameShape(QFrame::StyledPanel);
	m_layout->setContentsMargins(2, 2, 2, 2);
	m_title->setProperty(buttonProperty, true);
	m_title->setCheckable(true);
	m_title->setChecked(true);
	m_title->setAutoRaise(true);
	m_title->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
	m_title->setArrowType(Qt::DownArrow);
	m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
	m_title->installEventFilter(this);
	connect(m_title, &QToolButton::toggled, this, &ExpandableGroupBox::setExpanded);
	m_bar->addWidget(m_title);
	m_layout->addLayout(m_bar);
	m_grip->setVisible(false);
	m_layout->addWidget(m_grip, 0, Qt::AlignBottom | Qt::AlignRight);
}

ExpandableGroupBox::~ExpandableGroupBox() = default;

void ExpandableGroupBox::setTitle(const QString& title)
{
	m_title->setText(title);
	setWindowTitle(title);
}

QString ExpandableGroupBox::title() const
{
	return m_title->text();
}

void ExpandableGroupBox::setWidget(QWidget* widget)
{
	if (widget == m_widget)
		return;
	delete m_widget;
	m_widget = widget;
	if (!widget)
		return;
	// Index 1 lies between the title bar and the grip; content set while the box is folded stays
	// hidden.
	m_layout->insertWidget(1, widget);
	widget->setVisible(m_expanded);
}

void ExpandableGroupBox::addAction(QAction* action)
{
	QWidget::addAction(action);
	auto* button = new QToolButton(this);
	button->setProperty(buttonProperty, true);
	button->setAutoRaise(true);
	button->setDefaultAction(action);
	m_bar->addWidget(button);
}

void ExpandableGroupBox::setResizable(bool resizable)
{
	m_resizable = resizable;
	m_grip->setVisible(resizable && m_expanded);
}

void ExpandableGroupBox::setDraggable(bool draggable)
{
	m_draggable = draggable;
}

void ExpandableGroupBox::setExpanded(bool expanded)
{
	if (expanded == m_expanded)
		return;
	m_expanded = expanded;
	// The button's toggled signal leads back here, so it is silenced while the button takes the
	// new state.
	const QSignalBlocker blocker(m_title);
	m_title->setChecked(expanded);
	m_title->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
	if (m_widget)
		m_widget->setVisible(expanded);
	m_grip->setVisible(m_resizable && expanded);
	emit expansionChanged(expanded);
}

bool ExpandableGroupBox::eventFilter(QObject* watched, QEvent* event)
{
	// A window of its own moves with the title bar while the left button is held; a short press
	// without motion still folds the box.
	if (watched != m_title || !m_draggable || !isWindow())
		return QFrame::eventFilter(watched, event);
	auto* mouse = dynamic_cast<QMouseEvent*>(event);
	if (!mouse)
		return QFrame::eventFilter(watched, event);
	if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
	{
		// Pressed at (110, 205) with the frame at (100, 200), the offset is (10, 5).
		m_dragOffset = mouse->globalPos() - frameGeometry().topLeft();
		m_dragging = false;
	}
	else if (event->type() == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton))
	{
		const QPoint target = mouse->globalPos() - m_dragOffset;
		// With that offset, a cursor at (112, 206) is 2 + 1 = 3 away and still a click; (113, 206)
		// gives 4 and starts the drag.
		if (m_dragging || (target - frameGeometry().topLeft()).manhattanLength() > 3)
		{
			m_dragging = true;
			move(target);
			return true;
		}
	}
	else if (event->type() == QEvent::MouseButtonRelease && m_dragging)
	{
		m_dragging = false;
		// The button got the press but not this release, which could toggle the fold, so its
		// pressed state is ended here.
		m_title->setDown(false);
		return true;
	}
	return QFrame::eventFilter(watched, event);
}
}
