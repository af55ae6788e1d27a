#include "anatomy/structures/ASCSet.h"

#include "anatomy/structures/AnatomicalStructureCollection.h"

#include <utility>

namespace Kestrion
{
ASCSet::ASCSet(bool is2D)
	: m_is2D(is2D)
{
	setName("Per-frame structures");
}

ASCSet::ASCSet(ASCSet&& other)
	: Data(other)
	, CompoundData(std::move(other))
	, Selectable(std::move(other))
	, SignalReceiver(other)
	, signalCollectionChanged(other.signalCollectionChanged)
	, m_is2D(other.m_is2D)
	, m_collections(std::move(other.m_collections))
{
	other.m_collections.clear();
	for (auto& collection : m_collections)
		adopt(*collection, &other);
}

ASCSet& ASCSet::operator=(ASCSet&& other)
{
	if (this == &other)
		return *this;
	// Receivers of the announced components, placement and selection, and of the old collections'
	// deletion, may delete either set: the assignment ends there. A target that goes leaves the
	// source its collections; a source that goes leaves the target what it holds by then.
	bool gone = false;
	bool sourceGone = false;
	const auto watch = Data::signalDeleted.connect([&gone](const Data*) { gone = true; });
	const auto sourceWatch = other.Data::signalDeleted.connect([&sourceGone](const Data*) { sourceGone = true; });
	const auto ended = [&] { return gone || sourceGone; };
	const auto stopWatching = [&] {
		// Cutting a connection is safe once its set is gone.
		watch->disconnect();
		sourceWatch->disconnect();
	};
	Data::operator=(other);
	if (!ended())
		CompoundData::operator=(std::move(other));
	if (!ended())
		Selectable::operator=(std::move(other));
	if (!ended())
	{
		SignalReceiver::operator=(other);
		signalCollectionChanged = other.signalCollectionChanged;
		m_is2D = other.m_is2D;
		deleteCollections();
	}
	stopWatching();
	if (ended())
		return *this;
	m_collections = std::move(other.m_collections);
	other.m_collections.clear();
	for (auto& collection : m_collections)
		adopt(*collection, &other);
	return *this;
}

ASCSet::~ASCSet()
{
	announceDeletion();
	deleteCollections();
	signalCollectionChanged.disconnectAll();
}

void ASCSet::deleteCollections()
{
	// Each leaves the list before it dies, so that a receiver of its deletion, or of one of its
	// structures', that looks the set up finds only live collections. Such a receiver may delete
	// the set itself: the set's own deletion deletes the rest, and nothing here is touched again.
	bool gone = false;
	const auto watch = Data::signalDeleted.connect([&gone](const Data*) { gone = true; });
	while (!m_collections.empty())
	{
		std::unique_ptr<AnatomicalStructureCollection> collection = std::move(m_collections.front());
		m_collections.erase(m_collections.begin());
		collection.reset();
		if (gone)
			break;
	}
	// Cutting the connection is safe once the set is gone.
	watch->disconnect();
}

void ASCSet::adopt(AnatomicalStructureCollection& collection, const ASCSet* previousOwner)
{
	if (previousOwner)
		collection.signalAnatomicalStructuresChanged.disconnect(static_cast<const SignalReceiver*>(previousOwner));
	collection.setParent(this);
	collection.signalAnatomicalStructuresChanged.connect(static_cast<const SignalReceiver*>(this),
		[this]() { signalCollectionChanged.emitSignal(); });
}

void ASCSet::add(std::unique_ptr<AnatomicalStructureCollection> collection)
{
	if (!collection)
		return;
	AnatomicalStructureCollection& added = *collection;
	m_collections.push_back(std::move(collection));
	added.setParent(this);
	added.signalAnatomicalStructuresChanged.connect(static_cast<const SignalReceiver*>(this),
		[this]() { signalCollectionChanged.emitSignal(); });
	// Last: a receiver may delete the set.
	signalChildAdded.emitSignal(&added);
}

AnatomicalStructureCollection* ASCSet::get(int index)
{
	return const_cast<AnatomicalStructureCollection*>(static_cast<const ASCSet&>(*this).get(index));
}

const AnatomicalStructureCollection* ASCSet::get(int index) const
{
	if (index < 0)
	{
		index = focus();
		if (index < 0)
			return nullptr;
	}
	if (index >= size())
		return nullptr;
	return m_collections[static_cast<std::size_t>(index)].get();
}

int ASCSet::size() const
{
	return static_cast<int>(m_collections.size());
}

Pose::TransformationConvention ASCSet::matrixConvention() const
{
	return Pose::ToWorld;
}

Geometry::AlignedBox ASCSet::bounds() const
{
	Geometry::AlignedBox box;
	for (const auto& collection : m_collections)
		box.addBox(static_cast<const Data&>(*collection).bounds());
	return box;
}

std::string ASCSet::describe() const
{
	return "Anatomical structure collection set with " + std::to_string(m_collections.size()) + " items";
}

DataList ASCSet::children() const
{
	DataList list;
	for (const auto& collection : m_collections)
		list.add(collection.get());
	return list;
}
}
