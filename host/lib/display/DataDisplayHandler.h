#pragma once

class QWidget;

namespace Kestrion
{
class Data;
namespace GUI
{
class DisplayBase;
class View;
}

/// Shows data objects of some classes in the host's views. The host keeps one handler per
/// registered name, made by `DataDisplayHandlerFactory`; a view hands each data object it is
/// asked to show to the first handler that takes it (`GUI::View::showData`).
class DataDisplayHandler
{
public:
	virtual ~DataDisplayHandler() = default;

	/// True when this handler shows that data object; false for null.
	virtual bool handlesType(const Data* data) const = 0;
	/// True when the data may appear in that view. By default whatever the handler takes.
	virtual bool canBeShownInView(const Data* data, GUI::View& view) const
	{
		(void)view;
		return handlesType(data);
	}
	/// Shows the data in the view (again: showing twice is harmless). Nothing by default.
	virtual void show(Data& data, GUI::View& view)
	{
		(void)data;
		(void)view;
	}
	/// Stops showing the data in the view.
	virtual void hide(Data& data, GUI::View& view)
	{
		(void)data;
		(void)view;
	}
	/// The view is about to go: the handler forgets it.
	virtual void onViewDeleted(GUI::View& view) { (void)view; }
	/// A panel of the data's display settings in that view; the caller owns it. Null when the
	/// handler has none (the default).
	virtual QWidget* createDisplayOptionsWidget(Data& data, GUI::DisplayBase& display, GUI::View& view)
	{
		(void)data;
		(void)display;
		(void)view;
		return nullptr;
	}
};
}
