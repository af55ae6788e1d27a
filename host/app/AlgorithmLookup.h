#pragma once

#include "host/app/CommandLine.h"
#include "host/lib/algorithm/AlgorithmFactory.h"

#include <string>

namespace Kestrion::App
{
/// The algorithm the user named by identifier or menu path; null with the reason logged, the
/// nearest name and a pointer to `kestrion list`.
const AlgorithmFactory::Descriptor* findAlgorithm(const std::string& name);

/// What `kestrion list <algorithm>` and `kestrion run <algorithm> --help` print: identifier,
/// menu path, inputs, what a run leaves, and every setting after the line's --param settings.
/// An algorithm that shows its parameters only once it has input data refuses --param settings.
/// Returns the exit status.
int printAlgorithmHelp(const AlgorithmFactory::Descriptor& descriptor, const CommandLine& line, const std::string& name);
}
