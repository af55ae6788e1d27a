#pragma once

// Member definitions of KeyValueStore<T>::Entry; included by KeyValueStore.h only.

#include "anatomy/keys/KeyValueStoreLog.h"

#include <utility>

namespace Kestrion
{
template <typename T>
KeyValueStore<T>::Entry::Entry(KeyValueStore* store)
	: m_value(Traits::emptyValue())
	, m_store(store)
	, m_localValue(Traits::emptyLocal())
{
}

template <typename T>
KeyValueStore<T>::Entry::Entry(KeyValueStore* store, Properties attributes, T value)
	: m_value(std::move(value))
	, m_attributes(std::move(attributes))
	, m_store(store)
	, m_localValue(Traits::emptyLocal())
	, m_valid(true)
{
	// Derived whatever "synchronization" says; a singular owner leaves the local value pending,
	// and the caller's pass reports it.
	if (Traits::hasObject(m_value))
		m_localPending = !Traits::worldToLocal(m_value, owner(), m_localValue);
	follow();
}

template <typename T>
const std::string* KeyValueStore<T>::Entry::key() const
{
	if (m_key || !m_store)
		return m_key;
	// Only entries placed in the map by other means than the store's own operations get here.
	for (const auto& [key, entry] : m_store->entries)
		if (&entry == this)
			return m_key = &key;
	return nullptr;
}

template <typename T>
bool KeyValueStore<T>::Entry::isSynchronized() const
{
	bool synchronized = true;
	if (m_attributes.param("synchronization", synchronized))
		return synchronized;
	return true;
}

template <typename T>
Properties& KeyValueStore<T>::Entry::attributes()
{
	if constexpr (Traits::hasValueTest)
		if (!Traits::isValid(m_value))
			KeyValueStoreLog::error("Invalid entry (nullptr/NaN) present in KeyValueStore");
	return m_attributes;
}

template <typename T>
const Properties& KeyValueStore<T>::Entry::attributes() const
{
	return const_cast<Entry*>(this)->attributes();
}

template <typename T>
bool KeyValueStore<T>::Entry::set(T value)
{
	if constexpr (Traits::hasValueTest)
		if (!Traits::isValid(value))
		{
			KeyValueStoreLog::error("Attempted to insert invalid entry (nullptr/NaN) into KeyValueStore!");
			return false;
		}
	// The previous value dies here, after exchange has announced it.
	exchange(std::move(value));
	return true;
}

template <typename T>
T KeyValueStore<T>::Entry::exchange(T value)
{
	if constexpr (Traits::hasValueTest)
		if (!Traits::isValid(value))
		{
			KeyValueStoreLog::error("Attempting to insert invalid entry (nullptr/NaN) into KeyValueStore");
			return value;
		}
	using std::swap;
	swap(m_value, value);
	if (!updateLocalFromWorld())
		reportSingularOwner();
	if constexpr (Traits::isDataObject)
	{
		unfollow(value);
		follow();
	}
	const bool wasValid = m_valid;
	m_valid = true;

	const std::string* key = this->key();
	if (!key)
	{
		KeyValueStoreLog::error("Entry that was not part of map tried to emit signal");
		return value;
	}
	// Receivers may erase this entry, and its key with it.
	const std::string keyCopy = *key;
	KeyValueStore* store = m_store;
	// A valid entry without object has no previous object to pass: it is announced as new.
	if (wasValid && Traits::hasObject(value))
		store->announce(*this, store->signalEntryChanged, keyCopy, Traits::ref(value), *this);
	else
		store->announce(*this, store->signalEntryAdded, keyCopy, *this);
	return value;
}

template <typename T>
void KeyValueStore<T>::Entry::modify(const std::function<void()>& fn, bool updateLocal)
{
	if constexpr (Traits::hasValueTest)
		if (!Traits::isValid(m_value))
		{
			KeyValueStoreLog::error("Attempting to modify invalid entry");
			return;
		}
	{
		// The edit may erase this entry (directly or through some receiver), or take it out while it
		// is being announced; nothing of it may be read or announced then. An edit nested in an edit
		// of the same entry passes the news on.
		const DestructionWatch watch(m_erasure);
		fn();
		if (watch.destroyed() || m_retired)
			return;
	}
	if constexpr (Traits::hasValueTest)
		if (!Traits::isValid(m_value))
			KeyValueStoreLog::error("Modification of entry resulted in invalid value");
	if constexpr (Traits::isDataObject)
	{
		// Data objects follow their own matrix; only an object swapped in by `fn` needs attaching.
		(void)updateLocal;
		ensureFollowed();
	}
	else if (updateLocal && !updateLocalFromWorld())
		reportSingularOwner();

	const std::string* key = this->key();
	if (!key || !Traits::hasObject(m_value))
		return;
	const std::string keyCopy = *key;
	m_store->announceCurrentValue(*this, keyCopy);
}

template <typename T>
void KeyValueStore<T>::Entry::modifyAttributes(const std::function<void(Properties&)>& fn)
{
	modify([this, &fn] { fn(m_attributes); }, false);
}

template <typename T>
bool KeyValueStore<T>::Entry::updateLocalFromWorld()
{
	if (!isSynchronized() || !Traits::hasObject(m_value))
		return true;
	m_localPending = !Traits::worldToLocal(m_value, owner(), m_localValue);
	return !m_localPending;
}

template <typename T>
bool KeyValueStore<T>::Entry::updateWorldFromLocal(const std::string& key)
{
	if (!Traits::hasObject(m_value))
		return true;
	const bool converted = !isSynchronized() || convertLocalToWorld();
	if constexpr (!Traits::isDataObject)
	{
		if (m_store)
		{
			const std::string keyCopy = key;
			m_store->announceCurrentValue(*this, keyCopy);
		}
	}
	else
		(void)key;
	return converted;
}

template <typename T>
bool KeyValueStore<T>::Entry::updateWorldFromLocal()
{
	if constexpr (!Traits::isDataObject)
	{
		if (const std::string* key = this->key())
			return updateWorldFromLocal(*key);
		if (!Traits::hasObject(m_value))
			return true;
		return !isSynchronized() || convertLocalToWorld();
	}
	else
		return updateWorldFromLocal(std::string());
}

template <typename T>
bool KeyValueStore<T>::Entry::convertLocalToWorld()
{
	// A local value that was never derived says nothing about where the value belongs: the world
	// value stays, and the local value is derived as soon as the owner allows it.
	if (m_localPending)
		return updateLocalFromWorld();
	return Traits::localToWorld(m_localValue, owner(), m_value);
}

template <typename T>
T KeyValueStore<T>::Entry::takeValue()
{
	if constexpr (Traits::isDataObject)
		unfollow(m_value);
	m_valid = false;
	// Vectors are copied (the entry keeps its components); objects leave null; deformations are
	// move-constructed.
	return T(std::move(m_value));
}

template <typename T>
void KeyValueStore<T>::Entry::reportSingularOwner()
{
	if (m_store)
		m_store->reportSingularOwner();
	else
		KeyValueStoreLog::singularOwner();
}

template <typename T>
const void* KeyValueStore<T>::Entry::heldObject() const
{
	if constexpr (Traits::isObject)
		return m_value.get();
	else
		return nullptr;
}

template <typename T>
void KeyValueStore<T>::Entry::follow()
{
	if constexpr (Traits::isDataObject)
	{
		if (!m_value)
			return;
		m_value->signalTransformationChanged.connect(this, [this](const Data*) {
			if (!updateLocalFromWorld())
				reportSingularOwner();
		});
	}
}

template <typename T>
void KeyValueStore<T>::Entry::unfollow(const T& object)
{
	if constexpr (Traits::isDataObject)
	{
		if (object)
			object->signalTransformationChanged.disconnect(static_cast<const SignalReceiver*>(this));
	}
	else
		(void)object;
}

template <typename T>
void KeyValueStore<T>::Entry::ensureFollowed()
{
	if constexpr (Traits::isDataObject)
	{
		if (!m_value || m_value->signalTransformationChanged.isConnectedTo(this))
			return;
		follow();
		if (!updateLocalFromWorld())
			reportSingularOwner();
	}
}
}
