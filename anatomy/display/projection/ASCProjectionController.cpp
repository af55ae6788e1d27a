/*
 * Keeps X-ray projections of a collection's structures, and one of its own content, in the first
 * 2D view of the display. `init` builds them into a map keyed by structure address and connects
 * the signals that keep them current. Changes of selection, structures or options run through
 * `updateProjections`, which restyles the whole map, while an added or removed structure touches
 * one entry. A deleted collection or image set empties everything through `dropProjections`.
 * Restyling can run foreign listeners, so the pass expects the map, the collection or the
 * controller itself to vanish midway.
 */
#include "anatomy/display/projection/ASCProjectionController.h"

#include "anatomy/display/DisplayOptionsWatch.h"
#include "anatomy/display/projection/ASCProjectionAlgorithm.h"
#include "anatomy/display/projection/ProjectedAnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/image/SharedImageSet.h"

#include <vector>

namespace Kestrion
{
ASCProjectionController::ASCProjectionController(ASCProjectionAlgorithm* algorithm)
	: DefaultAlgorithmController(algorithm, QString(), true, false)
	, m_projection(algorithm)
{
}

ASCProjectionController::~ASCProjectionController()
{
	// The options watch goes first because its callback runs `updateProjections`, which must not
	// start on half-cleared members. Destroying a projection takes its objects out of the view.
	m_options.reset();
	m_ownContent.reset();
	m_projections.clear();
	disconnectFromAllSignals();
}

void ASCProjectionController::init()
{
	DefaultAlgorithmController::init();
	AnatomicalStructureCollection* collection = m_projection->asc();
	SharedImageSet* xray = m_projection->coneBeamData();
	InteractiveView* view2D = display() ? display()->view2D(0) : nullptr;
	// Returning here leaves nothing connected, so a view or image set that turns up later creates
	// no projections unless `init` runs again.
	if (!collection || !xray || !view2D)
	{
		Log::log(Log::Warning, "AnatomyPlugin.ASCProjectionController",
			!collection || !xray ? "Skipping the projections: the collection or the X-ray images are gone"
								 : "Skipping the projections: the display has no 2D view to draw them in");
		return;
	}
	GlView* view = view2D->view();
	for (int i = 0; i < collection->numAnatomicalStructures(); ++i)
	{
		AnatomicalStructure* structure = &collection->anatomicalStructure(i);
		m_projections[structure] = std::make_unique<ProjectedAnatomicalStructure>(*structure, *collection, view, *xray);
	}
	// The collection is passed twice: as the structure whose elements are drawn, and as the source
	// of the style sheets.
	m_ownContent = std::make_unique<ProjectedAnatomicalStructure>(*collection, *collection, view, *xray);

	collection->signalAnatomicalStructureRemoved.connect(this, [this](AnatomicalStructure* structure) {
		const auto found = m_projections.find(structure);
		// A structure without an entry is normal once `dropProjections` has emptied the map.
		if (found == m_projections.end())
			return;
		found->second->remove();
		m_projections.erase(found);
	});
	collection->signalAnatomicalStructureAdded.connect(this, [this](AnatomicalStructure* structure) {
		// The display, its 2D view and the X-ray images may have gone since `init`.
		AnatomicalStructureCollection* now = m_projection->asc();
		SharedImageSet* images = m_projection->coneBeamData();
		InteractiveView* view = display() ? display()->view2D(0) : nullptr;
		if (!structure || !now || !images || !view)
			return;
		// A structure announced twice reuses its entry: the second projection replaces the first
		// instead of standing beside it.
		auto& added = m_projections[structure];
		added = std::make_unique<ProjectedAnatomicalStructure>(*structure, *now, view->view(), *images);
		added->update(added->pseudoClasses(), *now);
	});
	collection->signalSelectionChanged.connect(this, [this] { updateProjections(); });
	collection->signalAnatomicalStructuresChanged.connect(this, [this] { updateProjections(); });
	m_projection->p_visible.signalValueChanged.connect(this, [this] { updateProjections(); });
	m_options = std::make_unique<DisplayOptionsWatch>(*collection, [this] { updateProjections(); });
	// Projections refer to both: they go before either does.
	collection->signalDeleted.connect(this, [this](const Data*) { dropProjections(); });
	xray->signalDeleted.connect(this, [this](const Data*) { dropProjections(); });
	// The projections were only built so far; this first pass gives them their styles.
	updateProjections();
}

void ASCProjectionController::updateProjections()
{
	// A listener to a restyled value may take structures out, or delete the collection and have
	// the host close this controller: the pass goes by the structures it began with and ends
	// when the controller or the collection goes.
	std::vector<AnatomicalStructure*> structures;
	// The keys are copied because a listener may erase map entries during the pass, which would
	// invalidate an iterator over the map.
	structures.reserve(m_projections.size());
	for (const auto& [structure, projection] : m_projections)
		structures.push_back(structure);
	const DestructionWatch watch(m_destruction);
	const auto restyle = [&](ProjectedAnatomicalStructure& projection) {
		// The collection is asked for anew before each restyle, since the previous one may have
		// led to its deletion.
		if (AnatomicalStructureCollection* collection = m_projection->asc())
			projection.update(projection.pseudoClasses(), *collection);
	};
	for (AnatomicalStructure* structure : structures)
	{
		if (watch.destroyed())
			return;
		// The copied pointer serves only as a key and is not dereferenced, as its structure may be
		// gone. With A, B and C in the map, if a listener to A's restyle removes B, the lookup of
		// B fails and the pass goes on with C.
		if (const auto found = m_projections.find(structure); found != m_projections.end())
			restyle(*found->second);
	}
	if (watch.destroyed())
		return;
	if (m_ownContent)
		restyle(*m_ownContent);
	// The own content's restyle can also end the controller, so this check must come before
	// `display()` is called. The view is then asked to redraw once for the whole pass, not once
	// per projection.
	if (watch.destroyed() || !m_projection->asc())
		return;
	if (InteractiveView* view = display() ? display()->view2D(0) : nullptr)
		view->requestUpdate();
}

void ASCProjectionController::dropProjections()
{
	// The connections stay: the display's is the base's, and the collection's end with it.
	m_ownContent.reset();
	m_projections.clear();
}
}
