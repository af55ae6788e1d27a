/*
 * Turns the registered key list into a tree of items and offers it to Qt views as a read-only
 * model of one column. A model takes its tree from sharedTree(), which calls populate() when no
 * tree fits, and shares ownership of it. Each index carries the address of its item, and itemOf()
 * leads back from index to item, with the hidden root standing for the invalid index.
 */
#include "anatomy/gui/browser/KeyModel.h"

#include "anatomy/keys/KeyNode.h"
#include "anatomy/keys/KeyTextList.h"
#include "anatomy/keys/KeyTree.h"

#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace Kestrion::internal
{
namespace
{
// Makes a hidden root with a single top item below it, then copies the key tree under that item
// level by level.
std::unique_ptr<KeyModel::Item> populate(const QString& rootText)
{
	auto root = std::make_unique<KeyModel::Item>(QVariant(rootText), nullptr);
	KeyTree tree;
	tree.constructFromKeys(Keys::allKeys());
	auto top = std::make_unique<KeyModel::Item>(QVariant(rootText), root.get());
	KeyModel::Item* topItem = top.get();
	root->appendChild(std::move(top));
	if (!tree.root())
		return root;
	// Pairs a key node with the item already made for it, so its children know where to hang.
	std::deque<std::pair<const KeyNode*, KeyModel::Item*>> queue{{tree.root(), topItem}};
	while (!queue.empty())
	{
		const auto [node, item] = queue.front();
		queue.pop_front();
		for (const KeyNode* child : tree.children(node))
		{
			auto childItem = std::make_unique<KeyModel::Item>(QVariant(QString::fromStdString(child->data())), item);
			// Taken before the move empties the pointer; the address stays good while the list
			// grows, as the list holds pointers, not items.
			KeyModel::Item* placed = childItem.get();
			item->appendChild(std::move(childItem));
			queue.emplace_back(child, placed);
		}
	}
	return root;
}

/// The tree of a root text, built again once keys were registered since it was last built (the
/// key list only grows), so keys added later appear in every new model.
std::shared_ptr<const KeyModel::Item> sharedTree(const QString& rootText)
{
	struct Built
	{
		std::shared_ptr<const KeyModel::Item> tree;
		std::size_t keyCount = 0;
	};
	static std::mutex mutex;
	static std::map<QString, Built> trees;
	const std::lock_guard<std::mutex> lock(mutex);
	Built& built = trees[rootText];
	const std::size_t keyCount = Keys::allKeys().size();
	// A tree built at 10 keys is replaced once there are 12; models made earlier keep the old one
	// alive, so their indexes still point at living items.
	if (!built.tree || built.keyCount != keyCount)
		built = Built{populate(rootText), keyCount};
	return built.tree;
}
}

KeyModel::Item::Item(QVariant data, Item* parent)
	: itemData(std::move(data))
	, parentItem(parent)
{
}

void KeyModel::Item::appendChild(std::unique_ptr<Item> child)
{
	childItems.push_back(std::move(child));
}

KeyModel::Item* KeyModel::Item::child(int row) const
{
	if (row < 0 || row >= childCount())
		return nullptr;
	return childItems[static_cast<std::size_t>(row)].get();
}

int KeyModel::Item::row() const
{
	if (!parentItem)
		return 0;
	for (std::size_t i = 0; i < parentItem->childItems.size(); ++i)
		if (parentItem->childItems[i].get() == this)
			return static_cast<int>(i);
	return -1;
}

KeyModel::KeyModel(const QString& rootText, QObject* parent)
	: QAbstractItemModel(parent)
	, m_root(sharedTree(rootText))
{
}

KeyModel::~KeyModel() = default;

KeyModel::Item* KeyModel::itemOf(const QModelIndex& index) const
{
	// The shared tree is never changed through a model.
	return index.isValid() ? static_cast<Item*>(index.internalPointer()) : const_cast<Item*>(m_root.get());
}

QModelIndex KeyModel::index(int row, int column, const QModelIndex& parent) const
{
	if (!hasIndex(row, column, parent))
		return QModelIndex();
	Item* child = itemOf(parent)->child(row);
	return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex KeyModel::parent(const QModelIndex& index) const
{
	if (!index.isValid())
		return QModelIndex();
	Item* parent = itemOf(index)->parent();
	// The hidden root has no index: its child, the top item, must report an invalid parent.
	if (!parent || parent == m_root.get())
		return QModelIndex();
	return createIndex(parent->row(), 0, parent);
}

int KeyModel::rowCount(const QModelIndex& parent) const
{
	// By Qt's convention only the first column has children.
	if (parent.column() > 0)
		return 0;
	return itemOf(parent)->childCount();
}

int KeyModel::columnCount(const QModelIndex&) const
{
	return 1;
}

QVariant KeyModel::data(const QModelIndex& index, int role) const
{
	if (!index.isValid())
		return QVariant();
	const QString text = itemOf(index)->data().toString();
	if (role == Qt::EditRole)
		return text;
	// "Kestrion.Spine" has its last dot at 8, so the text from 9 on, "Spine", is shown. Without a
	// dot the search gives −1 and the whole text stays.
	if (role == Qt::DisplayRole)
		return text.mid(text.lastIndexOf(QLatin1Char('.')) + 1);
	return QVariant();
}

QVariant KeyModel::headerData(int, Qt::Orientation, int) const
{
	return QVariant();
}

Qt::ItemFlags KeyModel::flags(const QModelIndex& index) const
{
	if (!index.isValid())
		return Qt::NoItemFlags;
	return QAbstractItemModel::flags(index);
}
}
