#pragma once

#include <QAbstractItemModel>

#include <memory>
#include <vector>

namespace Kestrion::internal
{
/// The tree of every registered anatomy key: one top-level item with the root text, below it one
/// item per dotted key prefix ("Kestrion.Spine", "Kestrion.Spine.Sacrum", ...), leaves holding
/// whole keys. Shows the last part of a text; the edit role gives the whole text.
///
/// The tree is built from the key list once per root text and shared by every model: each key
/// editor makes a model, and the key list holds every key many times.
class KeyModel : public QAbstractItemModel
{
	Q_OBJECT

public:
	class Item
	{
	public:
		Item(QVariant data, Item* parent);
		void appendChild(std::unique_ptr<Item> child);
		/// Null outside 0 … count − 1.
		Item* child(int row) const;
		int childCount() const { return static_cast<int>(childItems.size()); }
		/// The position among the parent's children; 0 without parent, −1 when the parent does not list it.
		int row() const;
		const QVariant& data() const { return itemData; }
		Item* parent() const { return parentItem; }

		std::vector<std::unique_ptr<Item>> childItems;
		QVariant itemData;
		Item* parentItem;
	};

	explicit KeyModel(const QString& rootText, QObject* parent = nullptr);
	~KeyModel() override;

	QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
	QModelIndex parent(const QModelIndex& index) const override;
	int rowCount(const QModelIndex& parent = QModelIndex()) const override;
	int columnCount(const QModelIndex& parent = QModelIndex()) const override;
	QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
	QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
	Qt::ItemFlags flags(const QModelIndex& index) const override;

	const Item* root() const { return m_root.get(); }

private:
	Item* itemOf(const QModelIndex& index) const;

	std::shared_ptr<const Item> m_root;
};
}
