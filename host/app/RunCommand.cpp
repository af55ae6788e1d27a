#include "host/app/AlgorithmCreation.h"
#include "host/app/AlgorithmLookup.h"
#include "host/app/AlgorithmSettings.h"
#include "host/app/CommandSession.h"
#include "host/app/Commands.h"
#include "host/app/DataFiles.h"
#include "host/app/NearestMatch.h"
#include "host/app/StructureFocus.h"
#include "host/core/FilesystemPath.h"
#include "host/core/Log.h"
#include "host/core/LoggedErrors.h"
#include "host/core/StderrProgress.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

namespace Kestrion::App
{
namespace
{
const char* const category = "App.RunCommand";

void fail(const std::string& text)
{
	Log::log(Log::Error, category, text);
}

/// What can be known before the run about writing `path`: the format for the extension and the
/// data it will be given and, for an algorithm that changes its inputs or keeps its result,
/// whether there is anything to write.
bool checkBeforeRun(const Algorithm& algorithm, const std::string& path, const std::string& name)
{
	if (const auto* io = dynamic_cast<const IoAlgorithm*>(&algorithm))
	{
		if (io->ioMode() == IoAlgorithm::IoMode::Write && !io->hasSupportedExtension(Filesystem::Path(path)))
		{
			fail(fmt::format("Cannot write {}: {} writes .{} files", path, name, fmt::join(io->supportedFileExtensions(), ", .")));
			return false;
		}
		return true;
	}
	switch (algorithm.outcome())
	{
	// Where the algorithm says what it will hand out, the format must take that; otherwise any.
	case Algorithm::Outcome::Output: return checkOutputExtension(path, algorithm.outputPrototypes().dataList());
	case Algorithm::Outcome::ChangedInputs: return checkOutputExtension(path, algorithm.changedInputs());
	case Algorithm::Outcome::Nothing:
		fail(fmt::format("Nothing could be written to {}: as set, {} hands out no data and changes none of its inputs; "
						 "`kestrion list {}` lists its settings",
			path, name, shellWord(name)));
		return false;
	}
	return true;
}

/// Prints what the run found and handed out or changed, and saves it to --output. An IO algorithm has
/// done its own reading or writing.
int report(Algorithm& algorithm, const CommandLine& line, const std::string& name)
{
	// Names and identifiers come from the input files, and paths from wherever a script took them:
	// escaped, they cannot forge lines.
	for (const std::string& found : algorithm.summary())
		std::printf("%s\n", Log::escapeControlCharacters(found).c_str());
	OwningDataList output = algorithm.takeOutput();
	for (std::size_t i = 0; i < output.size(); ++i)
		std::printf("Output %zu: %s\n", i + 1, Log::escapeControlCharacters(describeData(*output.get(i))).c_str());
	DataList toSave = output.dataList();
	// Only an algorithm that works in place leaves its inputs as its result: the inputs of one that
	// handed out nothing are no output of it.
	if (output.empty() && algorithm.outcome() == Algorithm::Outcome::ChangedInputs)
	{
		toSave = algorithm.changedInputs();
		for (Data* changed : toSave)
			std::printf("Changed input: %s\n", Log::escapeControlCharacters(describeData(*changed)).c_str());
	}
	if (auto* io = dynamic_cast<IoAlgorithm*>(&algorithm); io && io->ioMode() == IoAlgorithm::IoMode::Write)
	{
		const DataList written = algorithm.usedInputs();
		std::printf("Wrote %s: %s\n", Log::escapeControlCharacters(io->location()).c_str(),
			written.size() == 1 ? Log::escapeControlCharacters(describeData(*written.get(0))).c_str() : fmt::format("{} data objects", written.size()).c_str());
		return ExitSuccess;
	}
	if (!line.output)
	{
		std::puts("Nothing was saved: --output <file> saves what a run leaves.");
		return ExitSuccess;
	}
	if (toSave.empty())
	{
		fail("Algorithm " + name + " gave no output to write to " + *line.output);
		return ExitOutput;
	}
	// What the run found is reported before the output replaces anything: a run whose report is
	// lost fails, and leaves an earlier file at the path as it was.
	if (!standardOutputWritten())
	{
		fail("Nothing was written to " + *line.output + ": the run's report could not be written to standard output");
		return ExitOutput;
	}
	if (!writeOutputs(toSave, *line.output))
		return ExitOutput;
	std::printf("Wrote %s: %s\n", Log::escapeControlCharacters(*line.output).c_str(),
		toSave.size() == 1 ? Log::escapeControlCharacters(describeData(*toSave.get(0))).c_str() : fmt::format("{} data objects", toSave.size()).c_str());
	return ExitSuccess;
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
	if (line.output && !line.help && !checkOutput(*line.output, inputs))
		return ExitOutput;

	StderrProgress progress;
	CommandSession session;
	session.application().setProgress(&progress);
	if (const int status = session.loadModule(line); status != ExitSuccess)
		return status;
	const AlgorithmFactory::Descriptor* descriptor = findAlgorithm(name);
	if (!descriptor)
		return ExitUnknown;
	if (line.help)
		return printAlgorithmHelp(*descriptor, line, name);

	// An IO algorithm without --output imports: its one input is the location it reads.
	const bool import = descriptor->isIo && !line.output;
	if (import && inputs.size() != 1)
	{
		fail("Importing with " + name + " needs exactly one input");
		return ExitUsage;
	}
	// Without data to export, the algorithm would read the --output file and write it back over
	// itself, losing whatever its settings leave out.
	if (descriptor->isIo && line.output && inputs.empty())
	{
		fail("Exporting with " + name + " needs the input files whose data it writes to " + *line.output +
			"; to import a file, give it as the input and leave --output out");
		return ExitUsage;
	}
	std::optional<int> focus;
	if (!focusOption(line, category, focus))
		return ExitUsage;
	// An import's algorithm reads its input itself: a file that is not there, or a pipe it would
	// wait on, is refused as any other input is.
	if (import && !checkInput(inputs.front()))
		return ExitInput;
	if (const int status = import ? ExitSuccess : session.readInputs(inputs); status != ExitSuccess)
		return status;
	if (descriptor->isIo && line.output && session.data().empty())
	{
		fail("Exporting with " + name + " needs data to write to " + *line.output + ", and the input files hold none");
		return ExitInput;
	}
	// The desktop host's user focuses a structure before an algorithm that works on the focused one.
	if (focus && !focusStructures(session.data().dataList(), *focus, category))
		return ExitUsage;
	std::unique_ptr<Algorithm> algorithm = createOnInputs(*descriptor, session.data().dataList(), name, category);
	if (!algorithm)
		return ExitInput;
	if (!applySettings(*algorithm, line.params, name))
		return ExitUnknown;
	// Code may have set values no setting accepts (a controller, a preset); refuse them before work.
	if (const std::vector<std::string> refused = algorithm->settingsOutOfRange(); !refused.empty())
	{
		fail(fmt::format("Algorithm {} has settings outside their range: {}", name, fmt::join(refused, "; ")));
		return ExitUnknown;
	}
	// A folder a setting names is read as well: its files are inputs the output may not replace.
	if (line.output && !checkOutputIsNoInput(*line.output, filesReadThroughSettings(*algorithm)))
		return ExitOutput;
	if (line.output && !checkBeforeRun(*algorithm, *line.output, name))
		return ExitOutput;
	if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get()))
		io->setLocation(import ? inputs.front() : *line.output);

