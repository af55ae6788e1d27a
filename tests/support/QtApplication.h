#pragma once

#include <QApplication>

namespace Kestrion::TestSupport
{
/// Makes the process's QApplication on first call, for tests that build widgets.
inline void ensureApplication()
{
	static int argc = 1;
	static char name[] = "kestrion_test";
	static char* argv[] = {name, nullptr};
	// Never destroyed: Qt does not like its application to go during static destruction.
	static QApplication* app = new QApplication(argc, argv);
	(void)app;
}
}
