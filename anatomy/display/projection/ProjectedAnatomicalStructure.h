#pragma once

#include "anatomy/display/visualisers/AnatomicalStructureVisualiser.h"
#include "anatomy/display/visualisers/KeyValueStoreVisualiser.h"
#include "host/core/DestructionWatch.h"
#include "host/core/NotCopyable.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/display/GlObject.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace Kestrion
{
class AnatomicalStructureCollection;
class SharedImageSet;
namespace GL
{
class Program;
}

/// Draws one structure (or a collection's own content) into one view as an X-ray image shows
/// it: its meshes, mesh outlines, splines, point clouds, graphs and keypoints, each built and
/// styled as in the ordinary display but with the pseudo-class "projective", and drawn through
/// a projective object of the host made for the X-ray image set.
///
/// It watches what it draws from: a view that goes is forgotten, and a structure, collection or
/// X-ray image set that goes detaches it (its objects leave the view and go; it shows nothing
/// more).
class ProjectedAnatomicalStructure : public KeyValueStoreVisualiserParent<AnatomicalStructure>, public SignalReceiver,
									 public Utils::NotCopyable
{
public:
	/// What enters the view for one element: the ordinary GL object and the host's projective
	/// object that draws it. Without projective object it draws nothing.
	template <typename GlX>
	class ProjectiveObjectManager : public GlObject
	{
	public:
		ProjectiveObjectManager() = default;
		~ProjectiveObjectManager() override
		{
			plain.reset();
			wrapper.reset();
		}

		/// The wrapper draws, whatever this object's own visibility says.
		void draw(const GlView& view) override
		{
			if (wrapper)
				wrapper->draw(view);
		}
		Geometry::AlignedBox bounds() const override { return wrapper ? wrapper->bounds() : Geometry::AlignedBox(); }
		std::string typeName() const override { return "AnatomyPluginProjectiveObject"; }

		std::unique_ptr<GlObject> wrapper;
		std::unique_ptr<GlX> plain;
	};

	using Meshes = KeyValueStoreVisualiser<std::unique_ptr<Mesh>, ProjectiveObjectManager<GlMesh>, AnatomicalStructure>;
	using MeshOutlines = KeyValueStoreVisualiser<std::unique_ptr<Mesh>, ProjectiveObjectManager<GlMeshOutline>, AnatomicalStructure>;
	using Splines = KeyValueStoreVisualiser<std::unique_ptr<Spline>, ProjectiveObjectManager<GlSpline>, AnatomicalStructure>;
	using PointClouds = KeyValueStoreVisualiser<std::unique_ptr<PointCloud>, ProjectiveObjectManager<GlPointCloud>, AnatomicalStructure>;
	using Graphs = KeyValueStoreVisualiser<std::unique_ptr<Graph>, ProjectiveObjectManager<GlGraph>, AnatomicalStructure>;
	using Keypoints = KeyValueStoreVisualiser<Eigen::Vector3d, ProjectiveObjectManager<GlPoint>, AnatomicalStructure>;

	/// The collection's display options style it, from the first `update` on. Without a view its
	/// elements are made and styled but shown nowhere.
	ProjectedAnatomicalStructure(AnatomicalStructure& structure, AnatomicalStructureCollection& collection, GlView* view,
		SharedImageSet& xray);
	/// Takes its objects out of the view first.
	~ProjectedAnatomicalStructure() override;

	std::set<GlView*>& views() override { return m_views; }
	AnatomicalStructure& as() override { return *m_structure; }
	/// The collection's components: that is where the style sheets live.
	DataComponentList& dataComponents() override;
	/// "focus", "selected", "any-selected" and "is2d" or their "!" forms, and "projective".
	std::set<std::string> pseudoClasses() override;
	void updateAll() override;

	/// Restyles every element with these pseudo-classes and that collection's style sheets.
	void update(const std::set<std::string>& pseudoClasses, AnatomicalStructureCollection& collection);
	/// Takes every object out of the view; they stay alive.
	void remove();

	/// The program of a name "vertex:geometry:fragment:defines" (an empty geometry part makes a
	/// two-stage program), made once and then shared; empty for a malformed name (logged) or a
	/// program that fails (tried again on the next call). Shaders are named by resource path.
	std::shared_ptr<GL::Program> getOrCreateGlProgram(const std::string& name);

	const Meshes& meshes() const { return m_meshes; }
	const MeshOutlines& meshOutlines() const { return m_meshOutlines; }
	const Splines& splines() const { return m_splines; }
	const PointClouds& pointClouds() const { return m_pointClouds; }
	const Graphs& graphs() const { return m_graphs; }
	const Keypoints& keypoints() const { return m_keypoints; }
	/// True once its structure, collection or X-ray image set has gone.
	bool detached() const { return m_structure == nullptr; }

private:
	template <typename F>
	void forEachMirror(F f)
	{
		f(m_meshes);
		f(m_meshOutlines);
		f(m_splines);
		f(m_pointClouds);
		f(m_graphs);
		f(m_keypoints);
	}
	void detach();

	AnatomicalStructure* m_structure;
	AnatomicalStructureCollection* m_collection;
	std::set<GlView*> m_views;
	std::map<std::string, std::shared_ptr<GL::Program>> m_programs;
	Meshes m_meshes;
	MeshOutlines m_meshOutlines;
	Splines m_splines;
	PointClouds m_pointClouds;
	Graphs m_graphs;
	Keypoints m_keypoints;
	/// A listener to a restyle may delete this projection: the pass checks after each mirror.
	DestructionNotice m_destruction;
};
}
