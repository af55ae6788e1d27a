/*
 * Builds, styles and tears down the projective GL objects of one structure. The constructor sets
 * up six mirrors over the structure's element stores, with the meshes mirrored twice, as surfaces
 * and as outlines. Each mirror gets a factory, which wraps the ordinary object through
 * `projectiveManager`, and an updater, which `onPlain` redirects to that ordinary object. `update`
 * passes pseudo-classes and style sheets through the mirrors in turn, and `remove` takes their
 * objects out of the view. `detach` ends the work for good once a source of the data goes.
 */
#include "anatomy/display/projection/ProjectedAnatomicalStructure.h"

#include "anatomy/display/visualisers/StructurePseudoClasses.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/String.h"
#include "host/gl/Program.h"
#include "host/lib/display/GlObjectFactory.h"
#include "host/lib/image/SharedImageSet.h"

namespace Kestrion
{
namespace
{
/// A manager around the ordinary object of an element, drawn through the host's object `name`.
template <typename GlX>
std::unique_ptr<ProjectedAnatomicalStructure::ProjectiveObjectManager<GlX>> projectiveManager(std::unique_ptr<GlX> plain,
	const char* name, SharedImageSet& xray, bool hidden)
{
	auto manager = std::make_unique<ProjectedAnatomicalStructure::ProjectiveObjectManager<GlX>>();
	// The ordinary object moves into the manager before the wrapper is made, because the wrapper
	// is handed a raw pointer to it. The manager owns both, so that pointer stays good while the
	// manager keeps its ordinary object.
	manager->plain = std::move(plain);
	manager->wrapper = GlObjectFactory::get().createObject(name, nullptr, &xray, {manager->plain.get()});
	// Graphs are the one kind built with `hidden` false; the other five start with the manager's
	// visibility off.
	if (hidden)
		manager->setVisible(false);
	return manager;
}

/// The update function of a kind applied to the manager's ordinary object.
template <typename GlX, typename E, typename Update>
auto onPlain(Update update)
{
	// The ordinary display's updaters know nothing of managers, so this adapter unwraps `plain`
	// and passes the other arguments on unchanged. It needs a manager whose `plain` is set.
	// `update` is captured by value, so the returned function can outlive this call.
	return [update](const std::string& key, const E& value, ProjectedAnatomicalStructure::ProjectiveObjectManager<GlX>& manager,
			   DataComponentList& components, const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner,
			   const Properties& attributes) { update(key, value, *manager.plain, components, pseudoClasses, owner, attributes); };
}

using Visualiser = AnatomicalStructureVisualiser;
}

// Members are initialised in the order of their declaration, and each mirror receives `*this`
// while the object is still being built. The structure, collection and views must therefore stay
// declared above the mirrors. The factories capture `xray` by reference, which is why its deletion
// has to detach the mirrors.
ProjectedAnatomicalStructure::ProjectedAnatomicalStructure(AnatomicalStructure& structure, AnatomicalStructureCollection& collection,
	GlView* view, SharedImageSet& xray)
	: m_structure(&structure)
	, m_collection(&collection)
	// Before the mirrors, which show what they make in these views at once.
	, m_views(view ? std::set<GlView*>{view} : std::set<GlView*>{})
	, m_meshes(structure.meshes(), *this,
		  [&xray](const Mesh& mesh) { return projectiveManager(Visualiser::createGlMesh(mesh), "GlProjectiveAnnotation", xray, true); },
		  onPlain<GlMesh, Mesh>(&Visualiser::updateGlMesh))
	, m_meshOutlines(structure.meshes(), *this,
		  [&xray](const Mesh& mesh) {
			  return projectiveManager(Visualiser::createGlMeshOutline(mesh), "GlProjectiveObject", xray, true);
		  },
		  onPlain<GlMeshOutline, Mesh>(&Visualiser::updateGlMeshOutline))
	, m_splines(structure.splines(), *this,
		  [&xray](const Spline& spline) {
			  return projectiveManager(Visualiser::createGlSpline(spline), "GlProjectiveAnnotation", xray, true);
		  },
		  onPlain<GlSpline, Spline>(&Visualiser::updateGlSpline))
	, m_pointClouds(structure.pointclouds(), *this,
		  [&xray](const PointCloud& cloud) {
			  return projectiveManager(Visualiser::createGlPointCloud(cloud), "GlProjectiveAnnotation", xray, true);
		  },
		  onPlain<GlPointCloud, PointCloud>(&Visualiser::updateGlPointCloud))
	, m_graphs(structure.graphs(), *this,
		  [&xray](const Graph& graph) { return projectiveManager(Visualiser::createGlGraph(graph), "GlProjectiveObject", xray, false); },
		  onPlain<GlGraph, Graph>(&Visualiser::updateGlGraph))
	, m_keypoints(structure.keypoints(), *this,
		  [&xray](const Eigen::Vector3d& point) {
			  return projectiveManager(Visualiser::createGlPoint(point), "GlProjectiveAnnotation", xray, true);
		  },
		  onPlain<GlPoint, Eigen::Vector3d>(&Visualiser::updateGlPoint))
{
	// A deleted view is only dropped from the set, so a later `remove` no longer reaches it. The
	// `const_cast` merely matches the key type of the set; the pointer is used for the lookup
	// alone.
	if (view)
		view->signalDeleted.connect(this, [this](const GlView* deleted) { m_views.erase(const_cast<GlView*>(deleted)); });
	// Whichever of the three goes first detaches everything, and `detach` also cuts the
	// connections to the other two.
	structure.signalDeleted.connect(this, [this] { detach(); });
	collection.signalDeleted.connect(this, [this](const Data*) { detach(); });
	xray.signalDeleted.connect(this, [this](const Data*) { detach(); });
}

ProjectedAnatomicalStructure::~ProjectedAnatomicalStructure()
{
	remove();
}

DataComponentList& ProjectedAnatomicalStructure::dataComponents()
{
	// Needs an attached projection: `detach` sets the collection to null.
	return m_collection->components();
}

std::set<std::string> ProjectedAnatomicalStructure::pseudoClasses()
{
	// Structure and collection are set and cleared together, so one check covers both. A detached
	// projection has no pseudo-classes at all.
	return m_structure ? structurePseudoClasses(*m_collection, *m_structure, true) : std::set<std::string>();
}

void ProjectedAnatomicalStructure::updateAll()
{
	if (m_collection)
		update(pseudoClasses(), *m_collection);
}

void ProjectedAnatomicalStructure::update(const std::set<std::string>& pseudoClasses, AnatomicalStructureCollection& collection)
{
	if (!m_structure)
		return;
	DataComponentList& components = collection.components();
	AnatomicalStructure& structure = *m_structure;
	// A listener to a restyled value may take the structure out, and this projection with it:
	// the pass ends there.
	const DestructionWatch watch(m_destruction);
	// `forEachMirror` has no early exit, so each remaining mirror is skipped by this test. If a
	// listener to a spline's restyle deletes the projection, the point clouds, graphs and
	// keypoints are left alone. The watch is asked first because `m_structure` may be read only
	// while the object lives.
	forEachMirror([&](auto& mirror) {
		if (!watch.destroyed() && m_structure)
			mirror.updateAll(components, pseudoClasses, structure);
	});
}

void ProjectedAnatomicalStructure::remove()
{
	// The view stays in `m_views`; only the objects leave it.
	forEachMirror([this](auto& mirror) { mirror.removeFromViews(m_views); });
}

void ProjectedAnatomicalStructure::detach()
{
	// The managers refer to the structure's data and to the X-ray image set: they go first.
	forEachMirror([](auto& mirror) { mirror.detach(); });
	// Cutting the connections keeps the later deletion of another source from detaching a second
	// time. The null structure set next also ends an `update` pass that is still running.
	disconnectFromAllSignals();
	m_structure = nullptr;
	m_collection = nullptr;
}

std::shared_ptr<GL::Program> ProjectedAnatomicalStructure::getOrCreateGlProgram(const std::string& name)
{
	if (const auto cached = m_programs.find(name); cached != m_programs.end())
		return cached->second;
	const std::vector<std::string> parts = String::split(name, ":");
	// "a.vert::b.frag:D" splits into "a.vert", "", "b.frag" and "D", and makes a program without a
	// geometry stage. "a.vert:b.frag" has two parts and is refused, so the colons of empty parts
	// must be written out.
	if (parts.size() != 4)
	{
		Log::log(Log::Error, "", "Could not find shader for " + name);
		return {};
	}
	std::unique_ptr<GL::Program> program = parts[1].empty()
		? GL::Program::createVertexFragment(parts[0], parts[2], parts[3], GL::Compilation::Immediate)
		: GL::Program::createVertexGeometryFragment(parts[0], parts[1], parts[2], parts[3], GL::Compilation::Immediate);
	if (!program)
		return {};
	// The map keeps one reference, so a program lives at least as long as this projection, even
	// when its users let go of it.
	std::shared_ptr<GL::Program> shared = std::move(program);
	m_programs.emplace(name, shared);
	return shared;
}
}
