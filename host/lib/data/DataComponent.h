#pragma once

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataComponentBase.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace Kestrion
{
namespace DataComponentDetail
{
template <typename T, typename = void>
struct HasEquality : std::false_type
{
};
template <typename T>
struct HasEquality<T, std::void_t<decltype(std::declval<const T&>() == std::declval<const T&>())>> : std::true_type
{
};
}

/// Implements the copy protocol of a component class T (CRTP: `class T : public DataComponent<T>`)
/// from T's copy constructor, copy assignment and `operator==`.
///
/// A class without `operator==` is compared through its written configurations; one whose copy
/// assignment is deleted is assigned through `configure` from the other's configuration.
template <typename T>
class DataComponent : public DataComponentBase
{
public:
	DataComponent() = default;
	DataComponent(const DataComponent& other) = default;
	DataComponent& operator=(const DataComponent& other) = default;
	~DataComponent() override = default;

	std::unique_ptr<DataComponentBase> clone() const override { return cloneDerived(); }

	/// The copy as its own type.
	std::unique_ptr<T> cloneDerived() const { return std::make_unique<T>(derived()); }

	bool assign(const DataComponentBase& other) override
	{
		const T* source = dynamic_cast<const T*>(&other);
		if (!source)
		{
			Log::logf(Log::Error, "Lib.DataComponent", "Cannot assign data component '{}' to '{}': the types differ.",
				other.id(), id());
			return false;
		}
		if (source == this)
			return true;
		if constexpr (std::is_copy_assignable_v<T>)
			static_cast<T&>(*this) = *source;
		else
		{
			Properties properties;
			source->configuration(&properties);
			configure(&properties);
		}
		return true;
	}

	bool equals(const DataComponentBase& other) const override
	{
		const T* that = dynamic_cast<const T*>(&other);
		if (!that)
			return false;
		if constexpr (DataComponentDetail::HasEquality<T>::value)
			return static_cast<bool>(derived() == *that);
		else
		{
			Properties mine;
			Properties theirs;
			configuration(&mine);
			that->configuration(&theirs);
			return mine == theirs;
		}
	}

private:
	const T& derived() const { return static_cast<const T&>(*this); }
};
}
