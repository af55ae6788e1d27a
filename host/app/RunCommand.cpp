#include "host/app/Commands.h"
#include "host/app/DataFiles.h"
#include "host/app/ModuleLoading.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/StderrProgress.h"
#include "host/lib/algorithm/ApplicationController.h"
#include "host/lib/algorithm/FactoryRegistry.h"

#include <atomic>
#include <cstdio>

namespace Kestrion::App
{
namespace
{
const char* const category = "kestrion";

/// Notices the warnings a parameter gives when it cannot read its text.
class ParameterWarningSink : public Log::Sink
{
public:
	void write(const Log::Record& record) override
	{
		if (record.category == "Core.Parameter" && record.level >= Log::Warning)
			m_seen = true;
	}
	bool seen() const { return m_seen; }

private:
	std::atomic<bool> m_seen{false};
};

void fail(const std::string& text)
{
	Log::log(Log::Error, category, text);
}

/// Applies the --param settings; false with the reason logged for an unknown key or a value
/// the parameter cannot read.
bool configure(Algorithm& algorithm, const CommandLine& line, const std::string& name)
{
	Properties settings;
	for (const auto& [key, value] : line.params)
	{
		if (!algorithm.parameter(key))
		{
			fail("Unknown parameter '" + key + "' for algorithm " + name);
			return false;
		}
		settings.setParamText(key, value);
	}
	if (line.params.empty())
		return true;
	auto sink = std::make_shared<ParameterWarningSink>();
	Log::addSink(sink);
	algorithm.configure(&settings);
	Log::removeSink(sink.get());
	if (sink->seen())
	{
		fail("Invalid parameter value for algorithm " + name);
		return false;
	}
	return true;
}
}

int runCommand(const CommandLine& line)
{
	if (line.positional.empty())
	{
		fail("run needs an algorithm identifier or menu path");
		return ExitUsage;
	}
	const std::string name = line.positional.front();
	const std::vector<std::string> inputs(line.positional.begin() + 1, line.positional.end());

	StderrProgress progress;
	ApplicationController application;
	application.setProgress(&progress);
	const std::unique_ptr<LoadedPlugin> module = loadModule(line, application);
	if (!module)
		return ExitModule;

	const AlgorithmFactory::Descriptor* descriptor = FactoryRegistry::instance().findAlgorithm(name);
	if (!descriptor)
	{
		fail("Unknown algorithm: " + name);
		return ExitUnknown;
	}

	// An IO algorithm without --output imports: its one input is the location it reads.
	const bool import = descriptor->isIo && !line.output;
	if (import && inputs.size() != 1)
	{
		fail("Importing with " + name + " needs exactly one input");
		return ExitUsage;
	}
	OwningDataList inputData;
	if (!import && !readInputs(inputs, inputData))
		return ExitInput;

	std::unique_ptr<Algorithm> algorithm = descriptor->creator(inputData.dataList());
	if (!algorithm)
	{
		fail("Algorithm " + name + " does not accept the given input");
		return ExitInput;
	}
	if (!configure(*algorithm, line, name))
		return ExitUnknown;
	if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get()))
		io->setLocation(import ? inputs.front() : *line.output);

	algorithm->setProgress(&progress);
	algorithm->compute();
	algorithm->setProgress(nullptr);
	if (algorithm->status() != Algorithm::Success)
	{
		fail("Algorithm " + name + " failed (status " + std::to_string(algorithm->status()) + ")");
		return ExitAlgorithmFailed;
	}

	for (const std::string& found : algorithm->summary())
		std::printf("%s\n", found.c_str());
	OwningDataList output = algorithm->takeOutput();
	for (std::size_t i = 0; i < output.size(); ++i)
		std::printf("Output %zu: %s\n", i + 1, describeData(*output.get(i)).c_str());
	std::fflush(stdout);
	if (line.output && !descriptor->isIo)
	{
		if (output.empty())
		{
			fail("Algorithm " + name + " gave no output to write to " + *line.output);
			return ExitOutput;
		}
		if (!writeOutputs(output.dataList(), *line.output))
			return ExitOutput;
	}
	return ExitSuccess;
}
}
