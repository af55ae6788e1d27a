#pragma once

#include "host/core/SignalImpl.h"
#include "host/lib/data/DataList.h"

namespace Kestrion
{
class Data;

/// Base of data objects that show child data objects (the structures of a collection, the
/// collections of a set). It holds no children itself: the derived class lists them in
/// `children` and announces additions and removals through the two signals.
class CompoundData
{
public:
	CompoundData() = default;
	/// Signals start unconnected.
	CompoundData(const CompoundData&) {}
	CompoundData(CompoundData&&) {}
	/// Connections stay.
	CompoundData& operator=(const CompoundData&) { return *this; }
	CompoundData& operator=(CompoundData&&) { return *this; }
	virtual ~CompoundData();

	/// The current children in display order; not owned by the list.
	virtual DataList children() const = 0;

	SignalImpl<0, Data*> signalChildAdded;
	SignalImpl<0, Data*> signalChildRemoved;
};
}
