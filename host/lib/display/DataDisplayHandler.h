#pragma once

namespace Kestrion
{
class Data;

/// Shows data objects of some classes in the host's views. The host keeps one handler per
/// registered name, made by `DataDisplayHandlerFactory`, and asks each whether it shows a data
/// object.
class DataDisplayHandler
{
public:
	virtual ~DataDisplayHandler() = default;

	/// True when this handler shows that data object.
	virtual bool handlesType(const Data& data) const = 0;
};
}
