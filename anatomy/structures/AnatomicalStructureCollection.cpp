/*
 * Implements what a structure collection can do without knowing how its structures are stored:
 * lookup, merging, clearing, bounds and child data nodes work through the count and index
 * accessors of the concrete class. That class emits the added and removed signals, whose handlers
 * keep m_childWrappers, a map from structure address to node, in step; children() fills any gap on
 * demand. Receivers of these signals may delete structures, nodes or the collection itself, so the
 * loops that set off signals walk a snapshot and ask a StructureDeletionWatch before touching
 * members again.
 */
#include "anatomy/structures/AnatomicalStructureCollection.h"

#include "anatomy/structures/AnatomicalStructureDataWrapper.h"
#include "anatomy/structures/StructureDeletionWatch.h"
#include "host/core/Log.h"

#include <algorithm>
#include <set>

namespace Kestrion
{
namespace
{
const std::vector<AnatomyPlugin::ContentType>& boundedKinds()
{
	using AnatomyPlugin::ContentType;
	// Built once on the first call, so the returned reference stays valid for later callers.
	static const std::vector<ContentType> kinds = {
		ContentType::Keypoints, ContentType::PointClouds, ContentType::Meshes, ContentType::Splines, ContentType::Graphs};
	return kinds;
}

/// Whether the collection still holds the structure, looked for at `hint` first.
bool holds(const AnatomicalStructureCollection& collection, const AnatomicalStructure* structure, int hint)
{
	// Only addresses are compared, so a structure that is already deleted is not read. If a
	// receiver took out index 1, a structure planned at 3 now sits at 2: the hint misses and the
	// search below finds it.
	if (hint < collection.numAnatomicalStructures() && &collection.anatomicalStructure(hint) == structure)
		return true;
	return collection.anatomicalStructureIndex(structure) >= 0;
}

std::unique_ptr<AnatomicalStructureCollection> asCollection(std::unique_ptr<AnatomicalStructure> made)
{
	// The cast gives null both for a null input and for a structure that is no collection. In the
	// latter case `made` keeps ownership and deletes the object on return; on success it must
	// release it, or two pointers would own it.
	auto* collection = dynamic_cast<AnatomicalStructureCollection*>(made.get());
	if (collection)
		made.release();
	return std::unique_ptr<AnatomicalStructureCollection>(collection);
}
}

AnatomicalStructureCollection::AnatomicalStructureCollection(bool is2D)
	: AnatomicalStructure(is2D)
{
	// Child nodes are created and announced through these connections, so a concrete class has to
	// emit both signals for its changes to reach the data tree.
	signalAnatomicalStructureAdded.connect(this, [this](AnatomicalStructure* structure) { onStructureAdded(structure); });
	signalAnatomicalStructureRemoved.connect(this, [this](AnatomicalStructure* structure) { onStructureRemoved(structure); });
}

AnatomicalStructureCollection::~AnatomicalStructureCollection()
{
	// Only reached first by a concrete class that did not announce itself.
	announceStructureDeletion();
	announceDeletion();
	// Deletes the nodes while the collection's members still exist, as each node announces its own
	// deletion from its destructor.
	m_childWrappers.clear();
	signalAnatomicalStructuresChanged.disconnectAll();
}

std::string AnatomicalStructureCollection::describe() const
{
	return AnatomicalStructure::describe();
}

Eigen::Matrix4d AnatomicalStructureCollection::matrixToWorld() const
{
	return AnatomicalStructure::matrixToWorld();
}

void AnatomicalStructureCollection::setMatrixToWorld(const Eigen::Matrix4d& matrix, bool moveContent)
{
	// The qualified call is essential: the virtual setMatrix of this class calls setMatrixToWorld,
	// so an unqualified one would recurse without end.
	Data::setMatrix(matrix);
	AnatomicalStructure::setMatrixToWorld(matrix, moveContent);
}

void AnatomicalStructureCollection::setMatrix(const Eigen::Matrix4d& matrix)
{
	// Dispatches virtually, so a concrete class that overrides setMatrixToWorld also sees changes
	// made through the data interface.
	setMatrixToWorld(matrix, true);
}

std::vector<AnatomicalStructure*> AnatomicalStructureCollection::anatomicalStructures()
{
	std::vector<AnatomicalStructure*> out;
	// A negative count would turn into a huge unsigned size in the cast and make reserve throw;
	// max turns −1 into 0, and the loop then adds nothing.
	out.reserve(static_cast<std::size_t>(std::max(0, numAnatomicalStructures())));
	for (int i = 0; i < numAnatomicalStructures(); ++i)
		out.push_back(&anatomicalStructure(i));
	return out;
}

std::vector<const AnatomicalStructure*> AnatomicalStructureCollection::anatomicalStructures() const
{
	std::vector<const AnatomicalStructure*> out;
	out.reserve(static_cast<std::size_t>(std::max(0, numAnatomicalStructures())));
	for (int i = 0; i < numAnatomicalStructures(); ++i)
		out.push_back(&anatomicalStructure(i));
	return out;
}

int AnatomicalStructureCollection::anatomicalStructureIndex(const AnatomicalStructure* structure) const
{
	if (!structure)
		return -1;
	for (int i = 0; i < numAnatomicalStructures(); ++i)
		if (&anatomicalStructure(i) == structure)
			return i;
	return -1;
}

bool AnatomicalStructureCollection::addAnatomicalStructure(std::unique_ptr<AnatomicalStructure> structure)
{
	// Deletes the refused structure before returning, so a caller must read whatever it still
	// needs from it beforehand, as merge does with the description.
	structure.reset();
	return false;
}

std::unique_ptr<AnatomicalStructure> AnatomicalStructureCollection::takeAnatomicalStructure(AnatomicalStructure*)
{
	return nullptr;
}

AnatomicalStructure* AnatomicalStructureCollection::anatomicalStructureByIdentifier(const std::string& identifier)
{
	// The cast to const selects the other overload; without it this method would call itself
	// forever. Removing const from the result only restores the access the caller already had.
	return const_cast<AnatomicalStructure*>(static_cast<const AnatomicalStructureCollection&>(*this).anatomicalStructureByIdentifier(identifier));
}

const AnatomicalStructure* AnatomicalStructureCollection::anatomicalStructureByIdentifier(const std::string& identifier) const
{
	for (int i = 0; i < numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& structure = anatomicalStructure(i);
		if (structure.identifier() == identifier)
			return &structure;
	}
	return nullptr;
}

std::vector<AnatomicalStructure*> AnatomicalStructureCollection::allAnatomicalStructuresByIdentifier(const std::string& identifier)
{
	std::vector<AnatomicalStructure*> out;
	for (int i = 0; i < numAnatomicalStructures(); ++i)
		if (AnatomicalStructure& structure = anatomicalStructure(i); structure.identifier() == identifier)
			out.push_back(&structure);
	return out;
}

std::vector<const AnatomicalStructure*> AnatomicalStructureCollection::allAnatomicalStructuresByIdentifier(const std::string& identifier) const
{
	std::vector<const AnatomicalStructure*> out;
	for (int i = 0; i < numAnatomicalStructures(); ++i)
		if (const AnatomicalStructure& structure = anatomicalStructure(i); structure.identifier() == identifier)
			out.push_back(&structure);
	return out;
}

bool AnatomicalStructureCollection::merge(const AnatomicalStructureCollection& other, bool skipExisting)
{
	return merge(std::vector<const AnatomicalStructureCollection*>{&other}, skipExisting);
}

bool AnatomicalStructureCollection::merge(const std::vector<const AnatomicalStructureCollection*>& others, bool skipExisting)
{
	static const std::string category = "AnatomicalStructureCollection::merge";
	// Every copy is made before any is appended, so that one that cannot be made leaves this
	// collection as it was. Copying announces nothing outside the copies, so the collections
	// stay as they are meanwhile.
	struct Planned
	{
		std::size_t source;
		int index;
		const AnatomicalStructure* original;
		std::unique_ptr<AnatomicalStructure> copy;
	};
	std::vector<Planned> planned;
	std::set<std::string> present;
	if (skipExisting)
		for (const AnatomicalStructure* held : anatomicalStructures())
			present.insert(held->identifier());
	// A failed copy does not stop the loop, so each structure that cannot be copied gets its own
	// error before the merge gives up.
	bool copiedAll = true;
	for (std::size_t source = 0; source < others.size(); ++source)
	{
		if (!others[source])
			continue;
		// A snapshot first, so that merging a collection into itself copies each structure once.
		const std::vector<const AnatomicalStructure*> snapshot = others[source]->anatomicalStructures();
		for (std::size_t i = 0; i < snapshot.size(); ++i)
		{
			const AnatomicalStructure* structure = snapshot[i];
			// insert reports false when the identifier is already in the set, whether held before
			// or planned in this call. With "A" held and "A", "B", "B" offered, only the first "B"
			// is copied. Without skipExisting the set is not consulted.
			if (skipExisting && !present.insert(structure->identifier()).second)
			{
				// Asks first, so that the description is not built for a warning that would be
				// dropped.
				if (Log::admits(Log::Warning, category))
					Log::log(Log::Warning, category, "Skipping " + structure->describe() + ", as it exists already.");
				continue;
			}
			std::unique_ptr<AnatomicalStructure> copy = structure->clone();
			if (!copy)
			{
				Log::log(Log::Error, category, "Failed to merge " + structure->describe() + ": it could not be copied.");
				copiedAll = false;
				continue;
			}
			planned.push_back({source, static_cast<int>(i), structure, std::move(copy)});
		}
	}
	// Returning here destroys the copies made so far; nothing has been appended yet.
	if (!copiedAll)
		return false;

	// A receiver of the added signal may delete this collection, which ends the merge, or another
	// one, or take a structure out of its collection (and delete it): what is gone is not appended.
	const StructureDeletionWatch watch(*this);
	// Runs parallel to `others`, with null entries kept in place so that Planned::source indexes
	// both. Those null watches are not dereferenced, because no copy is planned from a null
	// collection.
	std::vector<std::unique_ptr<StructureDeletionWatch>> sources;
	for (const AnatomicalStructureCollection* other : others)
		sources.push_back(other ? std::make_unique<StructureDeletionWatch>(*other) : nullptr);
	bool addedAll = true;
	for (Planned& p : planned)
	{
		// Has to come first in each round, since nothing of this collection may be used once it is
		// gone. The result then tells only whether an earlier copy was refused.
		if (watch.deleted())
			return addedAll;
		// The watch is asked before `others` is dereferenced, as the source collection may have
		// been deleted by now.
		if (sources[p.source]->deleted() || !holds(*others[p.source], p.original, p.index))
			continue;
		const std::string described = p.copy->describe();
		// A collection that refuses the copy lacks it all the same.
		if (!addAnatomicalStructure(std::move(p.copy)) && !watch.deleted())
		{
			Log::log(Log::Error, category, "Failed to merge " + described + ": the collection refused it.");
			addedAll = false;
		}
	}
	return addedAll;
}

std::unique_ptr<AnatomicalStructureCollection> AnatomicalStructureCollection::cloneCollection() const
{
	return asCollection(clone());
}

std::unique_ptr<Data> AnatomicalStructureCollection::constructCollection() const
{
	return asCollection(construct());
}

void AnatomicalStructureCollection::setEnableChildren(bool enable)
{
	if (enable == m_enableChildren)
		return;
	// children() returns an empty list while the flag is off, so it is switched on briefly to
	// collect the nodes in both directions. The final value is set before the first signal, so
	// receivers already see the new state.
	m_enableChildren = true;
	const DataList nodes = children();
	m_enableChildren = enable;
	const SignalImpl<0, Data*>& announce = enable ? signalChildAdded : signalChildRemoved;
	// A receiver that takes a structure out deletes its node meanwhile: such a node is not handed
	// on. One that deletes the collection ends the announcement.
	const StructureDeletionWatch watch(*this);
	for (Data* node : nodes)
	{
		if (watch.deleted())
			return;
		if (keepsNode(node))
			announce.emitSignal(node);
	}
}

bool AnatomicalStructureCollection::keepsNode(const Data* node) const
{
	// The map is keyed by structure, so finding a node takes a scan. The pointer may dangle and is
	// not dereferenced.
	return std::any_of(m_childWrappers.begin(), m_childWrappers.end(), [node](const auto& held) { return held.second.get() == node; });
}

bool AnatomicalStructureCollection::empty() const
{
	// A collection without structures still counts as non-empty when its own stores hold content.
	return size() == 0 && AnatomicalStructure::empty();
}

void AnatomicalStructureCollection::clear()
{
	// A receiver of a removal, or of a structure's deletion, may delete the collection: the clear
	// ends there.
	const StructureDeletionWatch watch(*this);
	// Walks a copy of the pointers, because taking a structure out shifts the indices of those
	// behind it.
	for (AnatomicalStructure* structure : anatomicalStructures())
	{
		takeAnatomicalStructure(structure).reset();
		if (watch.deleted())
			return;
	}
	AnatomicalStructure::clear();
}

Pose::TransformationConvention AnatomicalStructureCollection::matrixConvention() const
{
	return Pose::ToWorld;
}

Geometry::AlignedBox AnatomicalStructureCollection::bounds() const
{
	// With the identity as frame, the boxes come out in world coordinates and can be joined
	// directly.
	const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
	Geometry::AlignedBox box;
	for (int i = 0; i < numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& structure = anatomicalStructure(i);
		// A nested collection's structures lie outside its own stores: its whole box counts.
		if (const auto* nested = dynamic_cast<const AnatomicalStructureCollection*>(&structure))
			box.addBox(static_cast<const Data&>(*nested).bounds());
		else
			box.addBox(structure.bounds(identity, boundedKinds()));
	}
	box.addBox(AnatomicalStructure::bounds(identity, boundedKinds()));
	return box;
}

DataList AnatomicalStructureCollection::children() const
{
	DataList list;
	if (!m_enableChildren)
		return list;
	for (int i = 0; i < numAnatomicalStructures(); ++i)
	{
		AnatomicalStructure& structure = const_cast<AnatomicalStructure&>(anatomicalStructure(i));
		// Reuses an existing node so that repeated calls hand out the same pointer, the one a
		// later removal will announce. A missing node is made here, which is why the map is
		// mutable.
		const auto it = m_childWrappers.find(&structure);
		list.add(it != m_childWrappers.end() ? it->second.get() : makeWrapper(structure));
	}
	return list;
}

int AnatomicalStructureCollection::size() const
{
	return numAnatomicalStructures();
}

void AnatomicalStructureCollection::onStructureAdded(AnatomicalStructure* structure)
{
	if (!structure)
		return;
	// The node is made even while children are disabled; only its announcement depends on the
	// flag.
	AnatomicalStructureDataWrapper* added = makeWrapper(*structure);
	if (m_enableChildren)
		signalChildAdded.emitSignal(added);
}

AnatomicalStructureDataWrapper* AnatomicalStructureCollection::makeWrapper(AnatomicalStructure& structure) const
{
	// References into a std::map survive other insertions. Assigning to the slot deletes any
	// earlier node for this address, so pointers to that node become invalid.
	auto& wrapper = m_childWrappers[&structure];
	wrapper = std::make_unique<AnatomicalStructureDataWrapper>(structure);
	// A concrete collection deletes its structures without removal signals when it goes: the
	// child node goes with its structure, never after it. Tied to the node, so a node dropped
	// earlier leaves nothing connected.
	structure.signalDeleted.connect(wrapper.get(), [this, key = &structure] { m_childWrappers.erase(key); });
	return wrapper.get();
}

void AnatomicalStructureCollection::onStructureRemoved(AnatomicalStructure* structure)
{
	const auto it = m_childWrappers.find(structure);
	if (it == m_childWrappers.end())
		return;
	// The node leaves the map before the signal, so receivers that ask for the children do not get
	// it from there, while the local pointer keeps it alive until all of them have run.
	std::unique_ptr<AnatomicalStructureDataWrapper> wrapper = std::move(it->second);
	m_childWrappers.erase(it);
	if (m_enableChildren)
		signalChildRemoved.emitSignal(wrapper.get());
}
}
