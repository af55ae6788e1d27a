#pragma once

#include "host/core/Configurable.h"

#include <memory>
#include <string>

namespace Kestrion
{
/// A piece of extra information attached to a data object (display options, labels, ...), kept
/// in the object's `DataComponentList`. Its settings are parameters, so the list saves and
/// restores it through `configuration`/`configure`; `id` names it in files and in the
/// `DataComponentFactory`.
class DataComponentBase : public Configurable
{
public:
	DataComponentBase() = default;
	DataComponentBase(const DataComponentBase& other) = default;
	DataComponentBase& operator=(const DataComponentBase& other) = default;
	~DataComponentBase() override;

	/// The component's identifier in files and in the factory; the same for every instance of a class.
	virtual std::string id() const = 0;
	/// A deep copy, owned by the caller.
	virtual std::unique_ptr<DataComponentBase> clone() const = 0;
	/// Takes the other component's content; false (and nothing changed) when it is of another type.
	virtual bool assign(const DataComponentBase& other) = 0;
	/// True when the other component is of the same type with equal content.
	virtual bool equals(const DataComponentBase& other) const = 0;
};
}
