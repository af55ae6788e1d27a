#include "host/lib/gui/AlgorithmController.h"

#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/gui/MainWindowBase.h"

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

void AlgorithmController::setDisplay(DisplayWidgetMulti* display)
{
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
