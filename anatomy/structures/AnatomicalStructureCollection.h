#pragma once

#include "anatomy/structures/AnatomicalStructure.h"
#include "host/core/SignalImpl.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/data/CompoundData.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/Selectable.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
class ASCSet;
class AnatomicalStructureDataWrapper;

/// Abstract collection of anatomical structures. It is a structure itself (its own stores hold
/// content of the collection as a whole) and a host data object whose focus and selection count
/// structures. The concrete collection owns the structures and emits the added and removed
/// signals; this class keeps one child data node per structure for the host's data tree.
///
/// The structure matrix and the data matrix are one: setting either sets both. Members present
/// in both bases resolve here: `describe`, `matrixToWorld` and `setMatrixToWorld` (both forms),
/// `bounds` (world bounds and the structure's framed form) and `signalDeleted` (the data
/// object's, which carries the object; the structure's is `AnatomicalStructure::signalDeleted`).
class AnatomicalStructureCollection : public AnatomicalStructure, public Data, public CompoundData, public SignalReceiver, public Selectable
{
public:
	explicit AnatomicalStructureCollection(bool is2D = false);
	~AnatomicalStructureCollection() override;

	using AnatomicalStructure::bounds;
	using AnatomicalStructure::setMatrixToWorld;
	using Data::setMatrixToWorld;
	using Data::signalDeleted;

	/// One text for both bases.
	std::string describe() const override;
	/// The matrix of both bases (they never differ).
	Eigen::Matrix4d matrixToWorld() const override;
	/// Sets the structure and data matrices together; the structures of a concrete collection
	/// follow as that class decides.
	void setMatrixToWorld(const Eigen::Matrix4d& matrix, bool moveContent) override;
	/// The data matrix setter; moves the collection's content along (`setMatrixToWorld(m, true)`).
	void setMatrix(const Eigen::Matrix4d& matrix) override;

	virtual int numAnatomicalStructures() const = 0;
	virtual AnatomicalStructure& anatomicalStructure(int index) = 0;
	virtual const AnatomicalStructure& anatomicalStructure(int index) const = 0;
	virtual std::vector<AnatomicalStructure*> anatomicalStructures();
	virtual std::vector<const AnatomicalStructure*> anatomicalStructures() const;
	/// The index of that very structure; −1 when it is not held (null included).
	virtual int anatomicalStructureIndex(const AnatomicalStructure* structure) const;
	/// This base refuses: deletes the structure and returns false.
	virtual bool addAnatomicalStructure(std::unique_ptr<AnatomicalStructure> structure);
	/// This base holds nothing: returns null.
	virtual std::unique_ptr<AnatomicalStructure> takeAnatomicalStructure(AnatomicalStructure* structure);

	/// The first structure with exactly that identifier, or null.
	AnatomicalStructure* anatomicalStructureByIdentifier(const std::string& identifier);
	const AnatomicalStructure* anatomicalStructureByIdentifier(const std::string& identifier) const;
	/// Every structure with exactly that identifier, in index order.
	std::vector<AnatomicalStructure*> allAnatomicalStructuresByIdentifier(const std::string& identifier);
	std::vector<const AnatomicalStructure*> allAnatomicalStructuresByIdentifier(const std::string& identifier) const;

	/// Appends deep copies of the other collection's structures, in its order. With
	/// `skipExisting`, a structure whose identifier is already present (copies made earlier in
	/// the same call count) is left out with a warning. Every copy is made first: one that cannot
	/// be made leaves this collection as it was (an error, false). A copy this collection refuses
	/// is left out with an error, and the merge returns false.
	bool merge(const AnatomicalStructureCollection& other, bool skipExisting);
	/// The same for several collections at once, in their order: nothing is appended unless every
	/// copy could be made. A collection that a receiver of the added signal deletes adds nothing
	/// more.
	bool merge(const std::vector<const AnatomicalStructureCollection*>& others, bool skipExisting);

	/// `clone`, typed as a collection: a deep copy of the same concrete type with its structures
	/// (null for a class whose clone is no collection, and when a structure or image set cannot
	/// be copied).
	std::unique_ptr<AnatomicalStructureCollection> cloneCollection() const;
	/// An empty collection of the same concrete type, as a data object (null as for
	/// `cloneCollection`): what an algorithm that hands out a copy of this collection declares
	/// before it runs.
	std::unique_ptr<Data> constructCollection() const;

	bool enableChildren() const { return m_enableChildren; }
	/// Switching announces every child node as added (on) or removed (off).
	void setEnableChildren(bool enable);

	/// The set that owns the collection; null when none.
	ASCSet* parent() const { return m_parent; }
	void setParent(ASCSet* parent) { m_parent = parent; }

	/// No structure and no own content.
	bool empty() const override;
	/// Takes out and deletes every structure, then clears the collection's own content.
	void clear() override;

	Pose::TransformationConvention matrixConvention() const override;
	/// World box of the structures' and the collection's own keypoints, point clouds, meshes,
	/// splines and graphs (never images, planes or deformations).
	Geometry::AlignedBox bounds() const override;
	/// One child node per structure, in index order, while children are enabled.
	DataList children() const override;
	/// The number of structures.
	int size() const override;

	SignalImpl<0, AnatomicalStructure*> signalAnatomicalStructureRemoved;
	SignalImpl<0, AnatomicalStructure*> signalAnatomicalStructureAdded;
	/// Emitted by code that edits the structures from outside, once after its edit.
	SignalImpl<0> signalAnatomicalStructuresChanged;

private:
	void onStructureAdded(AnatomicalStructure* structure);
	void onStructureRemoved(AnatomicalStructure* structure);
	/// A new child node for the structure, stored in place of any earlier one.
	AnatomicalStructureDataWrapper* makeWrapper(AnatomicalStructure& structure) const;
	/// Whether that child node is still one of the collection's (compared by address only).
	bool keepsNode(const Data* node) const;

	bool m_enableChildren = false;
	mutable std::map<AnatomicalStructure*, std::unique_ptr<AnatomicalStructureDataWrapper>> m_childWrappers;
	ASCSet* m_parent = nullptr;
};
}
