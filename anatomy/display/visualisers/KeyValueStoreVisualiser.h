#pragma once

#include "anatomy/display/visualisers/KeyValueStoreVisualiserParent.h"
#include "anatomy/keys/KeyValueStore.h"
#include "host/core/DestructionWatch.h"
#include "host/core/NotCopyable.h"
#include "host/core/Properties.h"
#include "host/core/SignalConnection.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/display/GlView.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace Kestrion
{
/// Mirrors one keyed store into GL objects: one object of class `GlX` per key whose entry holds a
/// value, created by the create function, shown in the parent's views, styled by the update
/// function and kept in step with the store's signals.
///
/// The functions receive the element itself (`E`: the vector, or the object the entry owns) in
/// world coordinates. Entries without a value (made by keyed access) get no object until they
/// receive one. A change of a vector or spline entry restyles its object; a data object replaced
/// under its key gets a new GL object in every view, also when the replacement was made inside
/// `modify` (the signal then carries the new object, and the old one is already gone). A data
/// object that goes without any store signal (taken out with `takeValue` and dropped) takes its
/// GL object out of the views with it; one taken out and kept elsewhere gives way to the object
/// the entry gets next.
template <typename T, typename GlX, typename Owner>
class KeyValueStoreVisualiser : public SignalReceiver, public Utils::NotCopyable, public KeyValueStoreVisualizerBase<Owner>
{
public:
	using Store = KeyValueStore<T>;
	using Entry = typename Store::Entry;
	using Traits = KeyValueTraits<T>;
	using E = std::remove_const_t<std::remove_reference_t<decltype(Traits::ref(std::declval<const T&>()))>>;
	using CreateFunction = std::function<std::unique_ptr<GlX>(const E&)>;
	using UpdateFunction = std::function<void(const std::string&, const E&, GlX&, DataComponentList&,
		const std::set<std::string>&, const Owner&, const Properties&)>;

	KeyValueStoreVisualiser(Store& store, KeyValueStoreVisualiserParent<Owner>& parent, CreateFunction create, UpdateFunction update)
		: m_store(&store)
		, m_create(std::move(create))
		, m_update(std::move(update))
		, m_parent(&parent)
	{
		// Styling is left to the owner's first `updateAll`: a listener to a styled value may delete
		// the store, or its owner, while this mirror is still being made.
		for (auto& [key, entry] : store.entries)
			if (holdsValue(entry))
				mirror(key, entry);
		store.signalEntryAdded.connect(this, [this](const std::string& key, Entry& entry) { onAdded(key, entry); });
		store.signalEntryRemoved.connect(this, [this](const std::string& key, typename Traits::Ref) { onRemovedFromStore(key); });
		store.signalEntryChanged.connect(this, [this](const std::string& key, typename Traits::Ref value, Entry& entry) {
			onChanged(key, value, entry);
		});
	}

	~KeyValueStoreVisualiser() override
	{
		m_update = nullptr;
		m_create = nullptr;
		m_objects.clear();
	}

	/// The store is going: every object leaves the parent's views and goes, and the mirror
	/// follows nothing from then on.
	void detach()
	{
		disconnectFromAllSignals();
		removeFromViews(m_parent->views());
		m_objects.clear();
		m_sources.clear();
		m_watches.clear();
		m_store = nullptr;
	}
	bool detached() const { return m_store == nullptr; }

	void update(const std::string& key, DataComponentList& components, const std::set<std::string>& pseudoClasses, Owner& owner) override
	{
		const auto object = m_objects.find(key);
		if (object == m_objects.end())
			return;
		restyle(key, *object->second, components, pseudoClasses, owner);
	}

	/// Restyles every object in key order. An object whose key the store no longer holds is
	/// skipped: stopping there would leave every later element in a stale style. A listener to a
	/// style value may drop elements, and their objects with them: those are passed over; and
	/// it may end this mirror with its owner: the pass ends there.
	void updateAll(DataComponentList& components, const std::set<std::string>& pseudoClasses, Owner& owner) override
	{
		std::vector<std::string> keys;
		keys.reserve(m_objects.size());
		for (const auto& [key, object] : m_objects)
			keys.push_back(key);
		const DestructionWatch watch(m_destruction);
		for (const std::string& key : keys)
		{
			if (watch.destroyed())
				return;
			update(key, components, pseudoClasses, owner);
		}
	}

	void addToViews(const std::set<GlView*>& views)
	{
		for (GlView* view : views)
			for (auto& [key, object] : m_objects)
				view->addObject(object.get());
	}

	void removeFromViews(const std::set<GlView*>& views)
	{
		for (GlView* view : views)
			for (auto& [key, object] : m_objects)
				view->removeObject(object.get());
	}

	const std::map<std::string, std::unique_ptr<GlX>>& objects() const { return m_objects; }
	/// How many objects the create function made: what tells a rebuild from a restyle.
	std::size_t createdCount() const { return m_created; }

private:
	static bool holdsValue(const Entry& entry) { return entry.isValid() && Traits::hasObject(entry.value()); }
	static const E& element(const Entry& entry) { return Traits::ref(entry.value()); }
	/// False for an announcement that a receiver heard earlier overtook by moving the entry to
	/// another key (announced there) or taking it out: the key no longer stands for the entry.
	static bool heldUnder(const std::string& key, const Entry& entry)
	{
		const std::string* held = entry.key();
		return held && *held == key;
	}

	/// Creates the key's object (an object already there stays) and shows it in the parent's views.
	void mirror(const std::string& key, const Entry& entry)
	{
		std::unique_ptr<GlX> created = m_create(element(entry));
		++m_created;
		auto [position, inserted] = m_objects.emplace(key, std::move(created));
		if (inserted)
		{
			m_sources[key] = &element(entry);
			watch(key, element(entry));
		}
		for (GlView* view : m_parent->views())
			view->addObject(position->second.get());
	}

	void restyle(const std::string& key, GlX& object, DataComponentList& components, const std::set<std::string>& pseudoClasses,
		Owner& owner)
	{
		if (!m_store)
			return;
		const auto entry = m_store->entries.find(key);
		if (entry == m_store->entries.end() || !m_update)
			return;
		if (!holdsValue(entry->second))
		{
			// Its value was taken out without a signal: nothing is left to show under the key.
			object.setVisible(false);
			return;
		}
		const Properties& attributes = entry->second.attributes();
		m_update(key, element(entry->second), object, components, pseudoClasses, owner, attributes);
	}

	void onAdded(const std::string& key, Entry& entry)
	{
		if (!holdsValue(entry) || !heldUnder(key, entry))
			return;
		if constexpr (Traits::isDataObject)
		{
			// An object taken out without a signal and kept elsewhere still has the key's GL
			// object: it must not stand for the entry's new one.
			if (m_objects.count(key) && !madeFrom(key, entry))
				onRemoved(key);
		}
		mirror(key, entry);
		m_parent->update(*this, key);
	}

	bool madeFrom(const std::string& key, const Entry& entry) const
	{
		const auto source = m_sources.find(key);
		return source != m_sources.end() && source->second == &element(entry);
	}

	/// The key's object goes from the views, and one made from the entry's current value takes its place.
	void rebuild(const std::string& key, const Entry& entry)
	{
		onRemoved(key);
		mirror(key, entry);
		m_parent->update(*this, key);
	}

	/// A data object's GL object refers to it: it goes with the object, whatever took it away.
	void watch(const std::string& key, const E& element)
	{
		if constexpr (Traits::isDataObject)
		{
			unwatch(key);
			m_watches[key] = element.signalDeleted.connect(this, [this, key](const Data*) { onRemoved(key); });
		}
		else
			(void)element;
	}

	void unwatch(const std::string& key)
	{
		const auto found = m_watches.find(key);
		if (found == m_watches.end())
			return;
		found->second->disconnect();
		m_watches.erase(found);
	}

	void onRemoved(const std::string& key)
	{
		const auto found = m_objects.find(key);
		if (found == m_objects.end())
			return;
		std::unique_ptr<GlX> object = std::move(found->second);
		m_objects.erase(found);
		m_sources.erase(key);
		unwatch(key);
		for (GlView* view : m_parent->views())
			view->removeObject(object.get());
	}

	/// A receiver heard earlier may have put a new value under the key already, which this mirror
	/// then showed: the removal concerns a value the key no longer holds.
	void onRemovedFromStore(const std::string& key)
	{
		const auto entry = m_store->entries.find(key);
		if (entry != m_store->entries.end() && holdsValue(entry->second))
			return;
		onRemoved(key);
	}

	void onChanged(const std::string& key, typename Traits::Ref value, Entry& entry)
	{
		if (!holdsValue(entry) || !heldUnder(key, entry))
			return;
		const auto found = m_objects.find(key);
		if (found == m_objects.end())
		{
			// A key mirrored nowhere yet shows the entry's current value.
			mirror(key, entry);
			m_parent->update(*this, key);
			return;
		}
		if constexpr (Traits::isDataObject)
		{
			// The GL object refers to the object it was made from: one swapped out inside
			// `modify` is gone by now, though the signal carries the entry's current object.
			if (&value != entry.value().get() || !madeFrom(key, entry))
			{
				rebuild(key, entry);
				return;
			}
		}
		else
			(void)value;
		m_parent->update(*this, key);
	}

	std::map<std::string, std::unique_ptr<GlX>> m_objects;
	/// The element each object was made from, by key.
	std::map<std::string, const E*> m_sources;
	/// Data objects: the connection to each element's deletion, by key.
	std::map<std::string, std::shared_ptr<SignalConnection>> m_watches;
	Store* m_store;
	CreateFunction m_create;
	UpdateFunction m_update;
	KeyValueStoreVisualiserParent<Owner>* m_parent;
	std::size_t m_created = 0;
	/// A listener to a restyle may delete this mirror: the pass checks after each object.
	DestructionNotice m_destruction;
};
}
