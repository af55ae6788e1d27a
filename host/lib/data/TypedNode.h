#pragma once

#include "host/lib/data/Node.h"

#include <utility>

namespace Kestrion
{
/// A tree node holding one value of type T (value-initialised by default). `clone`, `bounds` and
/// `typeName` are left to the concrete node class.
template <typename T>
class TypedNode : public Node
{
public:
	TypedNode() = default;
	explicit TypedNode(T value)
		: m_data(std::move(value))
	{
	}
	~TypedNode() override = default;

	T& data() { return m_data; }
	const T& data() const { return m_data; }
	/// Copies the value in; handing the node its own value changes nothing.
	void setData(const T& value)
	{
		if (&value != &m_data)
			m_data = value;
	}

private:
	T m_data{};
};
}
