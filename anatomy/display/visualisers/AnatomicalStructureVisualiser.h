#pragma once

#include "anatomy/display/visualisers/GlMeshOutline.h"
#include "anatomy/display/visualisers/KeyValueStoreVisualiser.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "host/core/DestructionWatch.h"
#include "host/core/NotCopyable.h"
#include "host/core/SignalReceiver.h"
#include "host/graph/GlGraph.h"
#include "host/lib/display/GlArrow.h"
#include "host/lib/display/GlMesh.h"
#include "host/lib/display/GlPlane.h"
#include "host/lib/display/GlPoint.h"
#include "host/lib/display/GlPointCloud.h"
#include "host/lib/display/GlPolyLine.h"
#include "host/lib/display/GlSpline.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace Kestrion
{
class ASCVisualiser;

/// What a collection visualiser keeps per structure.
class AnatomicalStructureVisualiserBase : public SignalReceiver, public KeyValueStoreVisualiserParent<AnatomicalStructure>
{
public:
	AnatomicalStructureVisualiserBase() = default;
	AnatomicalStructureVisualiserBase(const AnatomicalStructureVisualiserBase& other)
		: SignalReceiver(other)
		, KeyValueStoreVisualiserParent<AnatomicalStructure>(other)
	{
	}
	AnatomicalStructureVisualiserBase& operator=(const AnatomicalStructureVisualiserBase& other)
	{
		SignalReceiver::operator=(other);
		KeyValueStoreVisualiserParent<AnatomicalStructure>::operator=(other);
		return *this;
	}
	~AnatomicalStructureVisualiserBase() override = default;

	virtual void addToViews(std::set<GlView*> views) = 0;
	virtual void removeFromViews(std::set<GlView*> views) = 0;
};

/// Shows one structure: nine store mirrors (every mesh, plane and spline drawn by two objects,
/// the other kinds by one; deformations not at all) and its images as layers of the slice views.
/// Its parent, the collection visualiser, gives the views, the style sheets and the
/// pseudo-classes; the per-kind functions below build and style the objects.
class AnatomicalStructureVisualiser : public AnatomicalStructureVisualiserBase, public Utils::NotCopyable
{
public:
	using Meshes = KeyValueStoreVisualiser<std::unique_ptr<Mesh>, GlMesh, AnatomicalStructure>;
	using MeshOutlines = KeyValueStoreVisualiser<std::unique_ptr<Mesh>, GlMeshOutline, AnatomicalStructure>;
	using PointClouds = KeyValueStoreVisualiser<std::unique_ptr<PointCloud>, GlPointCloud, AnatomicalStructure>;
	using Keypoints = KeyValueStoreVisualiser<Eigen::Vector3d, GlPoint, AnatomicalStructure>;
	using Planes = KeyValueStoreVisualiser<Eigen::Vector4d, GlPlane, AnatomicalStructure>;
	using Arrows = KeyValueStoreVisualiser<Eigen::Vector4d, GlArrow, AnatomicalStructure>;
	using Splines = KeyValueStoreVisualiser<std::unique_ptr<Spline>, GlSpline, AnatomicalStructure>;
	using PolyLines = KeyValueStoreVisualiser<std::unique_ptr<Spline>, GlPolyLine, AnatomicalStructure>;
	using Graphs = KeyValueStoreVisualiser<std::unique_ptr<Graph>, GlGraph, AnatomicalStructure>;

	/// A structure that goes detaches it: its objects and images leave the views and go, and it
	/// follows nothing more.
	AnatomicalStructureVisualiser(AnatomicalStructure& structure, ASCVisualiser& parent);
	~AnatomicalStructureVisualiser() override;

	/// True once its structure has gone.
	bool detached() const { return m_structure == nullptr; }
	AnatomicalStructure& anatomicalStructure() { return *m_structure; }
	const AnatomicalStructure& anatomicalStructure() const { return *m_structure; }
	AnatomicalStructure& as() override { return *m_structure; }
	std::set<GlView*>& views() override;
	DataComponentList& dataComponents() override;
	std::set<std::string> pseudoClasses() override;

	/// Every object of the nine mirrors into every view; images come with `updateAll`.
	void addToViews(std::set<GlView*> views) override;
	/// The images, then every object, out of every view.
	void removeFromViews(std::set<GlView*> views) override;
	/// Restyles every object with one pseudo-class set, then shows or hides the images.
	void updateAll() override;

	const Meshes& meshes() const { return m_meshes; }
	const MeshOutlines& meshOutlines() const { return m_meshOutlines; }
	const PointClouds& pointClouds() const { return m_pointClouds; }
	const Keypoints& keypoints() const { return m_keypoints; }
	const Planes& planes() const { return m_planes; }
	const Arrows& arrows() const { return m_arrows; }
	const Splines& splines() const { return m_splines; }
	const PolyLines& polyLines() const { return m_polyLines; }
	const Graphs& graphs() const { return m_graphs; }

	// Per-kind functions: each update resolves the element's style from the collection's sheets
	// and applies it; a hidden object keeps its previous styling.
	static std::unique_ptr<GlMesh> createGlMesh(const Mesh& mesh);
	static void updateGlMesh(const std::string& key, const Mesh& mesh, GlMesh& object, DataComponentList& components,
		const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner, const Properties& attributes);
	static std::unique_ptr<GlMeshOutline> createGlMeshOutline(const Mesh& mesh);
	static void updateGlMeshOutline(const std::string& key, const Mesh& mesh, GlMeshOutline& object, DataComponentList& components,
		const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner, const Properties& attributes);
	static std::unique_ptr<GlPointCloud> createGlPointCloud(const PointCloud& cloud);
	static void updateGlPointCloud(const std::string& key, const PointCloud& cloud, GlPointCloud& object,
		DataComponentList& components, const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner,
		const Properties& attributes);
	static std::unique_ptr<GlPoint> createGlPoint(const Eigen::Vector3d& point);
	static void updateGlPoint(const std::string& key, const Eigen::Vector3d& point, GlPoint& object, DataComponentList& components,
		const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner, const Properties& attributes);
	static std::unique_ptr<GlPlane> createGlPlane(const Eigen::Vector4d& plane);
	static void updateGlPlane(const std::string& key, const Eigen::Vector4d& plane, GlPlane& object, DataComponentList& components,
		const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner, const Properties& attributes);
	static std::unique_ptr<GlArrow> createGlArrow(const Eigen::Vector4d& plane);
	static void updateGlArrow(const std::string& key, const Eigen::Vector4d& plane, GlArrow& object, DataComponentList& components,
		const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner, const Properties& attributes);
	static std::unique_ptr<GlSpline> createGlSpline(const Spline& spline);
	static void updateGlSpline(const std::string& key, const Spline& spline, GlSpline& object, DataComponentList& components,
		const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner, const Properties& attributes);
	static std::unique_ptr<GlPolyLine> createGlPolyLine(const Spline& spline);
	static void updateGlPolyLine(const std::string& key, const Spline& spline, GlPolyLine& object, DataComponentList& components,
		const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner, const Properties& attributes);
	static std::unique_ptr<GlGraph> createGlGraph(const Graph& graph);
	static void updateGlGraph(const std::string& key, const Graph& graph, GlGraph& object, DataComponentList& components,
		const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner, const Properties& attributes);

	/// Shows each image of the owner, as its style says, in every slice view of `views()`.
	void updateImages(DataComponentList& components, const std::set<std::string>& pseudoClasses, AnatomicalStructure& owner);
	/// Takes the structure's images out of the slice views of the set.
	void removeImagesFromViews(std::set<GlView*> views);

private:
	template <typename F>
	void forEachMirror(F f)
	{
		f(m_meshes);
		f(m_meshOutlines);
		f(m_pointClouds);
		f(m_keypoints);
		f(m_planes);
		f(m_arrows);
		f(m_splines);
		f(m_polyLines);
		f(m_graphs);
	}
	void detach();
	void onImageRemoved(const std::string& key, const SharedImageSet& image);
	void onImageChanged(const std::string& key, const SharedImageSet& previous, KeyValueStore<std::unique_ptr<SharedImageSet>>::Entry& entry);
	/// Follows the deletion of the key's image, so that one swapped inside the entry's `modify`
	/// is replaced in the slices before they drop it.
	void watchImage(const std::string& key, const SharedImageSet& image);
	void onImageDeleted(const std::string& key, const SharedImageSet& image);

	ASCVisualiser* m_parent;
	AnatomicalStructure* m_structure;
	Meshes m_meshes;
	MeshOutlines m_meshOutlines;
	PointClouds m_pointClouds;
	Keypoints m_keypoints;
	Planes m_planes;
	Arrows m_arrows;
	Splines m_splines;
	PolyLines m_polyLines;
	Graphs m_graphs;
	/// Per image key: the image followed and the connection to its deletion.
	std::map<std::string, std::pair<const SharedImageSet*, std::shared_ptr<SignalConnection>>> m_imageWatches;
	/// A listener to a restyle may delete this visualiser: the pass checks after each mirror.
	DestructionNotice m_destruction;
};
}
