/*
 * Runs progress tasks against no receiver, a recording TestProgress and a StderrProgress that
 * prints lines. A Progress::Task reports its start when built, its changes as steps are set, and
 * its end when destroyed, so the tests use scopes to fix the order of events. Cancelling is
 * cooperative: the work polls wasCanceled() and stops itself, and a cancel applies to the whole
 * Progress, including outer and later tasks.
 */
#include "host/core/StderrProgress.h"
#include "tests/support/TestProgress.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>

using namespace Kestrion;

namespace
{
/// The loop shape of the module's work: set the step, poll, stop when cancelled.
int runSteps(Progress* progress, int steps, const std::string& text)
{
	Progress::Task task(progress, steps, text);
	int done = 0;
	for (int i = 0; i < steps; ++i)
	{
		// The step is set before the poll, so a cancel tied to step k stops the loop before that
		// step is counted, and the result is k.
		task.setCurrentStep(i);
		if (task.wasCanceled())
			break;
		++done;
	}
	return done;
}

/// What a StderrProgress prints while `work` reports to it, line by line.
std::vector<std::string> linesPrinted(const std::function<void(StderrProgress&)>& work)
{
	std::FILE* stream = std::tmpfile();
	if (!stream)
	{
		ADD_FAILURE() << "no temporary file";
		return {};
	}
	{
		// The inner scope destroys the progress object before the stream is read back and closed.
		StderrProgress progress(stream);
		work(progress);
	}
	// A stream used for both writing and reading needs a repositioning between the two, which
	// rewind() provides.
	std::rewind(stream);
	std::string text;
	char chunk[4096];
	for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), stream)) > 0;)
		text.append(chunk, n);
	std::fclose(stream);
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}
}

TEST(Progress, NullProgressTaskWorksAndIsNeverCancelled)
{
	EXPECT_EQ(runSteps(nullptr, 5, "Nothing watches"), 5);
	Progress::Task task(nullptr, 3, "x");
	task.incrementStep(2);
	EXPECT_EQ(task.currentStep(), 2);
	EXPECT_DOUBLE_EQ(task.fraction(), 2.0 / 3.0);
	EXPECT_FALSE(task.wasCanceled());
}

TEST(Progress, TaskReportsStartChangesAndEndWithClampedSteps)
{
	TestProgress progress;
	{
		Progress::Task task = progress.addTask(4, "Exporting");
		EXPECT_EQ(progress.openTasks(), 1);
		task.setDescription("Exporting ASC...");
		task.incrementStep(1);
		task.setCurrentStep(99);
		task.setCurrentStep(-3);
		// The step is 0 here, so the sum is the largest int and is clamped to 4.
		task.incrementStep(std::numeric_limits<int>::max());
		EXPECT_EQ(task.currentStep(), 4);
	}
	EXPECT_EQ(progress.openTasks(), 0);
	const auto events = progress.events();
	ASSERT_EQ(events.size(), 7u);
	EXPECT_EQ(events.front().kind, TestProgress::Event::Started);
	EXPECT_EQ(events.front().description, "Exporting");
	EXPECT_EQ(events.front().steps, 4);
	std::vector<int> steps;
	// The first and last events are start and end. The five between are the description change,
	// still at step 0, and the four step changes, with 99 cut to 4 and -3 raised to 0.
	for (std::size_t i = 1; i + 1 < events.size(); ++i)
		steps.push_back(events[i].currentStep);
	EXPECT_EQ(steps, (std::vector<int>{0, 1, 4, 0, 4}));
	EXPECT_EQ(events.back().kind, TestProgress::Event::Ended);
	EXPECT_EQ(events.back().description, "Exporting ASC...");
	// The moved-from shell of addTask ended nothing: start and end share one id.
	EXPECT_EQ(events.front().taskId, events.back().taskId);

	Progress::Task negative(&progress, -5, "unknown length");
	// A negative length becomes 0 steps, and the fraction is then 0 instead of a division by zero.
	EXPECT_EQ(negative.steps(), 0);
	EXPECT_EQ(negative.fraction(), 0.0);
}

