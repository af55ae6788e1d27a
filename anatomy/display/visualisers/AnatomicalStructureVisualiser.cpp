/*
 * Binds one structure to the objects that draw it: nine mirrors, each tied to a store of the
 * structure and a create/update function pair, plus image layers handled apart. Views, style
 * sheets and pseudo-classes are fetched through the parent collection visualiser on each call.
 * `updateAll` pushes styles into the mirrors and then the images, and `detach`, run when the
 * structure is deleted, empties everything and nulls `m_structure`, which the other methods test.
 */
#include "anatomy/display/visualisers/AnatomicalStructureVisualiser.h"

#include "anatomy/display/visualisers/ASCVisualiser.h"

namespace Kestrion
{
AnatomicalStructureVisualiser::AnatomicalStructureVisualiser(AnatomicalStructure& structure, ASCVisualiser& parent)
	: m_parent(&parent)
	, m_structure(&structure)
	, m_meshes(structure.meshes(), *this, &createGlMesh, &updateGlMesh)
	, m_meshOutlines(structure.meshes(), *this, &createGlMeshOutline, &updateGlMeshOutline)
	, m_pointClouds(structure.pointclouds(), *this, &createGlPointCloud, &updateGlPointCloud)
	, m_keypoints(structure.keypoints(), *this, &createGlPoint, &updateGlPoint)
	, m_planes(structure.planes(), *this, &createGlPlane, &updateGlPlane)
	, m_arrows(structure.planes(), *this, &createGlArrow, &updateGlArrow)
	, m_splines(structure.splines(), *this, &createGlSpline, &updateGlSpline)
	, m_polyLines(structure.splines(), *this, &createGlPolyLine, &updateGlPolyLine)
	, m_graphs(structure.graphs(), *this, &createGlGraph, &updateGlGraph)
{
	// New images wait for the next `updateAll`; removed and replaced ones leave or swap at once.
	using ImageEntry = KeyValueStore<std::unique_ptr<SharedImageSet>>::Entry;
	structure.images().signalEntryRemoved.connect(this, [this](const std::string& key, SharedImageSet& image) { onImageRemoved(key, image); });
	structure.images().signalEntryChanged.connect(this, [this](const std::string& key, SharedImageSet& previous, ImageEntry& entry) {
		onImageChanged(key, previous, entry);
	});
	structure.signalDeleted.connect(this, [this] { detach(); });
}

AnatomicalStructureVisualiser::~AnatomicalStructureVisualiser() = default;

std::set<GlView*>& AnatomicalStructureVisualiser::views()
{
	return m_parent->views();
}

DataComponentList& AnatomicalStructureVisualiser::dataComponents()
{
	return m_parent->dataComponents();
}

std::set<std::string> AnatomicalStructureVisualiser::pseudoClasses()
{
	// After `detach` there is no structure to ask the parent about, so the set is empty.
	return m_structure ? m_parent->pseudoClasses(*m_structure) : std::set<std::string>();
}

void AnatomicalStructureVisualiser::addToViews(std::set<GlView*> views)
{
	forEachMirror([&](auto& mirror) { mirror.addToViews(views); });
}

void AnatomicalStructureVisualiser::removeFromViews(std::set<GlView*> views)
{
	if (!m_structure)
		return;
	removeImagesFromViews(views);
	forEachMirror([&](auto& mirror) { mirror.removeFromViews(views); });
}

void AnatomicalStructureVisualiser::updateAll()
{
	if (!m_structure)
		return;
	// Worked out once, so that all mirrors and images in this pass are styled with the same set
	// even if a listener changes the selection midway.
	const std::set<std::string> classes = pseudoClasses();
	DataComponentList& components = dataComponents();
	AnatomicalStructure& owner = *m_structure;
	// A listener to a restyled value may delete the structure, or this visualiser with it: the
	// pass ends there.
	const DestructionWatch watch(m_destruction);
	// The watch is asked first: once this visualiser is destroyed, `m_structure` can no longer be
	// read.
	const auto going = [&] { return watch.destroyed() || !m_structure; };
	forEachMirror([&](auto& mirror) {
		if (!going())
			mirror.updateAll(components, classes, owner);
	});
	// Tested again because the last mirror's restyle may also have ended the pass, and `owner`
	// would then dangle.
	if (!going())
		updateImages(components, classes, owner);
}

void AnatomicalStructureVisualiser::detach()
{
	// Announced while the structure is whole: its images are still there to be taken out.
	removeImagesFromViews(views());
	forEachMirror([](auto& mirror) { mirror.detach(); });
	disconnectFromAllSignals();
	m_imageWatches.clear();
	// Cleared last; from now on `removeFromViews` and `updateAll` return at once, and `as` must
	// not be called.
	m_structure = nullptr;
}
}
