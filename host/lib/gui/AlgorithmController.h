#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/data/OwningDataList.h"

#include <functional>
#include <optional>

class QWidget;

namespace Kestrion
{
class Algorithm;
class ApplicationController;
class ControllerDecorator;
class DisplayWidgetMulti;
class MainWindowBase;

/// Base of the controllers the host shows for algorithms: it is built on an algorithm that it
/// does not own. Concrete controllers are also `QWidget`s. Host signals it listens to are tied
/// to it, so they end with it.
class AlgorithmController : public SignalReceiver
{
public:
	explicit AlgorithmController(Algorithm* algorithm)
		: m_algorithm(algorithm)
	{
	}
	~AlgorithmController() override = default;
	AlgorithmController(const AlgorithmController&) = delete;
	AlgorithmController& operator=(const AlgorithmController&) = delete;

	/// Called by the host once it has taken the controller over and given it its display,
	/// before it shows it.
	virtual void init() {}
	/// The controller as a widget; null for a controller that is not one.
	virtual QWidget* widget();

	Algorithm* algorithm() const { return m_algorithm; }

	/// The host's display, given before `init`; null when there is none (e.g. headless runs)
	/// and from the moment the display is torn down.
	DisplayWidgetMulti* display() const { return m_display; }
	void setDisplay(DisplayWidgetMulti* display);

	/// The application whose data model receives what the controller hands over; the host sets
	/// it before `init`. Null while the controller runs without one: results then stay with the
	/// algorithm.
	ApplicationController* application() const { return m_application; }
	void setApplication(ApplicationController* application) { m_application = application; }
	/// The application when it is the host's main window; null for a headless application.
	MainWindowBase* mainWindow() const;
	void setMainWindow(MainWindowBase* window);

	/// The frame the host put around the controller; null when it shows it bare.
	ControllerDecorator* getDecorator() const { return m_decorator; }
	void setDecorator(ControllerDecorator* decorator) { m_decorator = decorator; }

protected:
	/// Runs the algorithm and, after a success with an application, hands its output through
	/// `postprocess` to the data model; returns the status. Empty when the controller went
	/// meanwhile: the host closes the algorithm, and the controller with it, when a receiver of
	/// the run's progress or signals deletes its data. The caller then touches nothing of its own.
	std::optional<int> computeAndHandOver(const std::function<OwningDataList(OwningDataList)>& postprocess);
	/// Computes the algorithm, through the host's window when there is one, so that the
	/// algorithm outlives its run when the host closes it meanwhile.
	void runAlgorithm();
	/// Runs other work of the algorithm (one of its actions) the same way.
	void runOnAlgorithm(const std::function<void()>& work);

private:
	Algorithm* m_algorithm;
	ControllerDecorator* m_decorator = nullptr;
	DisplayWidgetMulti* m_display = nullptr;
	ApplicationController* m_application = nullptr;
};
}
