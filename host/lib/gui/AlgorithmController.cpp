#include "host/lib/gui/AlgorithmController.h"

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

void AlgorithmController::setMainWindow(MainWindowBase* window)
{
	m_application = window;
}
}
