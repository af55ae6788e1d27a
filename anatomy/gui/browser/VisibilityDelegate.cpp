/*
 * Draws one of two icons in a single column and flips the row's flag on a left-button release
 * there; other columns keep the standard painting. Both pixmaps are cached with the scale they
 * were made at, which painting checks before it draws. A click writes only to the model, so the
 * new state shows when the cell is next painted.
 */
#include "anatomy/gui/browser/VisibilityDelegate.h"

#include "host/lib/gui/QtHelpers.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <cmath>

namespace Kestrion::internal
{
VisibilityDelegate::VisibilityDelegate(int column, QWidget* parent)
	: QStyledItemDelegate(parent)
	, m_column(column)
	, m_widget(parent)
{
}

double VisibilityDelegate::currentScale()
{
	return QtHelpers::customUiScaling() * QtHelpers::devicePixelRatio();
}

void VisibilityDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
	if (index.column() != m_column)
	{
		QStyledItemDelegate::paint(painter, option, index);
		return;
	}
	const double scale = currentScale();
	if (scale != m_scaleFactor || std::isnan(scale) || std::isnan(m_scaleFactor))
		updatePixmaps();
	painter->save();
	painter->setRenderHint(QPainter::Antialiasing, true);
	const bool hidden = index.data(VisibilityRole).toBool();
	const double w = m_hiddenPixmap.width();
	const double h = m_hiddenPixmap.height();
	const double ratio = m_visiblePixmap.devicePixelRatio() > 0 ? m_visiblePixmap.devicePixelRatio() : 1.0;
	// Pixmap sizes are in device pixels, so the ratio brings them to layout pixels: 48 at ratio 2
	// is 24, which puts the icon 9 right of the cell's left edge and its top 12 above the centre.
	const int x = static_cast<int>(option.rect.left() + 0.75 * w / (2.0 * ratio));
	const int y = static_cast<int>(option.rect.center().y() - h / (2.0 * ratio));
	painter->drawPixmap(x, y, hidden ? m_hiddenPixmap : m_visiblePixmap);
	painter->restore();
}

void VisibilityDelegate::updatePixmaps() const
{
	QWindow* window = nullptr;
	// A child widget often has no native window of its own, so the search climbs to the nearest
	// ancestor that has one.
	for (const QWidget* widget = m_widget; widget && !window; widget = widget->parentWidget())
		window = widget->windowHandle();
	const QIcon visible = QtHelpers::generateMultiSizeIcon(QStringLiteral("IconDataVisible.png"), nullptr, nullptr);
	const QIcon hidden = QtHelpers::generateMultiSizeIcon(QStringLiteral("IconDataHidden2.png"), nullptr, nullptr);
	const int side = static_cast<int>(QtHelpers::customUiScaling() * 24);
	const QSize size(side, side);
	m_visiblePixmap = visible.pixmap(window, size, QIcon::Normal, QIcon::Off);
	m_hiddenPixmap = hidden.pixmap(window, size, QIcon::Normal, QIcon::Off);
	m_scaleFactor = currentScale();
	++m_pixmapUpdates;
}

bool VisibilityDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
	if (event->type() == QEvent::MouseButtonRelease && index.column() == m_column && model)
		if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
		{
			// A receiver of the change may close the browser this table is in.
			const QtHelpers::EditScope edit(m_widget);
			// The flag is read under `VisibilityRole` but written under `EditRole`, so the model
			// must take an edit of this column as the new flag.
			return model->setData(index, QVariant(!index.data(VisibilityRole).toBool()), Qt::EditRole);
		}
	return QStyledItemDelegate::editorEvent(event, model, option, index);
}
}
