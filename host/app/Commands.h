#pragma once

#include "host/app/CommandLine.h"

namespace Kestrion::App
{
/// Each command returns the process exit status; errors are logged with the reason.

/// True when the command got no positional argument; otherwise logs that it takes none.
bool takesNoArguments(const CommandLine& line);

int infoCommand(const CommandLine& line);
int listCommand(const CommandLine& line);
int runCommand(const CommandLine& line);
int showCommand(const CommandLine& line);
int renderCommand(const CommandLine& line);
int snapshotCommand(const CommandLine& line);
}
