#pragma once

#include <QPoint>

class QAbstractItemView;
class QMenu;

namespace Kestrion
{
class AnnotationModel;
class DataModel;
}

namespace Kestrion::internal
{
template <typename T>
class KeyValueStoreTableModel;

/// The context menu of a store table at `position` (viewport coordinates of `view`): on a row,
/// "Remove", "Inspect Properties" and, for all but planes, "Go To" for the clicked entry; then the
/// transfers to and from the host's annotations or data model (either model may be null). The
/// menu is a child of the view, pops up without waiting and is released once it has closed and
/// the chosen entry's handler has run. Returns the menu.
template <typename T>
QMenu* showKeyValueStoreContextMenu(KeyValueStoreTableModel<T>* model, const QPoint& position, QAbstractItemView* view,
	DataModel* dataModel, AnnotationModel* annotationModel);
}
