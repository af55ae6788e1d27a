#pragma once

#include <memory>
#include <string>

namespace Kestrion
{
/// Watches the log, while it lives, for the first error logged by its own thread or by a thread
/// that watches nothing itself (the step's workers): whether a step that reports success went
/// wrong on the way, as a reader that skips what it cannot read and goes on. Errors of a run on
/// another thread that watches for itself are that run's, not this step's.
class LoggedErrors
{
public:
	LoggedErrors();
	~LoggedErrors();
	LoggedErrors(const LoggedErrors&) = delete;
	LoggedErrors& operator=(const LoggedErrors&) = delete;

	/// Stops watching; the text of the first error seen, empty when none was logged.
	std::string stop();

private:
	class Watch;
	std::shared_ptr<Watch> m_watch;
};
}
