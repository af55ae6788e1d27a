/*
 * Turns a C++ value type into a readable phrase at compile time, by a chain of tests that keeps
 * one branch per type and recurses into the type an optional holds.
 */
#pragma once

#include "host/core/PropertiesText.h"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace Kestrion::PropertiesText
{
template <typename T>
struct IsOptionalValue : std::false_type
{
};
template <typename T>
struct IsOptionalValue<std::optional<T>> : std::true_type
{
};
template <typename T>
struct IsVector : std::false_type
{
};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type
{
};

/// The text form a value type takes (PropertiesText.h), named for people who type it:
/// "integer", "list of texts", "vector of 3 numbers".
template <typename T>
std::string typeName()
{
	// The first match wins, so a vector of strings must be tested before the general vector
	// branch, which would call it a list of numbers. An optional double gives "number, or no
	// value".
	if constexpr (IsOptionalValue<T>::value)
		return typeName<typename T::value_type>() + ", or no value";
	else if constexpr (std::is_same_v<T, bool>)
		return "boolean (true or false)";
	else if constexpr (std::is_enum_v<T>)
		return "enumeration";
	else if constexpr (isInteger<T> && std::is_unsigned_v<T>)
		return "whole number (0 or more)";
	else if constexpr (isInteger<T>)
		return "integer";
	else if constexpr (std::is_floating_point_v<T>)
		return "number";
	else if constexpr (std::is_same_v<T, std::string>)
		return "text";
	else if constexpr (std::is_same_v<T, std::vector<std::string>>)
		return "list of texts (\"a\", \"b\")";
	else if constexpr (IsEigenFixed<T>::value)
	{
		// Only a single column counts as a vector: 3x1 gives "vector of 3 numbers", but 1x3 gives
		// "1x3 matrix (numbers row by row)".
		if constexpr (T::ColsAtCompileTime == 1)
			return "vector of " + std::to_string(T::RowsAtCompileTime) + " numbers";
		else
			return std::to_string(T::RowsAtCompileTime) + "x" + std::to_string(T::ColsAtCompileTime) + " matrix (numbers row by row)";
	}
	else if constexpr (IsVector<T>::value)
	{
		// The size is rows times columns, so 3x1 elements read as vectors of 3 numbers.
		if constexpr (IsEigenFixed<typename T::value_type>::value)
			return "list of vectors of " + std::to_string(T::value_type::SizeAtCompileTime) + " numbers (separated by \", \")";
		else
			return "list of numbers (separated by blanks)";
	}
	else
		return "value";
}
}
