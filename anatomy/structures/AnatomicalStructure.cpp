/*
 * Keeps the content stores of a structure in step with one matrix to world and carries out work on
 * the whole structure: moving, measuring, clearing and copying. Copies clone store by store into a
 * freshly constructed object, because each store is bound to the matrix of its own structure.
 * Moving and clearing can set off receivers that delete the structure, so both hold a deletion
 * watch and stop touching members once it reports that. Bounding boxes come from the addContent
 * overloads, chosen by store type, which bring points into the requested frame.
 */
#include "anatomy/structures/AnatomicalStructure.h"

#include "anatomy/structures/StoreVisitor.h"
#include "anatomy/structures/StructureDeletionWatch.h"
#include "anatomy/structures/UnsetEntries.h"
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
		// Goes from the object's own coordinates to world and then into the frame. With the frame
		// at (10,0,0) and the object at (12,0,0), both unrotated, the object's origin lands at
		// (2,0,0).
		const Eigen::Matrix4d t = frameInverse * object->matrixToWorld();
		for (const Eigen::Vector3d& v : pointsOf(*object))
			box.addPoint(applyAffine(t, v));
	}
}

void addContent(const KeyValueStore<Eigen::Vector3d>& store, const Eigen::Matrix4d& frameInverse, Geometry::AlignedBox& box)
{
	for (const auto& [key, entry] : store.entries)
	{
		const Eigen::Vector3d& p = entry.value();
		// One NaN coordinate is enough to skip the point. Keypoints are taken as world positions,
		// so the inverse frame alone is applied.
		if (p.hasNaN())
			continue;
		box.addPoint(applyAffine(frameInverse, p));
	}
}

void addContent(const KeyValueStore<std::unique_ptr<Spline>>& store, const Eigen::Matrix4d& frameInverse, Geometry::AlignedBox& box)
{
	for (const auto& [key, entry] : store.entries)
	{
		const Spline* spline = entry.value().get();
		if (!spline)
			continue;
		// Spline points, like keypoints, are treated as world positions; no matrix of the spline
		// itself enters here.
		for (const Eigen::Vector3d& p : spline->getPoints())
			box.addPoint(applyAffine(frameInverse, p));
	}
}

void addContent(const KeyValueStore<std::unique_ptr<SharedImageSet>>& store, const Eigen::Matrix4d& frameInverse,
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
			// Corners lie half an extent either side of the image's local origin: an extent of 100
			// by 80 gives x = ±50 and y = ±40. A flat image has z fixed at 0, so each of its four
			// corners is added twice, which leaves the box unchanged.
			const Eigen::Vector3d half = 0.5 * descriptor.extent();
			const bool flat = descriptor.dimension() == 2;
			for (double sx : {-1.0, 1.0})
				for (double sy : {-1.0, 1.0})
					for (double sz : {-1.0, 1.0})
						box.addPoint(applyAffine(t, Eigen::Vector3d(sx * half.x(), sy * half.y(), flat ? 0.0 : sz * half.z())));
		}
		// Not the set's own box as well: it is the world box of these same corners, and brought
		// into a turned frame it would be a box around that box, wider than the frames.
	}
}

void addContent(const KeyValueStore<std::unique_ptr<Graph>>& store, const Eigen::Matrix4d& frameInverse, Geometry::AlignedBox& box)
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

void addContent(const KeyValueStore<std::unique_ptr<Mesh>>& store, const Eigen::Matrix4d& frameInverse, Geometry::AlignedBox& box)
{
	// The explicit return type passes a reference on; a lambda without it would return by value.
	addObjects(store, frameInverse, [](const Mesh& m) -> const auto& { return m.vertices(); }, box);
}

void addContent(const KeyValueStore<std::unique_ptr<PointCloud>>& store, const Eigen::Matrix4d& frameInverse,
	Geometry::AlignedBox& box)
{
	addObjects(store, frameInverse, [](const PointCloud& c) -> const auto& { return c.points(); }, box);
}

/// Planes and deformations have no extent.
template <typename Store>
void addContent(const Store&, const Eigen::Matrix4d&, Geometry::AlignedBox&)
{
}
}

// Each store receives the address of this object's matrix, so a later change of the matrix reaches
// them without rebinding.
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
	// Goes through the same const path as the copy, so nothing is moved out of the source.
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
	// Set before emitting, so that a receiver asking `deletionAnnounced` gets true and a nested
	// call returns at once.
	m_deletionAnnounced = true;
	signalDeleted.emitSignal();
}

