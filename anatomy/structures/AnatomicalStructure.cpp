#include "anatomy/structures/AnatomicalStructure.h"

#include "host/lib/image/ImageDescriptor.h"
#include "host/lib/image/SharedImage.h"

#include <Eigen/Geometry>
#include <cmath>

namespace Kestrion
{
namespace
{
/// First three components of m · (p, 1), without perspective division.
Eigen::Vector3d applyAffine(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
{
	return m.topLeftCorner<3, 3>() * p + m.topRightCorner<3, 1>();
}

/// Adds the world points of every object of a mesh or point-cloud store, brought into the frame.
template <typename Object, typename Points>
void addObjects(const KeyValueStore<std::unique_ptr<Object>>& store, const Eigen::Matrix4d& frameInverse, Points pointsOf,
	Geometry::AlignedBox& box)
{
	for (const auto& [key, entry] : store.entries)
	{
		const Object* object = entry.value().get();
		if (!object)
			continue;
		const Eigen::Matrix4d t = frameInverse * object->matrixToWorld();
		for (const Eigen::Vector3d& v : pointsOf(*object))
			box.addPoint(applyAffine(t, v));
	}
}

void addKeypoints(const KeyValueStore<Eigen::Vector3d>& store, const Eigen::Matrix4d& frameInverse, Geometry::AlignedBox& box)
{
	for (const auto& [key, entry] : store.entries)
	{
		const Eigen::Vector3d& p = entry.value();
		if (p.hasNaN())
			continue;
		box.addPoint(applyAffine(frameInverse, p));
	}
}

void addSplines(const KeyValueStore<std::unique_ptr<Spline>>& store, const Eigen::Matrix4d& frameInverse, Geometry::AlignedBox& box)
{
	for (const auto& [key, entry] : store.entries)
	{
		const Spline* spline = entry.value().get();
		if (!spline)
			continue;
		for (const Eigen::Vector3d& p : spline->getPoints())
			box.addPoint(applyAffine(frameInverse, p));
	}
}

void addImages(const KeyValueStore<std::unique_ptr<SharedImageSet>>& store, const Eigen::Matrix4d& frameInverse,
	Geometry::AlignedBox& box)
{
	for (const auto& [key, entry] : store.entries)
	{
		const SharedImageSet* set = entry.value().get();
		if (!set)
			continue;
		for (int i = 0; i < set->size(); ++i)
		{
			const SharedImage* image = set->get(i);
			if (!image)
				continue;
			const Eigen::Matrix4d t = frameInverse * image->matrixToWorld();
			const ImageDescriptor& descriptor = image->descriptor();
			const Eigen::Vector3d half = 0.5 * descriptor.extent();
			const bool flat = descriptor.dimension() == 2;
			for (double sx : {-1.0, 1.0})
				for (double sy : {-1.0, 1.0})
					for (double sz : {-1.0, 1.0})
						box.addPoint(applyAffine(t, Eigen::Vector3d(sx * half.x(), sy * half.y(), flat ? 0.0 : sz * half.z())));
		}
		// The set's own box is in world coordinates: bring it into the frame like everything else.
		box.addBox(set->bounds().transformed(frameInverse));
	}
}

void addGraphs(const KeyValueStore<std::unique_ptr<Graph>>& store, const Eigen::Matrix4d& frameInverse, Geometry::AlignedBox& box)
{
	for (const auto& [key, entry] : store.entries)
	{
		const Graph* graph = entry.value().get();
		if (!graph)
			continue;
		const Eigen::Matrix4d t = frameInverse * graph->matrixToWorld();
		graph->forEachNode([&](Graph::Index, const Graph::NodeInfo& node) { box.addPoint(applyAffine(t, node.position)); });
	}
}
}

AnatomicalStructure::AnatomicalStructure(bool is2D)
	: m_keypoints(&m_matrixToWorld)
	, m_planes(&m_matrixToWorld)
	, m_splines(&m_matrixToWorld)
	, m_images(&m_matrixToWorld)
	, m_meshes(&m_matrixToWorld)
	, m_pointclouds(&m_matrixToWorld)
	, m_graphs(&m_matrixToWorld)
	, m_deformations(&m_matrixToWorld)
	, m_is2D(is2D)
{
}

AnatomicalStructure::AnatomicalStructure(const AnatomicalStructure& other)
	: AnatomicalStructure(other.m_is2D)
{
	takeStoresFrom(other);
}

AnatomicalStructure::AnatomicalStructure(AnatomicalStructure&& other)
	: AnatomicalStructure(other.m_is2D)
{
	takeStoresFrom(other);
}

AnatomicalStructure::~AnatomicalStructure()
{
	announceStructureDeletion();
}

void AnatomicalStructure::announceStructureDeletion()
{
	if (m_deletionAnnounced)
		return;
	m_deletionAnnounced = true;
	signalDeleted.emitSignal();
}

void AnatomicalStructure::takeStoresFrom(const AnatomicalStructure& other)
{
	m_keypoints = other.m_keypoints.clone({});
	m_planes = other.m_planes.clone({});
	m_splines = other.m_splines.clone({});
	m_images = other.m_images.clone({});
	m_meshes = other.m_meshes.clone({});
	m_pointclouds = other.m_pointclouds.clone({});
	m_graphs = other.m_graphs.clone({});
	m_deformations = other.m_deformations.clone({});
}

void AnatomicalStructure::configuration(Properties* properties) const
{
	if (!properties)
		return;
	properties->addSubProperties("attributes")->copyFrom(m_attributes);
	Configurable::configuration(properties->addSubProperties("parameters"));
}

void AnatomicalStructure::configure(const Properties* properties)
{
	if (!properties)
		return;
	if (const Properties* attributes = properties->subProperties("attributes"))
		m_attributes.copyFrom(*attributes);
	if (const Properties* parameters = properties->subProperties("parameters"))
		Configurable::configure(parameters);
}

std::string AnatomicalStructure::describe() const
{
	return "Unnamed Anatomical Structure";
}

void AnatomicalStructure::setMatrixToWorld(const Eigen::Matrix4d& matrix, bool moveContent)
{
	m_matrixToWorld = matrix;
	if (moveContent)
	{
		m_keypoints.updateWorldFromLocal();
		m_planes.updateWorldFromLocal();
		m_splines.updateWorldFromLocal();
		m_images.updateWorldFromLocal();
		m_meshes.updateWorldFromLocal();
		m_pointclouds.updateWorldFromLocal();
		m_graphs.updateWorldFromLocal();
		m_deformations.updateWorldFromLocal();
	}
	else
	{
		m_keypoints.updateLocalFromWorld();
		m_planes.updateLocalFromWorld();
		m_splines.updateLocalFromWorld();
		m_images.updateLocalFromWorld();
		m_meshes.updateLocalFromWorld();
		m_pointclouds.updateLocalFromWorld();
		m_graphs.updateLocalFromWorld();
		m_deformations.updateLocalFromWorld();
	}
	signalMatrixChanged.emitSignal();
}

Geometry::AlignedBox AnatomicalStructure::bounds(const Eigen::Matrix4d& frame, const std::vector<AnatomyPlugin::ContentType>& kinds) const
{
	using AnatomyPlugin::ContentType;
	Geometry::AlignedBox box;
	if (kinds.empty())
		return box;
	const Eigen::Matrix4d frameInverse = frame.inverse();
	for (ContentType kind : kinds)
	{
		switch (kind)
		{
		case ContentType::Meshes:
			addObjects(m_meshes, frameInverse, [](const Mesh& m) -> const auto& { return m.vertices(); }, box);
			break;
		case ContentType::PointClouds:
			addObjects(m_pointclouds, frameInverse, [](const PointCloud& c) -> const auto& { return c.points(); }, box);
			break;
		case ContentType::Keypoints:
			addKeypoints(m_keypoints, frameInverse, box);
			break;
		case ContentType::Splines:
			addSplines(m_splines, frameInverse, box);
			break;
		case ContentType::Images:
			addImages(m_images, frameInverse, box);
			break;
		case ContentType::Graphs:
			addGraphs(m_graphs, frameInverse, box);
			break;
		default:
			break;
		}
	}
	return box;
}

bool AnatomicalStructure::empty() const
{
	return m_keypoints.empty() && m_planes.empty() && m_splines.empty() && m_images.empty() && m_meshes.empty() &&
		m_pointclouds.empty() && m_graphs.empty() && m_deformations.empty();
}

void AnatomicalStructure::clear()
{
	m_keypoints.clear();
	m_planes.clear();
	m_splines.clear();
	m_images.clear();
	m_meshes.clear();
	m_pointclouds.clear();
	m_graphs.clear();
	m_deformations.clear();
	configureDefaults();
	m_attributes = Properties();
}

std::unique_ptr<AnatomicalStructure> AnatomicalStructure::cloneImpl() const
{
	std::unique_ptr<AnatomicalStructure> copy = construct();
	copy->setMatrixToWorld(m_matrixToWorld, true);
	copy->m_keypoints = m_keypoints.clone({});
	copy->m_planes = m_planes.clone({});
	copy->m_splines = m_splines.clone({});
	copy->m_images = m_images.clone([](const SharedImageSet& set) { return set.clone(CloneOptions::None); });
	copy->m_meshes = m_meshes.clone({});
	copy->m_pointclouds = m_pointclouds.clone({});
	copy->m_graphs = m_graphs.clone({});
	copy->m_deformations = m_deformations.clone({});
	copy->m_attributes = m_attributes;
	return copy;
}
}
