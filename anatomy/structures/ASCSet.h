#pragma once

#include "host/core/AlignedBox.h"
#include "host/core/SignalImpl.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/data/CompoundData.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/Selectable.h"

#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructureCollection;

/// Collections of anatomical structures of different frames, one per frame in frame order. The
/// set owns them, is their parent, shows them as its children and passes each collection's
/// `signalAnatomicalStructuresChanged` on as its own `signalCollectionChanged`. The focus names
/// the current frame. A set only grows.
class ASCSet : public Data, public CompoundData, public Selectable, public SignalReceiver
{
public:
	explicit ASCSet(bool is2D = false);
	/// Takes the other set's collections, which then name this set as parent and relay to it;
	/// the other set is left empty.
	ASCSet(ASCSet&& other);
	/// Deletes this set's own collections, then takes the other's as the move constructor does.
	ASCSet& operator=(ASCSet&& other);
	~ASCSet() override;

	/// Appends a collection (null is ignored), becomes its parent, relays its change signal and
	/// then announces it as a child.
	void add(std::unique_ptr<AnatomicalStructureCollection> collection);

	/// The collection at the index; a negative index means the focused one. Null when there is
	/// no such collection.
	AnatomicalStructureCollection* get(int index);
	const AnatomicalStructureCollection* get(int index) const;

	/// The number of collections.
	int size() const override;
	bool is2D() const { return m_is2D; }

	Kind kind() const override { return UnknownKind; }
	Pose::TransformationConvention matrixConvention() const override;
	/// The union of the collections' world bounds.
	Geometry::AlignedBox bounds() const override;
	/// "Anatomical structure collection set with " + count + " items".
	std::string describe() const override;
	/// The collections, in frame order.
	DataList children() const override;

	SignalImpl<0> signalCollectionChanged;

private:
	void adopt(AnatomicalStructureCollection& collection, const ASCSet* previousOwner);
	/// Deletes the collections in list order; ends where a receiver of a deletion deletes the set.
	void deleteCollections();

	bool m_is2D = false;
	std::vector<std::unique_ptr<AnatomicalStructureCollection>> m_collections;
};
}
