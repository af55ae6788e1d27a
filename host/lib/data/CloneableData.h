#pragma once

#include "host/lib/data/Data.h"

#include <memory>
#include <string>

namespace Kestrion
{
/// Base of a data class whose clone is its copy constructor (CRTP: `class Graph : public
/// CloneableData<Graph>`): `Data`'s copy of name, matrix and components plus the class's own
/// members, with new, unconnected signals. Assignment stays deleted.
///
/// The destructor stays with each class: `signalDeleted` must fire before the most-derived
/// class's members go, so each concrete class calls `announceDeletion` first in its own.
template <typename Derived>
class CloneableData : public Data
{
public:
	CloneableData& operator=(const CloneableData&) = delete;

	std::unique_ptr<Derived> clone() const { return std::make_unique<Derived>(static_cast<const Derived&>(*this)); }

protected:
	explicit CloneableData(const std::string& name) { setName(name); }
	CloneableData(const CloneableData& other) = default;
};
}
