#pragma once

// The benchmark library shows a benchmark that ended in an error and still exits 0; this display
// passes everything on to the real one and remembers the error, so that the program can fail.

#include <benchmark/benchmark.h>

#include <vector>

namespace Kestrion::BenchFiles
{
class FailureWatch : public benchmark::BenchmarkReporter
{
public:
	explicit FailureWatch(benchmark::BenchmarkReporter& display)
		: m_display(display)
	{
	}

	bool ReportContext(const Context& context) override { return m_display.ReportContext(context); }

	void ReportRuns(const std::vector<Run>& runs) override
	{
		for (const Run& run : runs)
			m_failed = m_failed || run.error_occurred;
		m_display.ReportRuns(runs);
	}

	void Finalize() override { m_display.Finalize(); }

	/// Whether a benchmark ended in an error.
	bool failed() const { return m_failed; }

private:
	benchmark::BenchmarkReporter& m_display;
	bool m_failed = false;
};
}
