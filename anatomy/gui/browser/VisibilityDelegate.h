#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>

namespace Kestrion::internal
{
/// The item-data role under which the tables give the "hidden" flag of a row (true: hidden).
constexpr int VisibilityRole = Qt::UserRole + 100;

/// Draws one column of a table as an eye, open or closed after the row's `VisibilityRole` flag,
/// and toggles the flag through the model's `setData` on each left-button release.
class VisibilityDelegate : public QStyledItemDelegate
{
public:
	VisibilityDelegate(int column, QWidget* parent);

	void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
	bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index) override;

	/// Makes both pixmaps again for the current scale; the first paint and a change of scale call it.
	void updatePixmaps() const;

	const QPixmap& visiblePixmap() const { return m_visiblePixmap; }
	const QPixmap& hiddenPixmap() const { return m_hiddenPixmap; }
	/// How many times the pixmaps were made.
	int pixmapUpdates() const { return m_pixmapUpdates; }

private:
	static double currentScale();

	int m_column;
	QWidget* m_widget;
	mutable double m_scaleFactor = -1.0;
	mutable QPixmap m_visiblePixmap;
	mutable QPixmap m_hiddenPixmap;
	mutable int m_pixmapUpdates = 0;
};
}
