#include "anatomy/gui/browser/KeyTreeView.h"

#include <QMouseEvent>

namespace Kestrion::internal
{
KeyTreeView::KeyTreeView(QWidget* parent)
	: QTreeView(parent)
{
}

void KeyTreeView::mousePressEvent(QMouseEvent* event)
{
	const QModelIndex index = indexAt(event->pos());
	if (!index.isValid())
	{
		QTreeView::mousePressEvent(event);
		return;
	}
	if (!model()->hasChildren(index))
	{
		// The pressed leaf is the choice, wherever the hover left the current item.
		setCurrentIndex(index);
		emit leafItemClicked(index);
	}
	else
		setExpanded(index, !isExpanded(index));
	event->accept();
}
}
