#pragma once

#include "host/core/DestructionWatch.h"
#include "host/core/SignalImpl.h"
#include "host/lib/data/DataComponentBase.h"

#include <cstddef>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace Kestrion
{
class Data;
class Properties;

/// The components of one data object, in the order they were added, at most one per dynamic type.
/// The list owns them. Lookups by type match the exact dynamic type, never a base class.
///
/// A copy is deep (clones of every component) and belongs to no data object; `Data` gives its
/// copy the new owner. `signalChanged` follows components added, removed or replaced wholesale;
/// changes inside a component are announced by the component's own parameter signal.
class DataComponentList
{
public:
	explicit DataComponentList(Data* owner = nullptr);
	DataComponentList(const DataComponentList& other);
	/// Same as `assign`.
	DataComponentList& operator=(const DataComponentList& other);
	~DataComponentList();

	/// The data object whose components these are; null for a free-standing list.
	Data* owner() const { return m_owner; }
	/// Also tells every component that has the parent interface.
	void setOwner(Data* owner);

	/// Null adds nothing and returns null. When a component of the same dynamic type is present,
	/// it is assigned the given one's content, the given one is destroyed and the present one
	/// returned (no list signal). Otherwise the component learns its owner (when it has the parent
	/// interface), is appended, `signalChanged` is emitted and the component is returned. Null
	/// where a receiver took that component out again or deleted the list.
	DataComponentBase* add(std::unique_ptr<DataComponentBase> component);
	/// A receiver of the announcement may delete the list with its owner: the result is typed
	/// before anything is announced, so a gone component is never read, not even to cast it.
	template <typename T>
	T* add(std::unique_ptr<T> component)
	{
		if (!component)
			return nullptr;
		T* result = static_cast<T*>(findExact(typeid(*component)));
		if (!result)
			result = component.get();
		return add(std::unique_ptr<DataComponentBase>(std::move(component))) ? result : nullptr;
	}

	/// The component whose dynamic type is exactly T, or null.
	template <typename T>
	T* get()
	{
		return static_cast<T*>(findExact(typeid(T)));
	}
	template <typename T>
	const T* get() const
	{
		return static_cast<const T*>(findExact(typeid(T)));
	}

	/// The component of exactly type T; a default-constructed one is added when there is none. A
	/// receiver of the addition may take the new component out again or delete the list with its
	/// owner: what the list carries afterwards counts, a component taken out is made once more, and
	/// the result is null where that one goes too or the list went.
	template <typename T>
	T* getOrCreate()
	{
		T* component = get<T>();
		for (int attempt = 0; attempt < 2 && !component; ++attempt)
		{
			const DestructionWatch watch(m_notice);
			add(std::make_unique<T>());
			if (watch.destroyed())
				return nullptr;
			component = get<T>();
		}
		return component;
	}

	/// The first component with that id, or null.
	DataComponentBase* getById(const std::string& id);
	const DataComponentBase* getById(const std::string& id) const;

	std::size_t size() const { return m_components.size(); }
	bool empty() const { return m_components.empty(); }
	/// The component at that position; null when out of range.
	DataComponentBase* at(std::size_t index) const;
	/// Every component, in list order.
	std::vector<DataComponentBase*> all() const;
	bool contains(const DataComponentBase* component) const;

	/// Takes a component out and hands it to the caller (null when it is not in the list);
	/// emits `signalChanged`.
	std::unique_ptr<DataComponentBase> take(const DataComponentBase* component);
	/// Takes out and destroys; false when it is not in the list.
	bool remove(const DataComponentBase* component);
	template <typename T>
	bool remove()
	{
		return remove(get<T>());
	}
	/// Removes every component; emits when there were any.
	void clear();

	/// Replaces the content with clones of the other list's components (owner unchanged); emits once.
	void assign(const DataComponentList& other);
	/// Same length and, position by position, `equals`.
	bool equals(const DataComponentList& other) const;

	/// Writes one sub-block per component, named by its id, holding its configuration. Components
	/// kept in `UnrestoredDataComponents` are written back under their own names, so that what
	/// could not be restored is never lost on the next save. Earlier blocks of those names go first.
	void configuration(Properties* properties) const;
	/// Reads each sub-block in order: a present component with that id (other than the keeper of
	/// unknown blocks, whose name a foreign block may carry) is configured from it; else
	/// one is created by id through `DataComponentFactory` and added; an unknown id is kept as
	/// (name, block) in the `UnrestoredDataComponents` component (replacing a pair of the same
	/// name). Emits `signalChanged` once when components were added. Null does nothing. A receiver
	/// of a component's change may delete the list with its owner: the read ends there.
	void configure(const Properties* properties);

	SignalImpl<0> signalChanged;

private:
	DataComponentBase* findExact(const std::type_info& type) const;
	void adopt(DataComponentBase& component);

	Data* m_owner = nullptr;
	std::vector<std::unique_ptr<DataComponentBase>> m_components;
	DestructionNotice m_notice;
};
}
