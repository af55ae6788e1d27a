#pragma once

#include <QHeaderView>
#include <QMap>
#include <QPointer>
#include <QTableWidget>

namespace Kestrion::detail
{
/// A header that can show any widget over each of its sections and keeps those widgets over
/// their sections while sections are resized, moved or scrolled.
class CustomTableHeader : public QHeaderView
{
public:
	struct Section
	{
		QPointer<QWidget> widget;
		int left = 2;
		int right = 2;
		int top = 2;
		int bottom = 2;
	};

	explicit CustomTableHeader(Qt::Orientation orientation, QWidget* parent = nullptr);

	/// Takes the widget as a child of the header; the widget it replaces is deleted.
	void setSectionWidget(int section, QWidget* widget);
	void setSectionMargins(int section, int left, int right, int top, int bottom);
	/// The widget over that section; null when it has none yet.
	QWidget* sectionWidget(int section) const;

	/// Places every section widget again.
	void placeAll();

protected:
	void showEvent(QShowEvent* event) override;

private:
	/// The record of a section, made with the default margins when it has none.
	Section& section(int index);
	void place(int index);
	void placeFromVisual(int visual);

	QMap<int, Section> m_sections;
};

/// A table widget whose horizontal header is a `CustomTableHeader`.
class CustomHeaderedTable : public QTableWidget
{
public:
	explicit CustomHeaderedTable(QWidget* parent = nullptr);

	/// Null once another header took its place (the table deletes the one it replaces).
	CustomTableHeader* customHeader() const { return m_header; }

protected:
	void scrollContentsBy(int dx, int dy) override;

private:
	QPointer<CustomTableHeader> m_header;
};
}
