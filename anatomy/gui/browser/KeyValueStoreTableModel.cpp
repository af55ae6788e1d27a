#include "anatomy/gui/browser/KeyValueStoreTableModel.h"

#include "anatomy/gui/browser/InspectorBox.h"
#include "anatomy/gui/browser/KeyItemDelegate.h"
#include "anatomy/gui/browser/StoreValueText.h"
#include "anatomy/gui/browser/VisibilityDelegate.h"
#include "anatomy/keys/SimplifyKey.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/AnatomicalStructureWrapper.h"
#include "anatomy/structures/StoreVisitor.h"
#include "host/core/Log.h"
#include "host/graph/Graph.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/gui/ExpandableGroupBox.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "host/lib/gui/QtHelpers.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"

#include <QPointer>
#include <QSignalBlocker>

namespace Kestrion::internal
{
namespace
{
const char* const modelCategory = "KeyValueStoreTableModel";

void logError(const std::string& category, const std::string& text)
{
	if (Log::admits(Log::Error, category))
		Log::log(Log::Error, category, text, {}, -1);
}
}

template <typename T>
KeyValueStoreTableModel<T>::KeyValueStoreTableModel(DisplayWidgetMulti* display, KeyValueStore<T>* store,
	AnatomicalStructureCollection* asc, QObject* parent)
	: QAbstractTableModel(parent)
	, m_display(display)
	, m_store(store)
	, m_asc(asc)
	, m_ascWatch(asc ? std::make_shared<AnatomicalStructureWrapper>(asc) : nullptr)
{
	// The store menus centre the display on an entry: a display torn down is no longer named.
	if (m_display)
		m_displayWatch = m_display->signalDeleted.connect([this](const GUI::DisplayBase*) { m_display = nullptr; });
	m_inspector = makeInspectorBox(m_inspectorWidget);
	QObject::connect(m_inspectorWidget, &PropertiesWidget::parameterChanged, this, [this](const QString&) { inspectorEdited(); });
	setStore(store);
}

template <typename T>
KeyValueStoreTableModel<T>::~KeyValueStoreTableModel()
{
	if (m_owner && m_owner->isValid())
		m_owner->wrapped()->signalDeleted.disconnect(m_ownerWatch.get());
	if (m_display)
		m_display->signalDeleted.disconnect(m_displayWatch.get());
	// Cut through the connection itself: the store may be gone already.
	if (m_inspectedWatch)
		m_inspectedWatch->disconnect();
	if (m_inspectedRemovalWatch)
		m_inspectedRemovalWatch->disconnect();
	// The inspector is a window of its own: it goes with the model, so its close action and edits
	// never reach a destroyed model.
	m_inspector->close();
	delete m_inspector;
}

template <typename T>
AnatomicalStructureCollection* KeyValueStoreTableModel<T>::asc() const
{
	return m_ascWatch && m_ascWatch->isValid() ? m_asc : nullptr;
}

template <typename T>
int KeyValueStoreTableModel<T>::rowCount(const QModelIndex& parent) const
{
	if (parent.isValid() || !m_store)
		return 0;
	return static_cast<int>(m_store->size());
}

template <typename T>
int KeyValueStoreTableModel<T>::columnCount(const QModelIndex& parent) const
{
	return parent.isValid() ? 0 : 3;
}

template <typename T>
const std::string* KeyValueStoreTableModel<T>::keyAt(int row) const
{
	if (!m_store || row < 0 || static_cast<std::size_t>(row) >= m_store->size())
		return nullptr;
	auto it = m_store->entries.begin();
	std::advance(it, row);
	return &it->first;
}

template <typename T>
QVariant KeyValueStoreTableModel<T>::data(const QModelIndex& index, int role) const
{
	if (!m_store || !index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != VisibilityRole && role != KeyRole))
		return QVariant();
	if (static_cast<std::size_t>(index.row()) >= m_store->size())
		return QVariant();
	auto it = m_store->entries.begin();
	std::advance(it, index.row());
	const std::string& key = it->first;
	const auto& entry = it->second;
	switch (index.column())
	{
	case KeyColumn:
		if (role == Qt::DisplayRole)
			return QString::fromStdString(Keys::simplifyKey(key));
		// Keys come from files: a tip that looks like markup shows as the key itself.
		if (role == Qt::ToolTipRole)
			return QtHelpers::plainToolTip(QString::fromStdString(key));
		// The bytes themselves: a key that is no UTF-8 would come back from a text as another key.
		if (role == KeyRole)
			return QByteArray::fromStdString(key);
		return QString::fromStdString(key);
	case ValueColumn:
		if (role == VisibilityRole || role == KeyRole)
			return QVariant();
		return QString::fromStdString(storeValueText(entry.value()));
	case VisibilityColumn:
	{
		if (role != VisibilityRole)
			return QVariant();
		// Only looks: painting must neither change the entry nor make the store announce anything.
		bool hidden = false;
		entry.storedAttributes().param("hidden", hidden);
		return hidden;
	}
	default:
		return QVariant();
	}
}

