#include "host/app/AlgorithmLookup.h"

#include "host/app/AlgorithmSettings.h"
#include "host/app/NearestMatch.h"
#include "host/core/Log.h"
#include "host/core/String.h"
#include "host/lib/algorithm/FactoryRegistry.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

namespace Kestrion::App
{
namespace
{
const char* const category = "App.AlgorithmLookup";

std::string outcomeText(const Algorithm& algorithm)
{
	switch (algorithm.outcome())
	{
	case Algorithm::Outcome::Output: return "Leaves: its output, which --output saves";
	case Algorithm::Outcome::ChangedInputs: return "Leaves: its inputs changed in place, which --output saves";
	case Algorithm::Outcome::Nothing: return "Leaves: nothing to save (it hands out no data and changes none of its inputs)";
	}
	return {};
}
}

const AlgorithmFactory::Descriptor* findAlgorithm(const std::string& name)
{
	if (const AlgorithmFactory::Descriptor* descriptor = FactoryRegistry::instance().findAlgorithm(name))
		return descriptor;
	std::vector<std::pair<std::string, std::string>> candidates;
	for (const AlgorithmFactory* factory : FactoryRegistry::instance().algorithmFactories())
		for (const AlgorithmFactory::Descriptor* descriptor : factory->algorithmDescriptors())
		{
			// The shell ends a command at an unquoted ';' and hands over the menu path's first
			// sections only: a nearest name would point elsewhere.
			if (!name.empty() && descriptor->name.rfind(name + ";", 0) == 0)
			{
				Log::log(Log::Error, category,
					fmt::format("Unknown algorithm '{}': it is the start of a menu path, such as {}. Quote a menu path: unquoted, the "
								"shell ends the command at ';'. `kestrion list` shows every algorithm.",
						name, shellWord(descriptor->name)));
				return nullptr;
			}
			candidates.emplace_back(descriptor->id, descriptor->id);
			candidates.emplace_back(descriptor->name, descriptor->name);
			// The title alone, as the menu shows it.
			candidates.emplace_back(descriptor->name.substr(descriptor->name.rfind(';') + 1), descriptor->name);
		}
	const std::optional<std::string> nearest = nearestMatch(name, candidates);
	Log::log(Log::Error, category,
		fmt::format("Unknown algorithm '{}'.{} `kestrion list` shows every algorithm.", name,
			nearest ? " Did you mean '" + *nearest + "'?" : std::string()));
	return nullptr;
}

int printAlgorithmHelp(const AlgorithmFactory::Descriptor& descriptor, const CommandLine& line, const std::string& name)
{
	// Every text of the descriptor comes from the loaded library: escaped as the log is, none of
	// them can forge a line or drive the terminal. A description's own lines go on indented.
	const auto shown = [](const std::string& text) { return Log::escapeControlCharacters(text); };
	std::string text = fmt::format("{}  {}{}\n", shown(descriptor.id), shown(descriptor.name), descriptor.isIo ? "  [IO]" : "");
	if (!descriptor.description.empty())
	{
		std::vector<std::string> lines = String::split(descriptor.description, "\n");
		for (std::string& descriptionLine : lines)
			descriptionLine = shown(descriptionLine);
		text += fmt::format("Does: {}\n", fmt::join(lines, "\n      "));
	}
	if (!descriptor.inputs.empty())
		text += "Takes: " + shown(descriptor.inputs) + "\n";
	// Not a parameter, so the list below would not show it: a data file keeps no focus.
	if (!descriptor.focusedStructure.empty())
		text += "Needs: --focus n, which focuses structure n of the first input collection (a data file keeps no focus): " +
			shown(descriptor.focusedStructure) + "\n";
	std::unique_ptr<Algorithm> specimen = descriptor.specimen ? descriptor.specimen() : descriptor.creator(DataList());
	if (!specimen)
	{
		// Settings given would go unread: refused, not ignored.
		if (!line.params.empty())
		{
			Log::log(Log::Error, category,
				"--param sets what an algorithm's listing shows, and " + name + " shows its parameters only once it has its input data: leave --param out");
			return ExitUsage;
		}
		text += "Parameters: shown once it has its input data\n";
		std::fputs(text.c_str(), stdout);
		return ExitSuccess;
	}
	if (!applySettings(*specimen, line.params, name))
		return ExitUnknown;
	if (auto* io = dynamic_cast<IoAlgorithm*>(specimen.get()))
	{
		const std::vector<std::string> extensions = io->supportedFileExtensions();
		text += extensions.empty() ? "Files: any\n" : fmt::format("Files: .{}\n", fmt::join(extensions, ", ."));
	}
	else
		text += outcomeText(*specimen) + "\n";
	text += describeSettings(*specimen);
	std::fputs(text.c_str(), stdout);
	return ExitSuccess;
}
}
