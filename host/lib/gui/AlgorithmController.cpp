#include "host/lib/gui/AlgorithmController.h"

#include <QWidget>

namespace Kestrion
{
QWidget* AlgorithmController::widget()
{
	return dynamic_cast<QWidget*>(this);
}
}
