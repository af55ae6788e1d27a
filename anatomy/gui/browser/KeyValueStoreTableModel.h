#pragma once

#include "anatomy/keys/KeyValueStore.h"

#include <QAbstractTableModel>
#include <QPoint>

#include <memory>
#include <string>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;
class AnatomicalStructureWrapper;
class DisplayWidgetMulti;
class SignalConnection;
class ExpandableGroupBox;
class PropertiesWidget;
}

namespace Kestrion::internal
{
/// The table of one keyed store: "Key", "Value" and "Visibility", one row per entry in key
/// order. The model holds the store without following its signals: whoever changes the store
/// elsewhere or rebinds the model resets it. Each model has a floating inspector that edits the
/// attributes of one entry of the store it was opened on.
template <typename T>
class KeyValueStoreTableModel : public QAbstractTableModel
{
public:
	enum Column
	{
		KeyColumn = 0,
		ValueColumn = 1,
		VisibilityColumn = 2
	};

	KeyValueStoreTableModel(DisplayWidgetMulti* display, KeyValueStore<T>* store, AnatomicalStructureCollection* asc, QObject* parent);
	/// Closes and deletes the inspector.
	~KeyValueStoreTableModel() override;

	int rowCount(const QModelIndex& parent = QModelIndex()) const override;
	int columnCount(const QModelIndex& parent = QModelIndex()) const override;
	QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
	/// Column 0 renames the row's entry, column 2 sets its "hidden" flag; see the source.
	bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
	QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
	Qt::ItemFlags flags(const QModelIndex& index) const override;

	/// Shows another store (null: none) and resets; an open inspector is hidden, since its entry
	/// belongs to the previous store. With the structure that holds the store, the model lets go
	/// of the store when that structure is deleted (a store of the collection itself is known
	/// without it).
	void setStore(KeyValueStore<T>* store, AnatomicalStructure* owner = nullptr);
	KeyValueStore<T>* store() const { return m_store; }
	/// A watched handle to the structure holding the shown store; null when unknown.
	std::shared_ptr<AnatomicalStructureWrapper> owner() const { return m_owner; }
	void reset();

	DisplayWidgetMulti* display() const { return m_display; }
	/// The collection, while it exists; null once it is gone.
	AnatomicalStructureCollection* asc() const;
	ExpandableGroupBox* inspector() const { return m_inspector; }
	PropertiesWidget* inspectorWidget() const { return m_inspectorWidget; }
	const std::string& inspectedKey() const { return m_inspectedKey; }
	/// Opens the inspector on the entry of `key` at `position` (screen coordinates); false when
	/// the store holds no such entry.
	bool inspect(const std::string& key, const QPoint& position);

	/// The key of the entry in that row; null past the end.
	const std::string* keyAt(int row) const;

private:
	bool rename(int row, const std::string& newKey);
	bool setHidden(int row, bool hidden);
	void inspectorEdited();
	/// Follows the inspected entry, so that the inspector shows what it holds now.
	void watchInspected();
	void refillInspector();

	DisplayWidgetMulti* m_display;
	KeyValueStore<T>* m_store;
	AnatomicalStructureCollection* m_asc;
	ExpandableGroupBox* m_inspector = nullptr;
	PropertiesWidget* m_inspectorWidget = nullptr;
	std::string m_inspectedKey;
	/// The store the inspector was opened on; its edits go there only while the model shows it.
	KeyValueStore<T>* m_inspectedStore = nullptr;
	bool m_filling = false;
	/// Watches `m_asc`: an edit's own announcement may delete the collection.
	std::shared_ptr<AnatomicalStructureWrapper> m_ascWatch;
	std::shared_ptr<AnatomicalStructureWrapper> m_owner;
	std::shared_ptr<SignalConnection> m_ownerWatch;
	std::shared_ptr<SignalConnection> m_displayWatch;
	std::shared_ptr<SignalConnection> m_inspectedWatch;
	/// Lets go of the inspected entry once it leaves the store, unless this model renames it.
	std::shared_ptr<SignalConnection> m_inspectedRemovalWatch;
	bool m_writing = false;
	bool m_renaming = false;
};

extern template class KeyValueStoreTableModel<Eigen::Vector3d>;
extern template class KeyValueStoreTableModel<Eigen::Vector4d>;
extern template class KeyValueStoreTableModel<std::unique_ptr<Spline>>;
extern template class KeyValueStoreTableModel<std::unique_ptr<SharedImageSet>>;
extern template class KeyValueStoreTableModel<std::unique_ptr<Mesh>>;
extern template class KeyValueStoreTableModel<std::unique_ptr<PointCloud>>;
extern template class KeyValueStoreTableModel<std::unique_ptr<Graph>>;
}
