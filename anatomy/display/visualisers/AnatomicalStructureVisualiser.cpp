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
	structure.images().signalEntryRemoved.connect(this, [this](const std::string&, SharedImageSet& image) { onImageRemoved(image); });
	structure.images().signalEntryChanged.connect(this, [this](const std::string&, SharedImageSet& previous, ImageEntry& entry) {
		onImageChanged(previous, entry);
	});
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
	return m_parent->pseudoClasses(*m_structure);
}

void AnatomicalStructureVisualiser::addToViews(std::set<GlView*> views)
{
	m_meshes.addToViews(views);
	m_meshOutlines.addToViews(views);
	m_pointClouds.addToViews(views);
	m_keypoints.addToViews(views);
	m_planes.addToViews(views);
	m_arrows.addToViews(views);
	m_splines.addToViews(views);
	m_polyLines.addToViews(views);
	m_graphs.addToViews(views);
}

void AnatomicalStructureVisualiser::removeFromViews(std::set<GlView*> views)
{
	removeImagesFromViews(views);
	m_meshes.removeFromViews(views);
	m_meshOutlines.removeFromViews(views);
	m_pointClouds.removeFromViews(views);
	m_keypoints.removeFromViews(views);
	m_planes.removeFromViews(views);
	m_arrows.removeFromViews(views);
	m_splines.removeFromViews(views);
	m_polyLines.removeFromViews(views);
	m_graphs.removeFromViews(views);
}

void AnatomicalStructureVisualiser::updateAll()
{
	const std::set<std::string> classes = pseudoClasses();
	DataComponentList& components = dataComponents();
	AnatomicalStructure& owner = *m_structure;
	m_meshes.updateAll(components, classes, owner);
	m_meshOutlines.updateAll(components, classes, owner);
	m_pointClouds.updateAll(components, classes, owner);
	m_keypoints.updateAll(components, classes, owner);
	m_planes.updateAll(components, classes, owner);
	m_arrows.updateAll(components, classes, owner);
	m_splines.updateAll(components, classes, owner);
	m_polyLines.updateAll(components, classes, owner);
	m_graphs.updateAll(components, classes, owner);
	updateImages(components, classes, owner);
}
}