template <typename T>
bool KeyValueStoreTableModel<T>::setData(const QModelIndex& index, const QVariant& value, int role)
{
	(void)role;  // a valid value acts under any role
	if (!m_store || !index.isValid() || index.column() == ValueColumn || !value.isValid())
		return false;
	if (index.column() == KeyColumn)
		return rename(index.row(), value.toString().trimmed().toStdString());
	if (index.column() == VisibilityColumn)
		return setHidden(index.row(), value.toBool());
	return false;
}

template <typename T>
bool KeyValueStoreTableModel<T>::rename(int row, const std::string& newKey)
{
	if (newKey.empty())
	{
		logError(modelCategory, "Key must be non-empty.");
		return false;
	}
	const std::string* found = keyAt(row);
	if (!found)
		return false;
	const std::string oldKey = *found;
	if (newKey == oldKey)
		return false;
	if (m_store->contains(newKey))
	{
		logError(modelCategory, "Key '" + newKey + "' exists already.");
		return false;
	}
	// Moving an entry without a value would drop it on the way: refuse instead.
	if (!m_store->at(oldKey).isValid() || !KeyValueTraits<T>::isValid(m_store->at(oldKey).value()))
	{
		logError(modelCategory, "Key '" + oldKey + "' holds no valid value and cannot be renamed.");
		return false;
	}
	// As for the eye: a receiver of the move may delete the collection, and the browser with this table.
	const QPointer<QObject> alive(this);
	m_renaming = true;
	const bool renamed = m_store->rename(oldKey, newKey);
	if (!alive)
		return renamed;
	m_renaming = false;
	if (renamed && m_inspectedStore == m_store && m_inspectedKey == oldKey)
		m_inspectedKey = newKey;
	reset();
	return renamed;
}

template <typename T>
bool KeyValueStoreTableModel<T>::setHidden(int row, bool hidden)
{
	// The row's key as it is, not its text: trimmed, a key ending in a space would hide the entry
	// named without it, and bytes that are no UTF-8 would not come back from the text.
	const std::string* found = keyAt(row);
	const std::string key = found ? *found : std::string();
	if (QString::fromStdString(key).trimmed().isEmpty())
	{
		logError(modelCategory, "Key must be non-empty.");
		return false;
	}
	if (!m_store->contains(key))
	{
		logError("", "Key with key " + key + " does not exist in key-value store");
		return false;
	}
	// A receiver of the entry's change may have deleted the collection, and the host then closes
	// the browser with this table.
	const QPointer<QObject> alive(this);
	(*m_store)[key].modifyAttributes([hidden](Properties& attributes) { attributes.setParam("hidden", hidden); });
	if (!alive)
		return true;
	if (AnatomicalStructureCollection* collection = asc())
		collection->signalAnatomicalStructuresChanged.emitSignal();
	return true;
}

template <typename T>
QVariant KeyValueStoreTableModel<T>::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
		return QVariant();
	switch (section)
	{
	case KeyColumn: return QStringLiteral("Key");
	case ValueColumn: return QStringLiteral("Value");
	case VisibilityColumn: return QStringLiteral("Visibility");
	default: return QVariant();
	}
}

template <typename T>
Qt::ItemFlags KeyValueStoreTableModel<T>::flags(const QModelIndex& index) const
{
	Qt::ItemFlags result = QAbstractTableModel::flags(index);
	if (index.isValid() && index.column() == KeyColumn)
		result |= Qt::ItemIsEditable;
	return result;
}

