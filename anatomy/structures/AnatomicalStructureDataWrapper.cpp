#include "anatomy/structures/AnatomicalStructureDataWrapper.h"

#include "anatomy/structures/AnatomicalStructure.h"

namespace Kestrion
{
/// Announces the store's objects as children of the node: added, removed, and a change as the old
/// value leaving and the entry's current value arriving.
template <typename Store>
void AnatomicalStructureDataWrapper::follow(Store& store, bool changedLast)
{
	using Entry = typename Store::Entry;
	// A receiver heard earlier may have taken the entry out (its removal is announced then): the
	// entry is announced only while the store still holds it.
	auto announceIfHeld = [this, &store](const std::string& key, Entry& entry) {
		const auto it = store.entries.find(key);
		if (it == store.entries.end() || &it->second != &entry)
			return;
		if (Data* object = entry.value().get())
			signalChildAdded.emitSignal(object);
	};
	auto added = [announceIfHeld](const std::string& key, Entry& entry) { announceIfHeld(key, entry); };
	auto removed = [this](const std::string&, auto& object) { signalChildRemoved.emitSignal(&object); };
	auto changed = [this, announceIfHeld](const std::string& key, auto& previous, Entry& entry) {
		const DestructionWatch watch(m_destruction);
		signalChildRemoved.emitSignal(&previous);
		// A receiver may have deleted this node: nothing more is due.
		if (!watch.destroyed())
			announceIfHeld(key, entry);
	};
	store.signalEntryAdded.connect(this, added);
	if (changedLast)
	{
		store.signalEntryRemoved.connect(this, removed);
		store.signalEntryChanged.connect(this, changed);
	}
	else
	{
		store.signalEntryChanged.connect(this, changed);
		store.signalEntryRemoved.connect(this, removed);
	}
}

AnatomicalStructureDataWrapper::AnatomicalStructureDataWrapper(AnatomicalStructure& structure)
	: m_structure(&structure)
{
	setName(structure.describe());
	follow(structure.images(), false);
	follow(structure.meshes(), true);
}

AnatomicalStructureDataWrapper::~AnatomicalStructureDataWrapper()
{
	announceDeletion();
}

DataList AnatomicalStructureDataWrapper::children() const
{
	DataList list;
	for (const auto& [key, entry] : m_structure->images().entries)
		if (entry.value())
			list.add(entry.value().get());
	for (const auto& [key, entry] : m_structure->meshes().entries)
		if (entry.value())
			list.add(entry.value().get());
	return list;
}
}