TEST(Progress, TestProgressCancelsAtStepAndStaysCancelled)
{
	for (int k : {0, 1, 3})
	{
		TestProgress progress(k);
		EXPECT_EQ(runSteps(&progress, 5, "Work"), k);
		EXPECT_TRUE(progress.canceled());
		// A user's cancel is not undone by a new task.
		EXPECT_EQ(runSteps(&progress, 5, "Next"), 0);
	}
	TestProgress never;
	EXPECT_EQ(runSteps(&never, 5, "Work"), 5);
	EXPECT_FALSE(never.canceled());
	EXPECT_EQ(never.cancelQueries(), 5);
}

TEST(Progress, CancelCanTargetOneNestedTask)
{
	TestProgress progress(2, "Inner");
	Progress::Task outer(&progress, 10, "Outer");
	outer.setCurrentStep(5);
	// Outer already stands at step 5, past the cancel step of 2, but the cancel is tied to the
	// task named "Inner".
	EXPECT_FALSE(outer.wasCanceled());
	EXPECT_EQ(runSteps(&progress, 4, "Inner"), 2);
	EXPECT_TRUE(outer.wasCanceled());
	EXPECT_EQ(progress.startedTasks(), (std::vector<std::string>{"Outer", "Inner"}));
	EXPECT_EQ(progress.openTasks(), 1);
}

TEST(Progress, StderrProgressPrintsPercentChangesIndentedAndEscaped)
{
	const std::vector<std::string> lines = linesPrinted([](StderrProgress& progress) {
		Progress::Task outer(&progress, 1000, "Outer\nforged line");
		// Ten steps make one percent, so 1001 calls give 101 lines: a line appears when the whole
		// percent changes, not at every step.
		for (int i = 0; i <= 1000; ++i)
			outer.setCurrentStep(i);
		{
			Progress::Task inner(&progress, 2, "Inner");
			inner.setCurrentStep(1);
			progress.cancel();
			EXPECT_TRUE(inner.wasCanceled());
		}
	});
	// start + one line per whole percent (0..100) + inner start, 50%, end + outer end.
	ASSERT_EQ(lines.size(), 1u + 101u + 3u + 1u);
	EXPECT_EQ(lines[0], "[progress] Outer\\nforged line: started");
	EXPECT_EQ(lines[1], "[progress] Outer\\nforged line: 0% (0/1000)");
	EXPECT_EQ(lines[101], "[progress] Outer\\nforged line: 100% (1000/1000)");
	EXPECT_EQ(lines[102], "  [progress] Inner: started");
	EXPECT_EQ(lines[103], "  [progress] Inner: 50% (1/2)");
	EXPECT_EQ(lines[104], "  [progress] Inner: cancelled");
	EXPECT_EQ(lines[105], "[progress] Outer\\nforged line: cancelled");
}

TEST(Progress, StderrProgressShowsTheWholePercentReached)
{
	// 29/100 is 0.29 * 100 = 28.999... in floating point.
	for (const int steps : {100, 7, 3, 1000000})
	{
		const std::vector<std::string> lines = linesPrinted([steps](StderrProgress& progress) {
			Progress::Task task(&progress, steps, "Work");
			for (int i = 0; i <= steps; ++i)
				task.setCurrentStep(i);
		});
		// There is a start line, an end line and one line for each distinct percent. Seven steps
		// give 8 percents and 10 lines; a million steps give 101 and 103.
		ASSERT_EQ(lines.size(), std::min(steps, 100) + 3u) << steps;
		for (std::size_t k = 1; k + 1 < lines.size(); ++k)
		{
			// The step is read back from the line and its percent worked out in integers, so 29 of
			// 100 must show 29%, not the 28 that cutting off 28.999... would give.
			const long long step = std::stoll(lines[k].substr(lines[k].find('(') + 1));
			EXPECT_EQ(lines[k], fmt::format("[progress] Work: {}% ({}/{})", step * 100 / steps, step, steps));
		}
	}
}
