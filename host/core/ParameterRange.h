#pragma once

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace Kestrion
{
/// The values a numeric setting accepts: an interval whose ends may be open, closed or absent.
/// A floating-point value must also be finite: NaN and infinities never lie in a declared range,
/// because no setting of this system does anything sound with them.
template <typename N>
struct ParameterRange
{
	static_assert(std::is_arithmetic_v<N> && !std::is_same_v<N, bool>, "a range bounds numbers");

	std::optional<N> minimum;
	std::optional<N> maximum;
	bool minimumExclusive = false;
	bool maximumExclusive = false;

	/// [lo, hi]
	static ParameterRange closed(N lo, N hi) { return {lo, hi, false, false}; }
	/// [lo, ∞)
	static ParameterRange atLeast(N lo) { return {lo, std::nullopt, false, false}; }
	/// (lo, ∞): for sizes, spacings and divisors, where 0 means nothing sound.
	static ParameterRange greaterThan(N lo) { return {lo, std::nullopt, true, false}; }
	/// Any finite value.
	static ParameterRange finite() { return {}; }

	bool contains(N value) const
	{
		if constexpr (std::is_floating_point_v<N>)
			if (!std::isfinite(value))
				return false;
		if (minimum && (minimumExclusive ? !(value > *minimum) : !(value >= *minimum)))
			return false;
		if (maximum && (maximumExclusive ? !(value < *maximum) : !(value <= *maximum)))
			return false;
		return true;
	}

	/// The range as a listing and a refusal say it: "from 0 to 1", "greater than 0", "any finite number".
	std::string text() const
	{
		if (minimum && maximum && !minimumExclusive && !maximumExclusive)
			return fmt::format("from {} to {}", *minimum, *maximum);
		std::string lower, upper;
		if (minimum)
			lower = fmt::format("{} {}", minimumExclusive ? "greater than" : "at least", *minimum);
		if (maximum)
			upper = fmt::format("{} {}", maximumExclusive ? "less than" : "at most", *maximum);
		if (!lower.empty() && !upper.empty())
			return lower + " and " + upper;
		if (!lower.empty() || !upper.empty())
			return lower + upper;
		return std::is_floating_point_v<N> ? "any finite number" : "any value";
	}
};

/// The number type a range of a parameter's value bounds: the value itself, the elements of a
/// list, the value of an optional; void for values no range applies to.
template <typename T, typename = void>
struct RangeElement
{
	using type = void;
};
template <typename T>
struct RangeElement<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
{
	using type = T;
};
template <typename T>
struct RangeElement<std::vector<T>, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
{
	using type = T;
};
template <typename T>
struct RangeElement<std::optional<T>, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
{
	using type = T;
};

/// Whether every number `value` holds lies in `range` (an empty list or optional does).
template <typename T, typename N>
bool rangeHolds(const ParameterRange<N>& range, const T& value)
{
	if constexpr (std::is_arithmetic_v<T>)
		return range.contains(value);
	else if constexpr (std::is_same_v<T, std::optional<N>>)
		return !value || range.contains(*value);
	else
	{
		for (const N& element : value)
			if (!range.contains(element))
				return false;
		return true;
	}
}
}
