#include "host/app/Commands.h"
#include "host/app/CommandSession.h"
#include "host/app/DataFiles.h"
#include "host/core/Log.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/data/CompoundData.h"
#include "host/lib/image/Mask.h"
#include "host/lib/image/SharedImageSet.h"

#include <cstdio>

namespace Kestrion::App
{
namespace
{
/// The object's line, what it holds, then its children, each level indented by two blanks.
void show(const Data& data, const std::string& indent)
{
	std::printf("%s%s\n", indent.c_str(), describeData(data).c_str());
	for (const std::string& line : FactoryRegistry::instance().dataContent(data))
		std::printf("%s  %s\n", indent.c_str(), line.c_str());
	if (const auto* images = dynamic_cast<const SharedImageSet*>(&data))
		for (int i = 0; i < images->size(); ++i)
			if (const std::shared_ptr<Mask> mask = images->mask(i))
				std::printf("%s  frame %d: %s\n", indent.c_str(), i, mask->describe().c_str());
	if (const auto* compound = dynamic_cast<const CompoundData*>(&data))
		for (const Data* child : compound->children())
			show(*child, indent + "  ");
}
}

int showCommand(const CommandLine& line)
{
	if (line.positional.size() != 1)
	{
		Log::log(Log::Error, "App.ShowCommand", "show needs exactly one file");
		return ExitUsage;
	}
	CommandSession session;
	if (const int status = session.open(line, line.positional); status != ExitSuccess)
		return status;
	for (std::size_t i = 0; i < session.data().size(); ++i)
		show(*session.data().get(i), "");
	return ExitSuccess;
}
}
