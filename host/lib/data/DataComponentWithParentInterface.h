#pragma once

namespace Kestrion
{
class Data;

/// Mixed into a data component that needs to know the data object it belongs to. The component
/// list tells it its owner when it is added (and when the list is copied to another owner).
class DataComponentWithParentInterface
{
public:
	DataComponentWithParentInterface() = default;
	/// A copy belongs to no data object until a list adopts it.
	DataComponentWithParentInterface(const DataComponentWithParentInterface&) {}
	DataComponentWithParentInterface& operator=(const DataComponentWithParentInterface&) { return *this; }
	virtual ~DataComponentWithParentInterface() = default;

	Data* parentData() const { return m_parentData; }
	/// Overriders call this base form so that `parentData` stays right.
	virtual void setParentData(Data* parent) { m_parentData = parent; }

private:
	Data* m_parentData = nullptr;
};
}
