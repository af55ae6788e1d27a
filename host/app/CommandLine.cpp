#include "host/app/CommandLine.h"

#include "host/app/Commands.h"
#include "host/app/DisplayCommandOptions.h"
#include "host/core/Log.h"

namespace Kestrion::App
{
std::optional<CommandLine> CommandLine::parse(const std::vector<std::string>& arguments, std::string& error)
{
	CommandLine line;
	bool optionsEnded = false;
	for (std::size_t i = 0; i < arguments.size(); ++i)
	{
		const std::string& argument = arguments[i];
		auto value = [&](const char* option) -> std::optional<std::string> {
			if (i + 1 >= arguments.size())
			{
				error = std::string(option) + " needs a value";
				return std::nullopt;
			}
			return arguments[++i];
		};
		if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-")
		{
			if (line.command.empty())
				line.command = argument;
			else
				line.positional.push_back(argument);
		}
		else if (argument == "--")
			optionsEnded = true;
		else if (argument == "--verbose")
			line.verbose = true;
		else if (argument == "--help" || argument == "-h")
			line.help = true;
		else if (argument == "--module")
		{
			if (!(line.module = value("--module")))
				return std::nullopt;
		}
		else if (argument == "--output")
		{
			if (!(line.output = value("--output")))
				return std::nullopt;
		}
		else if (argument == "--view" || argument == "--size" || argument == "--focus" || isDisplayOption(argument))
		{
			const std::optional<std::string> given = value(argument.c_str());
			if (!given)
				return std::nullopt;
			line.options.emplace_back(argument.substr(2), *given);
		}
		else if (argument == "--param")
		{
			const std::optional<std::string> setting = value("--param");
			if (!setting)
				return std::nullopt;
			const std::size_t equals = setting->find('=');
			if (equals == std::string::npos || equals == 0)
			{
				error = "--param needs key=value, got '" + *setting + "'";
				return std::nullopt;
			}
			line.params.emplace_back(setting->substr(0, equals), setting->substr(equals + 1));
		}
		else
		{
			error = "unknown option " + argument;
			return std::nullopt;
		}
	}
	return line;
}

std::optional<std::string> CommandLine::option(const std::string& name) const
{
	std::optional<std::string> found;
	for (const auto& [key, value] : options)
		if (key == name)
			found = value;
	return found;
}

bool takesNoArguments(const CommandLine& line)
{
	if (line.positional.empty())
		return true;
	Log::log(Log::Error, "App.CommandLine", line.command + " takes no arguments, got '" + line.positional.front() + "'");
	return false;
}
}
