#pragma once

#include "host/lib/algorithm/ApplicationController.h"
#include "host/lib/annotations/AnnotationModel.h"
#include "host/lib/gui/DataWidget.h"

#include <functional>
#include <memory>
#include <vector>

namespace Kestrion
{
class Algorithm;
class AlgorithmController;
class DisplayWidgetMulti;
class SignalConnection;
namespace GUI
{
class DisplayHandlers;
}

/// The host's main window as controllers see it: the application's data model (from
/// `ApplicationController`) with its data widget, the annotations drawn over it, the display
/// that shows both (every annotation in every view) and the algorithms open in it.
class MainWindowBase : public ApplicationController
{
public:
	/// The display draws through the handlers of every name registered when it is first used,
	/// so that plug-ins loaded into the window before then show their data.
	MainWindowBase();
	/// The display draws through these handlers (null: as above).
	explicit MainWindowBase(std::unique_ptr<GUI::DisplayHandlers> handlers);
	/// The open algorithms go first, then the display and its views, then the data they show.
	~MainWindowBase() override;

	DisplayWidgetMulti* display() const;
	AnnotationModel& annotationModel() { return m_annotations; }
	DataWidget& dataWidget() { return m_dataWidget; }

	/// Opens the algorithm: its controller comes from the first controller factory that serves
	/// it, gets this window and its display, and is initialised. The window keeps both until
	/// `closeAlgorithm`, or until data the algorithm was created on (`Algorithm::factoryInfo`)
	/// is deleted and the algorithm does not survive that (`Algorithm::survivesDataDeletion`):
	/// then the controller goes, then the algorithm. Returns the controller; null (and the
	/// algorithm destroyed) for null, for an algorithm no factory serves, and when the algorithm
	/// was closed again while its controller was initialised.
	AlgorithmController* openAlgorithm(std::unique_ptr<Algorithm> algorithm);
	/// Destroys the controller, then the algorithm; false when it is not open here. An algorithm
	/// closed while `computeAlgorithm` runs it goes when that run returns, not under it; so do
	/// those running when the window itself goes.
	bool closeAlgorithm(const Algorithm* algorithm);
	/// Computes an algorithm open here. Receivers of its progress may delete its data, which
	/// closes it: its controller goes at once, the algorithm once its compute has returned.
	void computeAlgorithm(Algorithm& algorithm);
	/// Runs other work of an algorithm open here (one of its actions) as `computeAlgorithm` runs
	/// its compute: closed meanwhile, the algorithm goes once the work has returned.
	void runOnAlgorithm(Algorithm& algorithm, const std::function<void()>& work);
	/// The open algorithms, in the order they were opened.
	std::vector<Algorithm*> openAlgorithms() const;
	/// The controller of an open algorithm; null otherwise.
	AlgorithmController* controllerOf(const Algorithm* algorithm) const;

private:
	struct OpenAlgorithm;

	// Declared before the display: annotations go after the views that may show them.
	AnnotationModel m_annotations;
	mutable std::unique_ptr<GUI::DisplayHandlers> m_handlers;
	mutable std::unique_ptr<DisplayWidgetMulti> m_display;
	DataWidget m_dataWidget;
	/// The annotations' way into the display's views, cut before the display goes.
	std::shared_ptr<SignalConnection> m_annotationAdded, m_annotationRemoved;
	std::vector<std::unique_ptr<OpenAlgorithm>> m_open;
	struct Runs;
	/// Shared with the runs under way: a receiver of a run may delete the window.
	std::shared_ptr<Runs> m_runs;
};
}
