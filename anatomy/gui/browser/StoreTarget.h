#pragma once

#include "anatomy/gui/browser/KeyValueStoreTableModel.h"
#include "anatomy/structures/AnatomicalStructureWrapper.h"

#include <QPointer>

#include <memory>

namespace Kestrion::internal
{
/// The store a store menu was opened on, kept by its entries: the table may show another
/// structure's store by the time an entry runs (the focus moved), and the entry must still act
/// on the store that was clicked, or on nothing once it is gone.
template <typename T>
class StoreTarget
{
public:
	explicit StoreTarget(KeyValueStoreTableModel<T>* table)
		: m_table(table)
		, m_store(table ? table->store() : nullptr)
		, m_owner(table ? table->owner() : nullptr)
	{
	}

	/// The store clicked on while it exists; null once it is gone. Without a known owner the
	/// store counts as gone as soon as the table shows another one.
	KeyValueStore<T>* store() const
	{
		if (m_owner)
			return m_owner->isValid() ? m_store : nullptr;
		return m_table && m_table->store() == m_store ? m_store : nullptr;
	}
	/// The table, while it exists.
	KeyValueStoreTableModel<T>* table() const { return m_table.data(); }
	/// Resets the table when it still shows the store acted on.
	void refresh() const
	{
		if (m_table && m_table->store() == m_store)
			m_table->reset();
	}

private:
	QPointer<KeyValueStoreTableModel<T>> m_table;
	KeyValueStore<T>* m_store;
	std::shared_ptr<AnatomicalStructureWrapper> m_owner;
};
}