template <typename T>
void KeyValueStoreTableModel<T>::setStore(KeyValueStore<T>* store, AnatomicalStructure* owner)
{
	if (store != m_store)
	{
		m_inspector->hide();
		if (m_inspectedWatch)
			m_inspectedWatch->disconnect();
		m_inspectedWatch.reset();
		if (m_inspectedRemovalWatch)
			m_inspectedRemovalWatch->disconnect();
		m_inspectedRemovalWatch.reset();
	}
	AnatomicalStructureCollection* collection = asc();
	if (store && !owner && collection && store == &AnatomyPlugin::storeOf<T>(*static_cast<AnatomicalStructure*>(collection)))
		owner = collection;
	if (m_owner && m_owner->isValid())
		m_owner->wrapped()->signalDeleted.disconnect(m_ownerWatch.get());
	m_ownerWatch.reset();
	m_owner = store && owner ? std::make_shared<AnatomicalStructureWrapper>(owner) : nullptr;
	// No table reads a store whose structure is gone.
	if (m_owner)
		m_ownerWatch = owner->signalDeleted.connect([this] { setStore(nullptr); });
	m_store = store;
	reset();
}

template <typename T>
void KeyValueStoreTableModel<T>::reset()
{
	beginResetModel();
	endResetModel();
}

template <typename T>
bool KeyValueStoreTableModel<T>::inspect(const std::string& key, const QPoint& position)
{
	if (!m_store || !m_store->contains(key))
		return false;
	{
		// Filling must not count as an edit of the entry inspected before.
		const QSignalBlocker blocker(m_inspectorWidget);
		m_filling = true;
		m_inspectorWidget->configure(&m_store->at(key).attributes());
		m_filling = false;
	}
	m_inspectedKey = key;
	m_inspectedStore = m_store;
	watchInspected();
	showInspectorBox(*m_inspector, QString::fromStdString(key), position);
	return true;
}

template <typename T>
void KeyValueStoreTableModel<T>::inspectorEdited()
{
	if (m_filling)
		return;
	Properties edited;
	m_inspectorWidget->configuration(&edited);
	if (!m_store || m_store != m_inspectedStore || !m_store->contains(m_inspectedKey))
		return;
	// As for the eye: the browser may go with this table while the entry announces its change.
	const QPointer<QObject> alive(this);
	m_writing = true;
	m_store->at(m_inspectedKey).modifyAttributes([&edited](Properties& attributes) { attributes.copyFrom(edited); });
	if (!alive)
		return;
	m_writing = false;
	if (AnatomicalStructureCollection* collection = asc())
		collection->signalAnatomicalStructuresChanged.emitSignal();
}

template <typename T>
void KeyValueStoreTableModel<T>::watchInspected()
{
	if (m_inspectedWatch)
		m_inspectedWatch->disconnect();
	m_inspectedWatch.reset();
	if (m_inspectedRemovalWatch)
		m_inspectedRemovalWatch->disconnect();
	m_inspectedRemovalWatch.reset();
	if (!m_store)
		return;
	// The inspector writes all it shows: what changed elsewhere (the eye of the same row, say)
	// must be shown before the next edit, or that edit would undo it.
	m_inspectedWatch = m_store->signalEntryChanged.connect(
		[this](const std::string& key, typename KeyValueTraits<T>::Ref, typename KeyValueStore<T>::Entry&) {
			if (!m_writing && key == m_inspectedKey && m_store == m_inspectedStore)
				refillInspector();
		});
	// An entry that left (removed, or renamed elsewhere) is inspected no more: another entry may
	// take its key, and the attributes still on show would be written over that one's.
	m_inspectedRemovalWatch = m_store->signalEntryRemoved.connect(
		[this](const std::string& key, typename KeyValueTraits<T>::Ref) {
			if (m_renaming || key != m_inspectedKey || m_store != m_inspectedStore)
				return;
			m_inspectedKey.clear();
			m_inspectedStore = nullptr;
			m_inspector->hide();
		});
}

template <typename T>
void KeyValueStoreTableModel<T>::refillInspector()
{
	if (!m_store || !m_store->contains(m_inspectedKey))
		return;
	const QSignalBlocker blocker(m_inspectorWidget);
	m_filling = true;
	m_inspectorWidget->configure(&m_store->at(m_inspectedKey).storedAttributes());
	m_filling = false;
}

template class KeyValueStoreTableModel<Eigen::Vector3d>;
template class KeyValueStoreTableModel<Eigen::Vector4d>;
template class KeyValueStoreTableModel<std::unique_ptr<Spline>>;
template class KeyValueStoreTableModel<std::unique_ptr<SharedImageSet>>;
template class KeyValueStoreTableModel<std::unique_ptr<Mesh>>;
template class KeyValueStoreTableModel<std::unique_ptr<PointCloud>>;
template class KeyValueStoreTableModel<std::unique_ptr<Graph>>;
}
