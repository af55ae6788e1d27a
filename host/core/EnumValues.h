#pragma once

#include <climits>
#include <type_traits>
#include <vector>

namespace Kestrion
{
/// The values an enumeration takes: every integer from `first` to `last`.
struct EnumValues
{
	long long first;
	long long last;

	/// True when `value` (of any integer type) lies from `first` to `last`.
	template <typename U>
	constexpr bool holds(U value) const
	{
		if constexpr (std::is_unsigned_v<U>)
			if (value > static_cast<unsigned long long>(LLONG_MAX))
				return false;
		const auto v = static_cast<long long>(value);
		return v >= first && v <= last;
	}
};
}

/// Declares the values of an enumeration that is read from text (files, forms, command lines):
/// the read refuses every other integer, so no value outside the enumeration is ever made. Place
/// it in the namespace that encloses the enumeration (or its class), after the definition.
#define KESTRION_ENUM_VALUES(Type, First, Last)                                                        \
	constexpr ::Kestrion::EnumValues kestrionEnumValues(Type)                                          \
	{                                                                                                  \
		return {static_cast<long long>(First), static_cast<long long>(Last)};                          \
	}

namespace Kestrion
{
template <typename T, typename = void>
struct HasEnumNames : std::false_type
{
};
template <typename T>
struct HasEnumNames<T, std::void_t<decltype(kestrionEnumNames(T{}))>> : std::true_type
{
};
}

/// Gives the values of an enumeration names of their own, from its first declared value on, for
/// values that its parameters' "values" attribute leaves unnamed. Readers of text take these
/// names as well as the attribute's; place it beside KESTRION_ENUM_VALUES.
#define KESTRION_ENUM_NAMES(Type, ...)                                                                 \
	inline std::vector<const char*> kestrionEnumNames(Type)                                            \
	{                                                                                                  \
		return {__VA_ARGS__};                                                                          \
	}
