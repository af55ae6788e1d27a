#pragma once

// Member definitions of KeyValueStore<T>; included by KeyValueStore.h only.

#include "anatomy/keys/KeyValueStoreLog.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace Kestrion
{
template <typename T>
KeyValueStore<T>::KeyValueStore(const Eigen::Matrix4d* matrixToWorld)
	: matrixToWorld(matrixToWorld)
{
}

template <typename T>
KeyValueStore<T>::KeyValueStore(KeyValueStore&& other)
	: SignalReceiver(other)
	, Utils::NotCopyable()
	, entries(std::move(other.entries))
	, matrixToWorld(other.matrixToWorld)
{
	// A moved-from map is only "valid but unspecified".
	other.entries.clear();
	++other.m_mapChanges;
	// O(n), so that entries of a moved store never name a store that may be gone.
	for (auto it = entries.begin(); it != entries.end(); ++it)
	{
		if (it->second.m_announcements == 0)
		{
			it->second.m_store = this;
			continue;
		}
		// An entry whose announcement by the other store is under way stays with it, retired, for
		// the receivers still to come (this store may go before they are called); its content
		// moves into a fresh entry here.
		const std::string key = it->first;
		auto node = entries.extract(it++);
		Entry& announced = node.mapped();
		const bool wasValid = announced.m_valid;
		const auto placed = entries.try_emplace(it, key, this);
		Entry& entry = placed->second;
		entry.m_value = announced.takeValue();
		entry.m_attributes = std::move(announced.m_attributes);
		entry.m_localValue = std::move(announced.m_localValue);
		entry.m_localPending = announced.m_localPending;
		entry.m_valid = wasValid;
		entry.m_key = &placed->first;
		entry.follow();
		other.retire(std::move(node));
		it = placed;
	}
}

template <typename T>
KeyValueStore<T>::~KeyValueStore()
{
	// The entries leave the map before their objects die: receivers of an object's deletion that
	// look into this store, or change it, meet an intact map rather than one being torn down.
	while (!entries.empty())
	{
		Map dying;
		dying.swap(entries);
	}
}

template <typename T>
KeyValueStore<T>& KeyValueStore<T>::operator=(KeyValueStore&& other)
{
	if (this == &other)
		return *this;
	// Receivers on either side may destroy either store.
	const DestructionWatch watch(m_destruction);
	const DestructionWatch sourceWatch(other.m_destruction);
	clear();
	if (watch.destroyed())
		return *this;
	// A receiver of the destination's removals took the source away: nothing is left to arrive.
	if (sourceWatch.destroyed())
		return *this;

	// While only this walk has inserted, keys arrive in ascending order and are appended in
	// constant time; once a receiver has changed this store, each key is placed by search.
	bool append = entries.empty();
	std::size_t ownChanges = m_mapChanges;
	std::size_t ownSize = entries.size();

	auto it = other.entries.begin();
	while (it != other.entries.end())
	{
		const std::string key = it->first;
		Entry& source = it->second;
		const bool wasValid = source.m_valid;
		const bool hasObject = Traits::hasObject(source.m_value);
		T value = source.takeValue();
		Properties attributes(std::move(source.m_attributes));
		const auto next = std::next(it);
		other.eraseNode(it);
		const std::size_t otherChanges = ++other.m_mapChanges;
		const std::size_t otherSize = other.entries.size();

		if (wasValid && hasObject)
			other.signalEntryRemoved.emitSignal(key, Traits::ref(value));
		else
			KeyValueStoreLog::errorWithKey("Trying to copy invalid entry ", key, " to new KeyValueStore");
		if (watch.destroyed())
			return *this;

		// Vector and deformation entries are carried over even when they never held a value; an
		// object entry without object has nothing to carry.
		if (hasObject)
		{
			if (ownChanges != m_mapChanges || ownSize != entries.size())
				append = false;
			Entry* entry = insertBuilt(key, std::move(attributes), std::move(value), append);
			if (watch.destroyed())
				return *this;
			ownChanges = m_mapChanges;
			ownSize = entries.size();
			if (entry)
				announce(*entry, signalEntryAdded, key, *entry);
			if (watch.destroyed())
				return *this;
		}
		// The entry under way has arrived; nothing more comes from a destroyed source.
		if (sourceWatch.destroyed())
			break;

		if (otherChanges == other.m_mapChanges && otherSize == other.entries.size())
			it = next;
		else
			it = other.entries.upper_bound(key);
	}

	updateLocalFromWorld();
	return *this;
}

template <typename T>
typename KeyValueStore<T>::Entry* KeyValueStore<T>::insertBuilt(const std::string& key, Properties attributes,
																	   T value, bool append)
{
	typename Map::iterator it;
	if (append)
		it = entries.try_emplace(entries.end(), key, this, std::move(attributes), std::move(value));
	else
	{
		// A receiver put this key here meanwhile: its value leaves first, announced.
		if (entries.find(key) != entries.end())
		{
			const DestructionWatch watch(m_destruction);
			take(key);
			if (watch.destroyed())
				return nullptr;
		}
		auto [placed, inserted] = entries.try_emplace(key, this, std::move(attributes), std::move(value));
		if (!inserted)
		{
			// A receiver of that removal put the key back; taking it again could go on for ever.
			KeyValueStoreLog::errorWithKey("Dropping entry ", key, ": a receiver put its key back while it was moved in");
			return nullptr;
		}
		it = placed;
	}
	it->second.m_key = &it->first;
	++m_mapChanges;
	return &it->second;
}

template <typename T>
typename KeyValueStore<T>::Entry& KeyValueStore<T>::operator[](const std::string& key)
{
	auto [it, inserted] = entries.try_emplace(key, this);
	if (inserted)
	{
		it->second.m_key = &it->first;
		++m_mapChanges;
	}
	return it->second;
}

template <typename T>
typename KeyValueStore<T>::Entry& KeyValueStore<T>::at(const std::string& key)
{
	const auto it = entries.find(key);
	if (it != entries.end())
		return it->second;
	KeyValueStoreLog::errorWithKey("Attempted to access missing element with key ", key, "");
	m_missing.emplace(this);
	return *m_missing;
}

template <typename T>
const typename KeyValueStore<T>::Entry& KeyValueStore<T>::at(const std::string& key) const
{
	return const_cast<KeyValueStore*>(this)->at(key);
}

template <typename T>
bool KeyValueStore<T>::contains(const std::string& key) const
{
	return entries.find(key) != entries.end();
}

template <typename T>
T KeyValueStore<T>::take(const std::string& key)
{
	const auto it = entries.find(key);
	if (it == entries.end())
		return Traits::emptyValue();
	// `key` may be the entry's own key text, which the erasure destroys.
	const std::string keyCopy = key;
	Entry& entry = it->second;
	const bool announceIt = Traits::hasObject(entry.m_value);
	T value = entry.takeValue();
	eraseNode(it);
	++m_mapChanges;
	if (announceIt)
		signalEntryRemoved.emitSignal(keyCopy, Traits::ref(value));
	return value;
}

template <typename T>
template <typename U, std::enable_if_t<std::is_same_v<U, T> && KeyValueTraits<U>::isObject, int>>
typename KeyValueStore<T>::Entry* KeyValueStore<T>::set(const std::string& key, T object)
{
	if (!object)
	{
		// Destroyed here, after its removal was announced.
		T removed = take(key);
		return nullptr;
	}
	const std::string keyCopy = key;
	Entry& entry = (*this)[keyCopy];
	const std::size_t changes = m_mapChanges;
	const DestructionWatch watch(m_destruction);
	entry.set(std::move(object));
	if (watch.destroyed())
		return nullptr;
	if (changes == m_mapChanges)
		return &entry;
	// A receiver changed the map: the entry may be gone.
	const auto it = entries.find(keyCopy);
	return it == entries.end() ? nullptr : &it->second;
}

template <typename T>
bool KeyValueStore<T>::rename(const std::string& from, const std::string& to)
{
	if (from == to || contains(to) || !contains(from))
		return false;
	// Either text may belong to an entry that the receivers below remove.
	const std::string oldKey = from;
	const std::string newKey = to;
	// The map node keeps the entry where it is, so its object connection survives the move.
	auto node = entries.extract(oldKey);
	++m_mapChanges;
	Entry& entry = node.mapped();
	entry.m_key = nullptr;
	const bool announceIt = entry.m_valid && Traits::hasObject(entry.m_value);
	// A receiver may destroy the store: the extracted entry then dies here, as its removal said.
	const DestructionWatch watch(m_destruction);
	if (announceIt)
		signalEntryRemoved.emitSignal(oldKey, Traits::ref(entry.m_value));
	if (watch.destroyed())
		return false;
	node.key() = newKey;
	auto placed = entries.insert(std::move(node));
	if (!placed.inserted)
	{
		// A receiver took the new key meanwhile: the entry goes back where it was, announced again
		// since its removal was. Should the old key be taken as well, the entry dies here, as announced
		// (or, when this rename runs inside its own announcement, as that ends).
		placed.node.key() = oldKey;
		placed = entries.insert(std::move(placed.node));
		++m_mapChanges;
		if (placed.inserted)
		{
			Entry& restored = placed.position->second;
			restored.m_key = &placed.position->first;
			if (announceIt)
				announce(restored, signalEntryAdded, oldKey, restored);
		}
		else
			retire(std::move(placed.node));
		return false;
	}
	++m_mapChanges;
	Entry& moved = placed.position->second;
	moved.m_key = &placed.position->first;
	if (announceIt)
	{
		const DestructionWatch erasure(moved.m_erasure);
		announce(moved, signalEntryAdded, newKey, moved);
		if (watch.destroyed())
			return false;
		if (!erasure.destroyed() && moved.m_key && *moved.m_key == newKey)
			announceCurrentValue(moved, newKey);
	}
	return true;
}

template <typename T>
std::set<std::string> KeyValueStore<T>::keys() const
{
	std::set<std::string> result;
	for (const auto& node : entries)
		result.insert(result.end(), node.first);
	return result;
}

template <typename T>
void KeyValueStore<T>::clear()
{
	const DestructionWatch watch(m_destruction);
	auto it = entries.begin();
	while (it != entries.end())
	{
		Entry& entry = it->second;
		const bool announceIt = Traits::hasObject(entry.m_value);
		T value = entry.takeValue();
		const std::string key = it->first;
		const auto next = std::next(it);
		eraseNode(it);
		const std::size_t changes = ++m_mapChanges;
		const std::size_t size = entries.size();
		// The object is still alive during the call and dies right after it, before the walk goes
		// on: receivers of its own deletion may change or destroy this store as well.
		if (announceIt)
			signalEntryRemoved.emitSignal(key, Traits::ref(value));
		{
			[[maybe_unused]] const T removed = std::move(value);
		}
		if (watch.destroyed())
			return;
		if (changes == m_mapChanges && size == entries.size())
			it = next;
		else
			it = entries.upper_bound(key);
	}
}

template <typename T>
KeyValueStore<T> KeyValueStore<T>::clone(const CloneFunction& cloneFunction) const
{
	KeyValueStore result(nullptr);
	// The clone function may change this store or destroy it: the walk goes on from the key it
	// left, in the map as the function left it, and ends where the store is gone.
	const DestructionWatch watch(m_destruction);
	auto it = entries.begin();
	while (it != entries.end())
	{
		const std::string key = it->first;
		const Entry& entry = it->second;
		if (!Traits::hasObject(entry.m_value))
		{
			KeyValueStoreLog::warningWithKey("Skipping null entry during clone: ", key);
			++it;
			continue;
		}
		Properties attributes(entry.m_attributes);
		const std::size_t changes = m_mapChanges;
		const std::size_t size = entries.size();
		T value = Traits::clone(entry.m_value, cloneFunction);
		// A clone function that gives no object leaves nothing to store.
		if (Traits::hasObject(value))
			result.insertBuilt(key, std::move(attributes), std::move(value), true);
		else
			KeyValueStoreLog::warningWithKey("Skipping null entry during clone: ", key);
		if (watch.destroyed())
		{
			KeyValueStoreLog::errorWithKey("The clone ends after entry ", key, ": the store was destroyed by the clone function");
			return result;
		}
		it = changes == m_mapChanges && size == entries.size() ? std::next(it) : entries.upper_bound(key);
	}
	return result;
}

template <typename T>
void KeyValueStore<T>::removeEntriesMissingIn(KeyValueStore& other) const
{
	std::vector<std::string> missing;
	for (const auto& node : other.entries)
		if (!contains(node.first))
			missing.push_back(node.first);
	const DestructionWatch watch(other.m_destruction);
	for (const std::string& key : missing)
	{
		other.take(key);
		if (watch.destroyed())
			return;
	}
}

template <typename T>
template <typename Signal, typename... Args>
void KeyValueStore<T>::announce(Entry& entry, const Signal& signal, Args&&... args)
{
	announceHolding(entry, nullptr, signal, std::forward<Args>(args)...);
}

template <typename T>
void KeyValueStore<T>::announceCurrentValue(Entry& entry, const std::string& key)
{
	announceHolding(entry, entry.heldObject(), signalEntryChanged, key, Traits::ref(entry.m_value), entry);
}

template <typename T>
template <typename Signal, typename... Args>
void KeyValueStore<T>::announceHolding(Entry& entry, const void* object, const Signal& signal, Args&&... args)
{
	// The entry dies here only with its store (or with a store its node moved to).
	const DestructionWatch erasure(entry.m_erasure);
	++entry.m_announcements;
	if (object)
		signal.emitSignalWhile([&] { return !erasure.destroyed() && entry.heldObject() == object; }, std::forward<Args>(args)...);
	else
		signal.emitSignal(std::forward<Args>(args)...);
	if (erasure.destroyed())
		return;
	if (--entry.m_announcements == 0 && entry.m_retired)
		entry.m_store->dropRetired(entry);
}

template <typename T>
void KeyValueStore<T>::eraseNode(typename Map::iterator it)
{
	if (it->second.m_announcements == 0)
		entries.erase(it);
	else
		retire(entries.extract(it));
}

template <typename T>
void KeyValueStore<T>::retire(typename Map::node_type node)
{
	if (node.empty() || node.mapped().m_announcements == 0)
		return;
	Entry& entry = node.mapped();
	entry.m_key = nullptr;
	entry.m_retired = true;
	m_retired.push_back(std::move(node));
}

template <typename T>
void KeyValueStore<T>::dropRetired(const Entry& entry)
{
	const auto it = std::find_if(m_retired.begin(), m_retired.end(),
		[&entry](const typename Map::node_type& node) { return &node.mapped() == &entry; });
	if (it == m_retired.end())
		return;
	// The entry dies as the node leaves this function.
	const typename Map::node_type dying = std::move(*it);
	m_retired.erase(it);
}

template <typename T>
void KeyValueStore<T>::reportSingularOwner()
{
	if (m_passDepth > 0)
		m_passFailed = true;
	else
		KeyValueStoreLog::singularOwner();
}


template <typename T>
KeyValueStore<T>::PassScope::PassScope(KeyValueStore& store)
	: m_store(&store)
{
	++m_store->m_passDepth;
}

template <typename T>
KeyValueStore<T>::PassScope::~PassScope()
{
	if (m_store && --m_store->m_passDepth == 0 && m_store->m_passFailed)
	{
		m_store->m_passFailed = false;
		KeyValueStoreLog::singularOwner();
	}
}

template <typename T>
void KeyValueStore<T>::updateLocalFromWorld()
{
	const PassScope pass(*this);
	for (auto& node : entries)
		if (!node.second.updateLocalFromWorld())
			reportSingularOwner();
}

template <typename T>
void KeyValueStore<T>::updateWorldFromLocal()
{
	PassScope pass(*this);
	const DestructionWatch watch(m_destruction);
	std::string key;
	auto it = entries.begin();
	while (it != entries.end())
	{
		key.assign(it->first);
		const auto next = std::next(it);
		const std::size_t changes = m_mapChanges;
		const std::size_t size = entries.size();
		// Receivers of the entry's signal, or of a data object's transformation signal, may change
		// the store, or delete it with its owner: the walk ends there.
		const bool converted = it->second.updateWorldFromLocal(key);
		if (watch.destroyed())
		{
			pass.release();
			return;
		}
		if (!converted)
			reportSingularOwner();
		if (changes == m_mapChanges && size == entries.size())
			it = next;
		else
			it = entries.upper_bound(key);
	}
}
}
