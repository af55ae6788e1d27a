#pragma once

#include <string>

namespace Kestrion
{
class Data;

/// An object placed on a data object in the views that the user can interact with (an
/// annotation). It refers to its data without owning it.
class InteractiveObject
{
public:
	InteractiveObject(std::string name, Data& data)
		: m_name(std::move(name))
		, m_data(&data)
	{
	}
	virtual ~InteractiveObject() = default;
	InteractiveObject(const InteractiveObject&) = delete;
	InteractiveObject& operator=(const InteractiveObject&) = delete;

	const std::string& name() const { return m_name; }
	Data& data() const { return *m_data; }

private:
	std::string m_name;
	Data* m_data;
};
}
