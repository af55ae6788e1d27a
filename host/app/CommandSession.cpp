/*
 * Loads a command's module and reads its input files into the session, turning each failure into
 * the matching exit status.
 */
#include "host/app/CommandSession.h"

#include "host/app/DataFiles.h"
#include "host/app/ModuleLoading.h"

namespace Kestrion::App
{
int CommandSession::loadModule(const CommandLine& line)
{
	// Qualified, since the bare name would find this member function.
	m_module = App::loadModule(line, m_application);
	return m_module ? ExitSuccess : ExitModule;
}

int CommandSession::readInputs(const std::vector<std::string>& paths)
{
	return App::readInputs(paths, m_data) ? ExitSuccess : ExitInput;
}

int CommandSession::open(const CommandLine& line, const std::vector<std::string>& paths)
{
	// Module first: its own file readers are tried on the inputs.
	const int status = loadModule(line);
	return status != ExitSuccess ? status : readInputs(paths);
}
}
