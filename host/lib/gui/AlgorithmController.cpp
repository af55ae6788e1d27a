/*
 * Runs an algorithm for a controller and passes its output to the application's data model. Work
 * goes through the main window when the application is one and is called directly otherwise. The
 * controller may be deleted while the algorithm runs, so `computeAndHandOver` checks for that
 * before it touches members again.
 */
#include "host/lib/gui/AlgorithmController.h"

#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/algorithm/ApplicationController.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/gui/MainWindowBase.h"

#include <QPointer>
#include <QWidget>

namespace Kestrion
{
QWidget* AlgorithmController::widget()
{
	return dynamic_cast<QWidget*>(this);
}

MainWindowBase* AlgorithmController::mainWindow() const
{
	return dynamic_cast<MainWindowBase*>(m_application);
}

void AlgorithmController::runAlgorithm()
{
	// Copied to a local so that the work does not reach through the controller, which might be
	// gone by then.
	Algorithm* algorithm = m_algorithm;
	runOnAlgorithm([algorithm] { algorithm->compute(); });
}

void AlgorithmController::runOnAlgorithm(const std::function<void()>& work)
{
	if (MainWindowBase* window = mainWindow())
		window->runOnAlgorithm(*m_algorithm, work);
	else
		work();
}

std::optional<int> AlgorithmController::computeAndHandOver(const std::function<OwningDataList(OwningDataList)>& postprocess)
{
	QWidget* self = widget();
	// Clears itself when the widget is destroyed. For a controller that is not a widget, `gone`
	// stays false.
	const QPointer<QWidget> alive(self);
	const auto gone = [&] { return self && !alive; };
	runAlgorithm();
	if (gone())
		return std::nullopt;
	const int status = m_algorithm->status();
	if (status == Algorithm::Success && m_application)
		if (OwningDataList output = postprocess(m_algorithm->takeOutput()); !output.empty())
			m_application->dataModel().add(std::move(output));
	// Handing over data can also end the controller; from here on just locals are used.
	if (gone())
		return std::nullopt;
	return status;
}

void AlgorithmController::setDisplay(DisplayWidgetMulti* display)
{
	// Otherwise the deletion of the former display would clear the pointer to the new one.
	if (m_display)
		m_display->signalDeleted.disconnect(this);
	m_display = display;
	if (m_display)
		m_display->signalDeleted.connect(this, [this](const GUI::DisplayBase*) { m_display = nullptr; });
}

void AlgorithmController::setMainWindow(MainWindowBase* window)
{
	m_application = window;
}
}
