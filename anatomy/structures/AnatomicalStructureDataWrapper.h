#pragma once

#include "host/core/DestructionWatch.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/data/CompoundData.h"
#include "host/lib/data/Data.h"

namespace Kestrion
{
class AnatomicalStructure;

/// The child node through which the host's data tree shows one structure of a collection, with
/// the structure's image sets and meshes as its own children. Internal to the collection: it
/// never owns the structure, and the collection deletes it before the structure can go.
class AnatomicalStructureDataWrapper : public Data, public CompoundData, public SignalReceiver
{
public:
	/// Named after the structure's description now; the name does not follow later changes.
	explicit AnatomicalStructureDataWrapper(AnatomicalStructure& structure);
	~AnatomicalStructureDataWrapper() override;

	AnatomicalStructure* structure() const { return m_structure; }

	Kind kind() const override { return UnknownKind; }
	Pose::TransformationConvention matrixConvention() const override { return Pose::ToWorld; }
	Geometry::AlignedBox bounds() const override { return {}; }
	/// The structure's image sets, then its meshes, each in key order; entries without an object
	/// are left out.
	DataList children() const override;

private:
	/// Announces the store's objects as the node's children.
	template <typename Store>
	void follow(Store& store, bool changedLast);

	AnatomicalStructure* m_structure;
	/// A receiver of the node's announcements may delete it (by taking its structure out).
	DestructionNotice m_destruction;
};
}
