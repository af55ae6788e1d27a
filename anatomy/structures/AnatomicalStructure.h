#pragma once

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/keys/KeyValueStore.h"
#include "anatomy/structures/ContentType.h"
#include "host/core/AlignedBox.h"
#include "host/core/Configurable.h"
#include "host/core/NotCopyable.h"
#include "host/core/Properties.h"
#include "host/core/SignalImpl.h"
#include "host/graph/Graph.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
/// Abstract base of every anatomical structure (a vertebra, an organ, a collection of them):
/// eight keyed stores, one per content kind, bound to the structure's matrix to world, a free
/// attribute set and a 2D flag.
///
/// Stores are constructed, cleared, cloned and synchronised in the order keypoints, planes,
/// splines, images, meshes, pointclouds, graphs, deformations.
///
/// `signalDeleted` fires exactly once, before anything of the structure is destroyed: each
/// concrete class calls `announceStructureDeletion` first thing in its destructor (this base
/// destructor only catches classes that do not, and by then their own members are gone).
class AnatomicalStructure : public Configurable, public Utils::NotCopyable
{
public:
	explicit AnatomicalStructure(bool is2D = false);
	/// A fresh structure (identity matrix, empty attributes, unconnected signals) whose stores
	/// hold clones of the other's entries, at their world positions; an entry without a value stays
	/// without one. The 2D flag is copied.
	AnatomicalStructure(const AnatomicalStructure& other);
	/// The same as the copy: the other structure is left unchanged.
	AnatomicalStructure(AnatomicalStructure&& other);
	AnatomicalStructure& operator=(const AnatomicalStructure&) = delete;
	AnatomicalStructure& operator=(AnatomicalStructure&&) = delete;
	~AnatomicalStructure() override;

	/// Writes the sub-blocks "attributes" (a copy of the attributes) and "parameters" (the
	/// registered parameters). Stores, matrix and 2D flag are not written.
	void configuration(Properties* properties) const override;
	/// Merges the sub-block "attributes" into the attributes and configures the registered
	/// parameters from "parameters"; a missing sub-block leaves its half alone.
	void configure(const Properties* properties) override;

	/// "Unnamed Anatomical Structure" unless a class says otherwise.
	virtual std::string describe() const;
	virtual std::string identifier() const = 0;
	/// The id under which the type is registered and stored.
	virtual std::string serializationID() const = 0;

	/// Stores the matrix; with `moveContent` the synchronised entries follow the structure,
	/// otherwise they stay in place in the world. Then emits `signalMatrixChanged`, unless a
	/// receiver of a moved entry deleted the structure, which ends the move there.
	virtual void setMatrixToWorld(const Eigen::Matrix4d& matrix, bool moveContent);

	/// The box of the listed content, in the frame whose matrix to world is `frame`. Entries
	/// without a valid value (no object, a NaN point) are skipped.
	virtual Geometry::AlignedBox bounds(const Eigen::Matrix4d& frame, const std::vector<AnatomyPlugin::ContentType>& kinds) const;

	/// True when no store holds an entry, valid or not.
	virtual bool empty() const;
	/// Clears the stores (with their removal signals), returns the parameters to their defaults
	/// and empties the attributes. Matrix and 2D flag stay.
	virtual void clear();

	/// A new, empty structure of the same concrete type.
	virtual std::unique_ptr<AnatomicalStructure> construct() const = 0;

	/// A deep copy of the same concrete type: same matrix, clones of all stores (image sets are
	/// new objects; an entry without a value stays without one), a copy of the attributes. Signals
	/// are not copied. Null when an image set cannot be copied (out of memory, which the set
	/// reports).
	std::unique_ptr<AnatomicalStructure> clone() const { return cloneImpl(); }

	KeyValueStore<Eigen::Vector3d>& keypoints() { return m_keypoints; }
	const KeyValueStore<Eigen::Vector3d>& keypoints() const { return m_keypoints; }
	KeyValueStore<Eigen::Vector4d>& planes() { return m_planes; }
	const KeyValueStore<Eigen::Vector4d>& planes() const { return m_planes; }
	KeyValueStore<std::unique_ptr<Spline>>& splines() { return m_splines; }
	const KeyValueStore<std::unique_ptr<Spline>>& splines() const { return m_splines; }
	KeyValueStore<std::unique_ptr<SharedImageSet>>& images() { return m_images; }
	const KeyValueStore<std::unique_ptr<SharedImageSet>>& images() const { return m_images; }
	KeyValueStore<std::unique_ptr<Mesh>>& meshes() { return m_meshes; }
	const KeyValueStore<std::unique_ptr<Mesh>>& meshes() const { return m_meshes; }
	KeyValueStore<std::unique_ptr<PointCloud>>& pointclouds() { return m_pointclouds; }
	const KeyValueStore<std::unique_ptr<PointCloud>>& pointclouds() const { return m_pointclouds; }
	KeyValueStore<std::unique_ptr<Graph>>& graphs() { return m_graphs; }
	const KeyValueStore<std::unique_ptr<Graph>>& graphs() const { return m_graphs; }
	KeyValueStore<AnatomicalStructureDeformation>& deformations() { return m_deformations; }
	const KeyValueStore<AnatomicalStructureDeformation>& deformations() const { return m_deformations; }
	Properties& attributes() { return m_attributes; }
	const Properties& attributes() const { return m_attributes; }

	Eigen::Matrix4d matrixToWorld() const { return m_matrixToWorld; }
	bool is2D() const { return m_is2D; }
	/// True from the emission of `signalDeleted` on: the structure is being destroyed, and a
	/// connection made to that signal now would never be called.
	bool deletionAnnounced() const { return m_deletionAnnounced; }

	SignalImpl<0> signalMatrixChanged;
	SignalImpl<0> signalDeleted;

protected:
	virtual std::unique_ptr<AnatomicalStructure> cloneImpl() const;

	/// Emits `signalDeleted` the first time it is called; later calls do nothing.
	void announceStructureDeletion();

private:
	void takeStoresFrom(const AnatomicalStructure& other);

	Eigen::Matrix4d m_matrixToWorld = Eigen::Matrix4d::Identity();
	KeyValueStore<Eigen::Vector3d> m_keypoints;
	KeyValueStore<Eigen::Vector4d> m_planes;
	KeyValueStore<std::unique_ptr<Spline>> m_splines;
	KeyValueStore<std::unique_ptr<SharedImageSet>> m_images;
	KeyValueStore<std::unique_ptr<Mesh>> m_meshes;
	KeyValueStore<std::unique_ptr<PointCloud>> m_pointclouds;
	KeyValueStore<std::unique_ptr<Graph>> m_graphs;
	KeyValueStore<AnatomicalStructureDeformation> m_deformations;
	Properties m_attributes;
	bool m_is2D = false;
	bool m_deletionAnnounced = false;
};
}
