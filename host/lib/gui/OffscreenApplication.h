#pragma once

class QApplication;

namespace Kestrion
{
/// The process's one QApplication, made on first call and never destroyed (Qt does not like its
/// application to go during static destruction). Offscreen unless QT_QPA_PLATFORM chooses a
/// platform; `programName` must stay valid for the life of the process.
QApplication& offscreenApplication(char* programName);
}
