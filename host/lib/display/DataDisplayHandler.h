#pragma once

namespace Kestrion
{
class Data;
class GlView;

/// Shows data objects of some classes in the host's views. The host keeps one handler per
/// registered name, made by `DataDisplayHandlerFactory`, and asks each whether it shows a data
/// object.
class DataDisplayHandler
{
public:
	virtual ~DataDisplayHandler() = default;

	/// True when this handler shows that data object.
	virtual bool handlesType(const Data& data) const = 0;

	/// Shows the data in the view (again: showing twice is harmless). Nothing by default.
	virtual void show(Data& data, GlView& view)
	{
		(void)data;
		(void)view;
	}
	/// Stops showing the data in the view.
	virtual void hide(Data& data, GlView& view)
	{
		(void)data;
		(void)view;
	}
	/// The view is about to go: the handler forgets it.
	virtual void onViewDeleted(GlView& view) { (void)view; }
};
}
