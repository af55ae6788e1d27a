#pragma once

#include <string>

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

/// Appends to a store table's context menu what moves values between the store and the host's
/// annotations or data model: on a row (`key` not empty) the entries that copy or show the
/// entry's value there, then the submenus that set a store entry from an annotation or a data
/// item of the store's kind, one entry per candidate found now. Values cross in world
/// coordinates. A null model offers nothing that needs it. The menu watches its candidates, so
/// an entry whose annotation or data item is gone by the time it is chosen does nothing.
template <typename T>
void addStoreTransfers(QMenu* menu, KeyValueStoreTableModel<T>* model, const std::string& key, DataModel* dataModel,
	AnnotationModel* annotationModel);
}
