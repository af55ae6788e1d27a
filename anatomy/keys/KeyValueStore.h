#pragma once

#include "anatomy/keys/KeyValueTraits.h"
#include "host/core/DestructionWatch.h"
#include "host/core/NotCopyable.h"
#include "host/core/Properties.h"
#include "host/core/SignalImpl.h"
#include "host/core/SignalReceiver.h"

#include <Eigen/Core>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace Kestrion
{
/// The keyed store in which a structure keeps one kind of content: an ordered map from key text to
/// an `Entry` holding the value in world coordinates, the same value in the owner's frame, free
/// attributes and a validity flag. Every change is announced synchronously on the three signals,
/// after the change is complete.
///
/// Value kinds (see KeyValueTraits.h): `Vector3d` keypoints, `Vector4d` planes, and
/// `std::unique_ptr` to `Spline`, `SharedImageSet`, `Mesh`, `PointCloud`, `Graph`, plus
/// `AnatomicalStructureDeformation`. A new kind needs one `KeyValueTraits` specialisation (and an
/// explicit instantiation next to it).
///
/// `entries` may be walked and its entries edited in place; structural changes (inserting,
/// erasing) go through the store's operations, which keep track of them so that `clear`, the
/// move assignment and the passes survive receivers that change the store while they run. A
/// receiver may also destroy a store an operation works on (with its owner): the operation ends
/// there (an assignment whose source goes keeps what arrived). An entry that a receiver takes out
/// while its addition or change is announced leaves the map at once; the receivers still to come
/// get it alive, not valid and keyless, and it goes when the announcement ends.
///
/// The entry attribute "synchronization" (bool; absent counts as true) decides whether an entry
/// follows its owner: a non-synchronised entry keeps its local value, and its world value in
/// `updateWorldFromLocal`.
///
/// A singular owner matrix never writes non-finite values: the conversions that fail keep the old
/// value, and each operation or pass reports it once ("Failed to convert entries: singular owner
/// matrix"). A local value that could not be derived is pending: until the owner is invertible
/// again, moves with content leave the world value where it is, and the first such pass (or any
/// local-from-world update) derives it.
///
/// Not thread-safe: one thread at a time.
template <typename T>
class KeyValueStore : public SignalReceiver, public Utils::NotCopyable
{
public:
	using Traits = KeyValueTraits<T>;
	using Local = typename Traits::Local;
	/// How the removed and changed signals pass a value: `const V&` for vectors, splines and
	/// deformations, the object itself (`Mesh&`, ...) for data objects.
	using Ref = typename Traits::Ref;
	using CloneFunction = typename Traits::CloneFunction;

	class Entry : public SignalReceiver, public Utils::NotCopyable
	{
	public:
		/// An empty entry: not valid, empty attributes; NaN (vectors), null (objects) or the identity
		/// deformation as value; the local value NaN, an empty spline, the identity matrix or the
		/// identity deformation.
		explicit Entry(KeyValueStore* store);
		/// A valid entry from its parts; the local value is derived against the store's owner. The
		/// value must pass the value test. A data object is followed through its transformation signal.
		Entry(KeyValueStore* store, Properties attributes, T value);
		Entry(Entry&&) = delete;
		Entry& operator=(Entry&&) = delete;
		~Entry() override = default;

		T& value() { return m_value; }
		const T& value() const { return m_value; }
		Local& localValue() { return m_localValue; }
		const Local& localValue() const { return m_localValue; }
		bool isValid() const { return m_valid; }
		KeyValueStore* store() const { return m_store; }
		/// The key under which the store's map holds this entry, in constant time; null when no node
		/// of the store holds it.
		const std::string* key() const;
		/// False only when the attribute "synchronization" is present and false.
		bool isSynchronized() const;

		/// The attributes, returned in any case; an invalid value is logged.
		Properties& attributes();
		const Properties& attributes() const;
		/// The attributes as they are, without the report on an invalid value: for views that
		/// only look, such as a table cell painted again and again.
		const Properties& storedAttributes() const { return m_attributes; }

		/// Value test, then `exchange`; the previous value is destroyed after its signal. False (and
		/// nothing changed) for an invalid value.
		bool set(T value);
		/// Replaces the value and returns the previous one; announces `signalEntryAdded` (the entry
		/// was not valid, or held no object) or `signalEntryChanged` with the previous value. An
		/// invalid value is returned unchanged.
		T exchange(T value);
		/// Runs `fn`, which edits the entry in place, then announces `signalEntryChanged` with the
		/// current value (not when it holds no object, nor when `fn` erased the entry). Refused for an
		/// invalid current value.
		void modify(const std::function<void()>& fn, bool updateLocal = false);
		/// `modify` on the attributes, without re-deriving the local value.
		void modifyAttributes(const std::function<void(Properties&)>& fn);

		/// Derives the local value from the world value when synchronised. No signal. False when
		/// the owner matrix is singular (the local value is kept).
		bool updateLocalFromWorld();
		/// Derives the world value from the local value when synchronised; kinds other than the data
		/// objects then announce `signalEntryChanged` (key, current value, entry) whether or not
		/// synchronised. An object kind without object is skipped. False when the owner matrix
		/// cannot be used (the world value is kept).
		bool updateWorldFromLocal(const std::string& key);
		/// The same, naming the entry's own key (no signal when the map does not hold the entry).
		bool updateWorldFromLocal();
		/// Moves the value out and leaves the entry not valid; a data object is no longer followed.
		/// No signal.
		T takeValue();

	private:
		friend class KeyValueStore;

		const Eigen::Matrix4d* owner() const { return m_store ? m_store->matrixToWorld : nullptr; }
		void follow();
		void unfollow(const T& object);
		/// The data-object handler and `modify` keep a present object followed.
		void ensureFollowed();
		void reportSingularOwner();
		/// The object an object kind holds (null for the other kinds).
		const void* heldObject() const;
		/// World from local for a synchronised entry with a value; a pending local value is
		/// derived instead and the world value kept.
		bool convertLocalToWorld();

		T m_value;
		Properties m_attributes;
		KeyValueStore* m_store;
		Local m_localValue;
		bool m_valid = false;
		/// The local value could not be derived (singular owner) and means nothing yet.
		bool m_localPending = false;
		/// Set by the store when it places the entry in its map; found by a walk otherwise.
		mutable const std::string* m_key = nullptr;
		/// `modify`'s edit may erase this entry (directly or through some receiver).
		DestructionNotice m_erasure;
		/// Announcements of this entry under way: while there are any, erasing it only retires it.
		int m_announcements = 0;
		/// Out of the map, kept for the receivers still to come of an announcement.
		bool m_retired = false;
	};

	using Map = std::map<std::string, Entry>;

	/// An empty store bound to the owner's matrix to world (null: the identity; never re-bound).
	explicit KeyValueStore(const Eigen::Matrix4d* matrixToWorld);
	/// Takes over the other's entries (re-pointing each to this store, O(n)); new unconnected
	/// signals; no signal emitted. The other is left empty with its signals. An entry that the other
	/// is announcing stays with it, retired, for the receivers still to come; its content moves
	/// into a fresh entry here.
	KeyValueStore(KeyValueStore&& other);
	/// Destroys every entry and object without any signal. Receivers of an object's own deletion
	/// find the store empty already.
	~KeyValueStore() override;
	/// Clears this store, then moves every entry of `other` over in key order: the source announces
	/// each valid entry removed, this store announces it added. Keeps this store's owner matrix and
	/// re-derives the local values. Self-assignment does nothing. An arriving entry whose key a receiver
	/// puts back after it was cleared for the arrival is dropped with an error.
	KeyValueStore& operator=(KeyValueStore&& other);

	/// The entry of the key, inserted empty and not valid when missing; no signal.
	Entry& operator[](const std::string& key);
	/// The entry of a present key. A missing key is logged and answered with this store's sentinel
	/// entry: empty again on every such call, never in `entries`, its signals never emitted.
	Entry& at(const std::string& key);
	const Entry& at(const std::string& key) const;
	bool contains(const std::string& key) const;
	/// Removes the entry and returns its value, announced on `signalEntryRemoved` after the erasure.
	/// A missing key returns the empty value silently; an object entry without object is erased
	/// silently.
	T take(const std::string& key);
	/// Object kinds: stores the object under the key (returning its entry), or removes the key
	/// when the pointer is empty (returning null).
	template <typename U = T, std::enable_if_t<std::is_same_v<U, T> && KeyValueTraits<U>::isObject, int> = 0>
	Entry* set(const std::string& key, T object);
	/// Moves the entry of `from` to the key `to` as it is: value, local value, attributes and the
	/// connection to its object stay, so an unsynchronised entry keeps its own local value. A valid
	/// entry is announced removed under `from`, then added and changed under `to`. False, with
	/// nothing changed, when `from` is missing, `to` is present or both are the same; also false
	/// when a receiver of the removal takes `to`: the entry is then back under `from`, announced
	/// added there. A receiver that destroys the store ends the rename there (false).
	bool rename(const std::string& from, const std::string& to);
	std::set<std::string> keys() const;
	std::size_t size() const { return entries.size(); }
	bool empty() const { return entries.empty(); }

	/// Removes every entry in key order, announcing each after its erasure (not an object entry
	/// without object).
	void clear();
	/// An independent copy without owner matrix or connections; every copied entry is valid.
	/// Object entries without object are skipped with a warning. An empty function copies with the
	/// value's copy constructor. A function that changes this store is followed in key order; one
	/// that destroys it ends the clone with what was copied until then (error logged).
	KeyValueStore clone(const CloneFunction& cloneFunction = {}) const;
	/// Takes out of `other` every key that this store does not hold (announced by `other`).
	void removeEntriesMissingIn(KeyValueStore& other) const;

	/// Local from world for every entry, in key order. No signal.
	void updateLocalFromWorld();
	/// World from local for every entry, in key order (see `Entry::updateWorldFromLocal`).
	void updateWorldFromLocal();

	/// (key, the entry that now holds a value)
	SignalImpl<0, const std::string&, Entry&> signalEntryAdded;
	/// (key, the value that left the store)
	SignalImpl<0, const std::string&, Ref> signalEntryRemoved;
	/// (key, the previous or the current value, the entry)
	SignalImpl<0, const std::string&, Ref, Entry&> signalEntryChanged;
	Map entries;
	/// The owner's matrix to world; not owned; null stands for the identity.
	const Eigen::Matrix4d* const matrixToWorld;

private:
	/// Inserts a valid entry built from its parts; `append` when the map holds only keys below it.
	Entry* insertBuilt(const std::string& key, Properties attributes, T value, bool append);

	/// Logs a failed conversion now, or once at the end of the running pass.
	void reportSingularOwner();

	/// Emits `signal` about `entry`. A receiver may erase the entry: it then leaves the map at once
	/// but lives on, not valid and without value, for the receivers still to come, and goes when
	/// the announcement ends.
	template <typename Signal, typename... Args>
	void announce(Entry& entry, const Signal& signal, Args&&... args);
	/// `announce` of `signalEntryChanged` with the entry's current value. An object kind hands the
	/// object itself to the receivers: once one of them has taken it out of the entry (dropped, or
	/// replaced), it may be gone, and the receivers after are not called.
	void announceCurrentValue(Entry& entry, const std::string& key);
	/// `announce` that also ends where the entry no longer holds `object`, when one is given.
	template <typename Signal, typename... Args>
	void announceHolding(Entry& entry, const void* object, const Signal& signal, Args&&... args);
	/// Takes the node out of the map and destroys its entry, or retires it while it is announced.
	void eraseNode(typename Map::iterator it);
	void retire(typename Map::node_type node);
	void dropRetired(const Entry& entry);

	/// Marks a store pass: failed conversions inside it, also those of data-object handlers that
	/// the pass sets off, are reported once when the outermost pass ends.
	class PassScope
	{
	public:
		explicit PassScope(KeyValueStore& store);
		~PassScope();
		PassScope(const PassScope&) = delete;
		PassScope& operator=(const PassScope&) = delete;
		/// The store died during the pass: there is nothing left to report on.
		void release() { m_store = nullptr; }

	private:
		KeyValueStore* m_store;
	};


	/// Counts insertions and erasures, so that a walk notices a receiver that changed the map.
	std::size_t m_mapChanges = 0;
	int m_passDepth = 0;
	bool m_passFailed = false;
	/// Receivers of what an operation announces may delete the store's owner, and the store with it.
	mutable DestructionNotice m_destruction;
	mutable std::optional<Entry> m_missing;
	/// Nodes erased while their entries are being announced.
	std::vector<typename Map::node_type> m_retired;
};
}

#include "anatomy/keys/KeyValueStoreEntryImpl.h"
#include "anatomy/keys/KeyValueStoreImpl.h"

namespace Kestrion
{
// Compiled once, in KeyValueStore.cpp.
extern template class KeyValueStore<Eigen::Vector3d>;
extern template class KeyValueStore<Eigen::Vector4d>;
extern template class KeyValueStore<std::unique_ptr<Spline>>;
extern template class KeyValueStore<std::unique_ptr<SharedImageSet>>;
extern template class KeyValueStore<std::unique_ptr<Mesh>>;
extern template class KeyValueStore<std::unique_ptr<PointCloud>>;
extern template class KeyValueStore<std::unique_ptr<Graph>>;
extern template class KeyValueStore<AnatomicalStructureDeformation>;
}
