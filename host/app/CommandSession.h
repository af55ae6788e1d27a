#pragma once

#include "host/app/CommandLine.h"
#include "host/lib/algorithm/ApplicationController.h"
#include "host/lib/algorithm/LoadedPlugin.h"
#include "host/lib/data/OwningDataList.h"

#include <memory>
#include <string>
#include <vector>

namespace Kestrion::App
{
/// What a command holds while it works with the module: the host application, the module loaded
/// into it and the data read from the input files. The data goes before the module whose types
/// it may hold, the module before the application.
class CommandSession
{
public:
	/// Loads the module named by --module (else the default): `ExitSuccess`, else `ExitModule`
	/// with the reason logged.
	int loadModule(const CommandLine& line);
	/// Reads the files into `data`, in order: `ExitSuccess`, else `ExitInput` with the reason
	/// logged.
	int readInputs(const std::vector<std::string>& paths);
	/// Both, for a command that needs nothing in between.
	int open(const CommandLine& line, const std::vector<std::string>& paths);

	ApplicationController& application() { return m_application; }
	/// The loaded module; null before `loadModule` succeeded.
	const LoadedPlugin* module() const { return m_module.get(); }
	OwningDataList& data() { return m_data; }

private:
	ApplicationController m_application;
	std::unique_ptr<LoadedPlugin> m_module;
	OwningDataList m_data;
};
}
