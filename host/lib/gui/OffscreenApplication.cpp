/*
 * Settles the platform before constructing the application, since Qt reads it then, and keeps argc
 * and argv static because QApplication refers to them.
 */
#include "host/lib/gui/OffscreenApplication.h"

#include <QApplication>

namespace Kestrion
{
QApplication& offscreenApplication(char* programName)
{
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	static int argc = 1;
	static char* argv[] = {programName, nullptr};
	static QApplication* app = new QApplication(argc, argv);
	return *app;
}
}
