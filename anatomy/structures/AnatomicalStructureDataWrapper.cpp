#include "anatomy/structures/AnatomicalStructureDataWrapper.h"

#include "anatomy/structures/AnatomicalStructure.h"

namespace Kestrion
{
namespace
{
/// Announces the store's objects as children of the wrapper: added, removed, and a change as
/// the old value leaving and the entry's current value arriving.
template <typename Store>
void followStore(Store& store, AnatomicalStructureDataWrapper& wrapper, bool changedLast)
{
	using Entry = typename Store::Entry;
	auto added = [&wrapper](const std::string&, Entry& entry) {
		if (Data* object = entry.value().get())
			wrapper.signalChildAdded.emitSignal(object);
	};
	auto removed = [&wrapper](const std::string&, auto& object) { wrapper.signalChildRemoved.emitSignal(&object); };
	auto changed = [&wrapper](const std::string&, auto& previous, Entry& entry) {
		wrapper.signalChildRemoved.emitSignal(&previous);
		if (Data* object = entry.value().get())
			wrapper.signalChildAdded.emitSignal(object);
	};
	store.signalEntryAdded.connect(&wrapper, added);
	if (changedLast)
	{
		store.signalEntryRemoved.connect(&wrapper, removed);
		store.signalEntryChanged.connect(&wrapper, changed);
	}
	else
	{
		store.signalEntryChanged.connect(&wrapper, changed);
		store.signalEntryRemoved.connect(&wrapper, removed);
	}
}
}

AnatomicalStructureDataWrapper::AnatomicalStructureDataWrapper(AnatomicalStructure& structure)
	: m_structure(&structure)
{
	setName(structure.describe());
	followStore(structure.images(), *this, false);
	followStore(structure.meshes(), *this, true);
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