	algorithm->setProgress(&progress);
	// An algorithm may skip what it cannot do, log why and still say it succeeded.
	LoggedErrors watch;
	algorithm->compute();
	const std::string loggedError = watch.stop();
	algorithm->setProgress(nullptr);
	// An algorithm whose run sets no status computes nothing: a person works it in its controller.
	if (algorithm->status() == Algorithm::NotComputed)
	{
		std::string words = shellWord(name);
		for (const std::string& input : inputs)
			words += " " + shellWord(input);
		for (const auto& [key, value] : line.params)
			words += " --param " + shellWord(key + "=" + value);
		if (focus)
			words += " --focus " + std::to_string(*focus);
		fail(fmt::format("Algorithm {} computes nothing when run: it is interactive, and does its work in its controller, "
						 "which `kestrion snapshot {} --output panel.png` shows",
			name, words));
		return ExitUsage;
	}
	if (algorithm->status() != Algorithm::Success)
	{
		const std::vector<std::string> details = algorithm->failureDetails();
		fail(fmt::format("Algorithm {} failed (status {}){}{}", name, algorithm->status(), details.empty() ? "" : ": ", fmt::join(details, "; ")));
		return ExitAlgorithmFailed;
	}
	if (!loggedError.empty())
	{
		fail(fmt::format("Algorithm {} logged an error, so its result is not kept: {}", name, loggedError));
		return ExitAlgorithmFailed;
	}
	const int status = report(*algorithm, line, name);
	std::fflush(stdout);
	return status;
}
}
