#pragma once

#include "host/lib/algorithm/ApplicationController.h"
#include "host/lib/annotations/AnnotationModel.h"

#include <memory>

namespace Kestrion
{
class DisplayWidgetMulti;
class SignalConnection;
namespace GUI
{
class DisplayHandlers;
}

/// The host's main window as controllers see it: the application's data model (from
/// `ApplicationController`), the annotations drawn over it and the display that shows both (every annotation in every view).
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
	AnnotationModel& annotationModel() { return m_annotations; }

private:
	// Declared before the display: annotations go after the views that may show them.
	AnnotationModel m_annotations;
	std::unique_ptr<DisplayWidgetMulti> m_display;
	/// The annotations' way into the display's views, cut before the display goes.
	std::shared_ptr<SignalConnection> m_annotationAdded, m_annotationRemoved;
};
}
