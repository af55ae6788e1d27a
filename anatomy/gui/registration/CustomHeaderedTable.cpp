/*
 * Lays ordinary widgets over the sections of a table header and moves them along with the
 * sections. Each section's widget and margins are kept by logical index, while moves and resizes
 * are followed in visual order, since they shift the sections further along. Widgets are placed on
 * show, and again after each resize, move or horizontal scroll.
 */
#include "anatomy/gui/registration/CustomHeaderedTable.h"

#include <algorithm>

namespace Kestrion::detail
{
CustomTableHeader::CustomTableHeader(Qt::Orientation orientation, QWidget* parent)
	: QHeaderView(orientation, parent)
{
	connect(this, &QHeaderView::sectionResized, this, [this](int logical, int, int) { placeFromVisual(visualIndex(logical)); });
	// A move shifts the sections between both positions: from visual 4 to 1, sections 1 to 4
	// change place, so placing starts at the lower one.
	connect(this, &QHeaderView::sectionMoved, this,
		[this](int, int oldVisual, int newVisual) { placeFromVisual(std::min(oldVisual, newVisual)); });
}

void CustomTableHeader::setSectionWidget(int index, QWidget* widget)
{
	Section& s = section(index);
	// The header owns what it was given: a replaced widget would stay shown under its successor.
	if (s.widget && s.widget != widget)
	{
		// `deleteLater` waits for the event loop, so the old widget is hidden at once.
		s.widget->hide();
		s.widget->deleteLater();
	}
	if (widget)
		widget->setParent(this);
	s.widget = widget;
	// After the first show no show event comes to place and show it.
	if (widget && isVisible())
	{
		place(index);
		widget->show();
	}
}

// Only stores the margins; they take effect when the section is next placed.
void CustomTableHeader::setSectionMargins(int index, int left, int right, int top, int bottom)
{
	Section& s = section(index);
	s.left = left;
	s.right = right;
	s.top = top;
	s.bottom = bottom;
}

QWidget* CustomTableHeader::sectionWidget(int index) const
{
	auto it = m_sections.find(index);
	return it == m_sections.end() ? nullptr : it->widget.data();
}

CustomTableHeader::Section& CustomTableHeader::section(int index)
{
	auto it = m_sections.find(index);
	if (it == m_sections.end())
		it = m_sections.insert(index, Section());
	return *it;
}

void CustomTableHeader::place(int index)
{
	auto it = m_sections.find(index);
	if (it == m_sections.end() || !it->widget)
		return;
	const Section& s = *it;
	// A section at 100, 80 wide, with margins of 2 gives a widget at 102, 75 wide; the extra pixel
	// stays free at the right and bottom.
	s.widget->setGeometry(sectionViewportPosition(index) + s.left, s.top, sectionSize(index) - s.left - s.right - 1,
		height() - s.top - s.bottom - 1);
}

void CustomTableHeader::placeFromVisual(int visual)
{
	if (visual < 0)
		return;
	for (int v = visual; v < count(); ++v)
		place(logicalIndex(v));
}

void CustomTableHeader::placeAll()
{
	for (int i = 0; i < count(); ++i)
		place(i);
}

void CustomTableHeader::showEvent(QShowEvent* event)
{
	for (int i = 0; i < count(); ++i)
	{
		Section& s = section(i);
		if (s.widget)
			s.widget->setParent(this);
		else
			s.widget = new QWidget(this);
		place(i);
		s.widget->show();
	}
	QHeaderView::showEvent(event);
}

CustomHeaderedTable::CustomHeaderedTable(QWidget* parent)
	: QTableWidget(parent)
	, m_header(new CustomTableHeader(Qt::Horizontal, this))
{
	setHorizontalHeader(m_header);
}

void CustomHeaderedTable::scrollContentsBy(int dx, int dy)
{
	// The base call scrolls the header first, so the positions read below are the new ones.
	QTableWidget::scrollContentsBy(dx, dy);
	if (dx != 0 && m_header)
		m_header->placeAll();
}
}
