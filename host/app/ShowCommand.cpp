#include "host/app/Commands.h"
#include "host/app/DataFiles.h"
#include "host/app/ModuleLoading.h"
#include "host/core/Log.h"
#include "host/lib/algorithm/ApplicationController.h"

#include <cstdio>

namespace Kestrion::App
{
int showCommand(const CommandLine& line)
{
	if (line.positional.size() != 1)
	{
		Log::log(Log::Error, "kestrion", "show needs exactly one file");
		return ExitUsage;
	}
	ApplicationController application;
	const std::unique_ptr<LoadedPlugin> module = loadModule(line, application);
	if (!module)
		return ExitModule;
	OwningDataList data;
	if (!readInputs(line.positional, data))
		return ExitInput;
	for (std::size_t i = 0; i < data.size(); ++i)
		std::printf("%s\n", describeData(*data.get(i)).c_str());
	return ExitSuccess;
}
}
