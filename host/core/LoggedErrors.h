#pragma once

#include <memory>
#include <string>

namespace Kestrion
{
/// Watches the log, while it lives, for the first error logged by anyone: whether a step that
/// reports success went wrong on the way, as a reader that skips what it cannot read and goes on.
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