void AnatomicalStructure::takeStoresFrom(const AnatomicalStructure& other)
{
	AnatomyPlugin::forEachStorePair(*this, other, [](auto& mine, const auto& theirs, auto) {
		// Keys without a value are noted from the source and unset again after the clone, so they
		// stay valueless in the copy.
		const std::vector<std::string> unset = AnatomyPlugin::unsetKeys(theirs);
		mine = theirs.clone({});
		AnatomyPlugin::unsetEntries(mine, unset);
	});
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
	// Must come before the stores are visited, since they read the new matrix through their
	// pointer. When an unrotated structure moves from the origin to (5,0,0), a keypoint at world
	// (1,0,0) goes to (6,0,0) with `moveContent`; otherwise it stays and its local position
	// becomes (−4,0,0).
	m_matrixToWorld = matrix;
	// Moving the content announces each entry moved, and a receiver may delete the structure:
	// the move ends there.
	const StructureDeletionWatch watch(*this);
	for (AnatomyPlugin::ContentType kind : AnatomyPlugin::storeOrder)
	{
		AnatomyPlugin::visitStore(
			*this, kind,
			[moveContent](auto& store) {
				if (moveContent)
					store.updateWorldFromLocal();
				else
					store.updateLocalFromWorld();
			},
			[] {});
		// Asked after every store, as the next visit would reach into a destroyed object. After
		// the last store the same test guards the emission below.
		if (watch.deleted())
			return;
	}
	signalMatrixChanged.emitSignal();
}

Geometry::AlignedBox AnatomicalStructure::bounds(const Eigen::Matrix4d& frame, const std::vector<AnatomyPlugin::ContentType>& kinds) const
{
	Geometry::AlignedBox box;
	if (kinds.empty())
		return box;
	// Eigen inverts without a check here, so the frame has to be invertible.
	const Eigen::Matrix4d frameInverse = frame.inverse();
	for (AnatomyPlugin::ContentType kind : kinds)
		AnatomyPlugin::visitStore(*this, kind, [&](const auto& store) { addContent(store, frameInverse, box); }, [] {});
	return box;
}

bool AnatomicalStructure::empty() const
{
	bool allEmpty = true;
	AnatomyPlugin::forEachStore(*this, [&allEmpty](const auto& store, auto) { allEmpty = allEmpty && store.empty(); });
	return allEmpty;
}

void AnatomicalStructure::clear()
{
	// Each removal is announced, and a receiver may delete the structure: the clear ends there.
	// The entries go one by one, in key order as a store's own clear takes them, so that no store
	// walks on once its structure is gone.
	const StructureDeletionWatch watch(*this);
	for (AnatomyPlugin::ContentType kind : AnatomyPlugin::storeOrder)
	{
		if (watch.deleted())
			return;
		AnatomyPlugin::visitStore(
			*this, kind,
			[&watch](auto& store) {
				// Holds a copy of the key, not an iterator, because taking an entry invalidates
				// its iterator and receivers may change the store meanwhile. The search resumes
				// strictly after that key: with "a" and "c", taking "a" leads to "c", and an "a"
				// put back by a receiver is not taken again.
				std::optional<std::string> last;
				while (!watch.deleted())
				{
					const auto next = last ? store.entries.upper_bound(*last) : store.entries.begin();
					if (next == store.entries.end())
						break;
					last = next->first;
					store.take(*last);
				}
			},
			[] {});
	}
	if (watch.deleted())
		return;
	// The watch is asked again after this call, before the attributes are touched.
	configureDefaults();
	if (!watch.deleted())
		m_attributes = Properties();
}

std::unique_ptr<AnatomicalStructure> AnatomicalStructure::cloneImpl() const
{
	// An override of `construct` must return an object, as the result is used at once.
	std::unique_ptr<AnatomicalStructure> copy = construct();
	// Done while the copy is still empty. After the cloning below, `moveContent` would shift the
	// entries away from the source's world positions.
	copy->setMatrixToWorld(m_matrixToWorld, true);
	// A copy without an image set it could not make would pass for a complete one.
	bool incomplete = false;
	AnatomyPlugin::forEachStorePair(*copy, *this, [&incomplete](auto& mine, const auto& theirs, auto) {
		const std::vector<std::string> unset = AnatomyPlugin::unsetKeys(theirs);
		// Image sets through their own clone, which reports running out of memory.
		if constexpr (AnatomyPlugin::isStoreOf<std::unique_ptr<SharedImageSet>, decltype(theirs)>)
			mine = theirs.clone([&incomplete](const SharedImageSet& set) {
				std::unique_ptr<SharedImageSet> copied = set.clone(CloneOptions::None);
				// Stays true once one image set has failed, whatever the later ones do.
				incomplete = incomplete || !copied;
				return copied;
			});
		else
			mine = theirs.clone({});
		AnatomyPlugin::unsetEntries(mine, unset);
	});
	// Returning here also destroys the partial copy, which `copy` still owns.
	if (incomplete)
		return nullptr;
	copy->m_attributes = m_attributes;
	return copy;
}
}
