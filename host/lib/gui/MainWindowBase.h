#pragma once

#include "host/lib/algorithm/ApplicationController.h"

#include <memory>

namespace Kestrion
{
class DisplayWidgetMulti;
namespace GUI
{
class DisplayHandlers;
}

/// The host's main window as controllers see it: the application's data model (from
/// `ApplicationController`) and the display that shows it.
class MainWindowBase : public ApplicationController
{
public:
	/// The display draws through the handlers of every registered name.
	MainWindowBase();
	/// The display draws through these handlers (null: those of every registered name).
	explicit MainWindowBase(std::unique_ptr<GUI::DisplayHandlers> handlers);
	/// The display and its views go before the data they show.
	~MainWindowBase() override;

	DisplayWidgetMulti* display() const { return m_display.get(); }

private:
	std::unique_ptr<DisplayWidgetMulti> m_display;
};
}
