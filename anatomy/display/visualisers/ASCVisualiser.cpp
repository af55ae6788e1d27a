/*
 * Keeps a set of structure visualisers in step with a collection: one for the collection's own
 * content, made in the constructor, and one per added structure, made and dropped through the
 * collection's signals. Restyling runs from `updateAll` down into these visualisers, which come
 * back here for views, style sheets and pseudo-classes. When the collection is deleted, `detach`
 * drops them all and nulls `m_collection`; `as` and `dataComponents` dereference that pointer, so
 * they may be called only before then.
 */
#include "anatomy/display/visualisers/ASCVisualiser.h"

#include "anatomy/display/visualisers/StructurePseudoClasses.h"
#include "host/lib/display/GlView.h"

#include <vector>

namespace Kestrion
{
ASCVisualiser::ASCVisualiser(AnatomicalStructureCollection& collection)
	: m_collection(&collection)
{
	m_own = std::make_unique<AnatomicalStructureVisualiser>(collection, *this);
	collection.signalAnatomicalStructureRemoved.connect(this, [this](AnatomicalStructure* structure) {
		if (structure)
			removeAnatomicalStructureVisualiser(*structure);
	});
	collection.signalAnatomicalStructureAdded.connect(this, [this](AnatomicalStructure* structure) { onAdd(structure); });
	collection.signalDeleted.connect(this, [this](const Data*) { detach(); });
}

ASCVisualiser::~ASCVisualiser()
{
	// The visualisers leave the views listed in `m_views`, so the set must still be filled here
	// and is cleared afterwards.
	dropVisualisers();
	m_views.clear();
}

void ASCVisualiser::dropVisualisers()
{
	if (m_own)
	{
		m_own->removeFromViews(m_views);
		m_own.reset();
	}
	for (auto& [structure, visualiser] : m_visualisers)
	{
		visualiser->removeFromViews(m_views);
		visualiser.reset();
	}
	m_visualisers.clear();
}

void ASCVisualiser::detach()
{
	dropVisualisers();
	// Only the collection's signals: the remembered views are still forgotten as they go.
	m_collection->signalAnatomicalStructureRemoved.disconnect(this);
	m_collection->signalAnatomicalStructureAdded.disconnect(this);
	m_collection->signalDeleted.disconnect(this);
	// Nulled last, as the disconnects above go through it; from here `onAdd` returns early and
	// `pseudoClasses` gives an empty set.
	m_collection = nullptr;
}

DataComponentList& ASCVisualiser::dataComponents()
{
	return m_collection->components();
}

std::set<std::string> ASCVisualiser::pseudoClasses(const AnatomicalStructure& structure) const
{
	if (!m_collection)
		return {};
	return structurePseudoClasses(*m_collection, structure, false);
}

void ASCVisualiser::updateAll()
{
	// A listener to a restyled value may take structures out, or delete the collection and this
	// visualiser with it: the pass goes by the structures it began with and ends when this goes.
	std::vector<AnatomicalStructure*> structures;
	// The copied pointers serve only as lookup keys below and are not dereferenced, so one whose
	// structure has gone in the meantime does no harm.
	structures.reserve(m_visualisers.size());
	for (const auto& [structure, visualiser] : m_visualisers)
		structures.push_back(structure);
	const DestructionWatch watch(m_destruction);
	for (AnatomicalStructure* structure : structures)
	{
		if (watch.destroyed())
			return;
		// Looked up afresh for each structure, because a listener called for an earlier one may
		// have erased this entry.
		if (const auto found = m_visualisers.find(structure); found != m_visualisers.end())
			found->second->updateAll();
	}
	if (!watch.destroyed() && m_own)
		m_own->updateAll();
}

void ASCVisualiser::onAdd(AnatomicalStructure* structure)
{
	if (!structure || !m_collection)
		return;
	auto created = std::make_unique<AnatomicalStructureVisualiser>(*structure, *this);
	// Indexing inserts an empty slot for a new structure; a filled slot means the structure was
	// already shown, and its old objects must leave the views before they are destroyed.
	std::unique_ptr<AnatomicalStructureVisualiserBase>& slot = m_visualisers[structure];
	if (slot)
	{
		slot->removeFromViews(m_views);
		slot.reset();
	}
	slot = std::move(created);
	slot->updateAll();
}

void ASCVisualiser::removeAnatomicalStructureVisualiser(AnatomicalStructure& structure)
{
	const auto found = m_visualisers.find(&structure);
	if (found == m_visualisers.end())
		return;
	// The objects leave the views first, since erasing the entry destroys the visualiser that
	// knows them.
	found->second->removeFromViews(m_views);
	m_visualisers.erase(found);
}

void ASCVisualiser::addToViews(std::set<GlView*> views)
{
	// A remembered view that goes is forgotten; its objects need not leave it.
	for (GlView* view : views)
		if (m_views.count(view) && !view->signalDeleted.isConnectedTo(this))
			view->signalDeleted.connect(this, [this](const GlView* deleted) { m_views.erase(const_cast<GlView*>(deleted)); });
	for (auto& [structure, visualiser] : m_visualisers)
		visualiser->addToViews(views);
	if (m_own)
		m_own->addToViews(views);
}

void ASCVisualiser::removeFromViews(std::set<GlView*> views)
{
	for (auto& [structure, visualiser] : m_visualisers)
		visualiser->removeFromViews(views);
	if (m_own)
		m_own->removeFromViews(views);
}

void ASCVisualiser::removeFromViews(GlObject* object)
{
	for (GlView* view : m_views)
		view->removeObject(object);
}
}
