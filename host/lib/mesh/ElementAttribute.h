#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace Kestrion
{
/// Makes room for `count` more values without a reallocation, growing geometrically as appending
/// does: appends after it cannot run out of memory, so an owner that makes room in all its lists
/// before it appends to any is left as it was when one of them cannot grow.
template <typename T>
void reserveMore(std::vector<T>& values, std::size_t count)
{
	if (values.capacity() - values.size() < count)
		values.reserve(std::max(2 * values.capacity(), values.size() + count));
}

/// One optional per-element attribute of a mesh or a point cloud (normals, colours, labels):
/// absent, or present with `perElement` values for each element of its owner.
///
/// Presence is a flag of its own, since an attribute can exist on an owner that has no elements
/// yet. The owner checks indices (and says what was wrong); the attribute only keeps the values
/// in step with the elements.
template <typename T>
class ElementAttribute
{
public:
	/// Half-edge colours keep three values per face; everything else one.
	explicit ElementAttribute(std::size_t perElement = 1)
		: m_perElement(perElement)
	{
	}

	/// What an absent attribute reads as, and what a new element gets.
	static T zero()
	{
		if constexpr (std::is_arithmetic_v<T>)
			return T(0);
		else
			return T::Zero();
	}

	bool present() const { return m_present; }
	std::size_t perElement() const { return m_perElement; }
	/// Every value, in element order; empty when absent.
	const std::vector<T>& values() const { return m_values; }

	/// Zero when absent; otherwise the value at `i` once `indexOk()` accepts it. The check runs
	/// only for a present attribute, so reading an absent one logs nothing.
	template <typename IndexCheck>
	T get(std::int64_t i, IndexCheck&& indexOk) const
	{
		if (!m_present || !indexOk())
			return zero();
		return m_values[static_cast<std::size_t>(i)];
	}

	/// Sets the value at `i` of an owner with `elements` elements; the first set makes the
	/// attribute present, zero everywhere else.
	void set(std::int64_t i, const T& value, std::size_t elements)
	{
		if (!m_present)
			create(elements);
		m_values[static_cast<std::size_t>(i)] = value;
	}

	/// Makes the attribute present, zero for all `elements` elements.
	void create(std::size_t elements)
	{
		m_values.assign(m_perElement * elements, zero());
		m_present = true;
	}

	/// Room for one more element, when present (see `reserveMore`).
	void reserveElement()
	{
		if (m_present)
			reserveMore(m_values, m_perElement);
	}

	/// A new element at the end: `value` for each of its slots, when present.
	void append(const T& value = zero())
	{
		if (m_present)
			m_values.insert(m_values.end(), m_perElement, value);
	}

	/// Takes the values whole when there are `perElement` per each of `elements` elements; false
	/// (nothing changed) otherwise.
	bool replace(std::vector<T> values, std::size_t elements)
	{
		if (values.size() != m_perElement * elements)
			return false;
		m_values = std::move(values);
		m_present = true;
		return true;
	}

	/// Leaves the attribute absent and hands out what it held.
	std::vector<T> take()
	{
		std::vector<T> out = std::move(m_values);
		// A moved-from vector is valid but unspecified; make "empty" explicit.
		m_values.clear();
		m_present = false;
		return out;
	}

	void clear()
	{
		m_values.clear();
		m_present = false;
	}

private:
	std::vector<T> m_values;
	std::size_t m_perElement;
	bool m_present = false;
};
}
