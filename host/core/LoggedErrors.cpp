#include "host/core/LoggedErrors.h"

#include "host/core/Log.h"

namespace Kestrion
{
class LoggedErrors::Watch : public Log::Sink
{
public:
	// Called under the logger's lock: one message at a time.
	void write(const Log::Record& record) override
	{
		if (record.level < Log::Error || m_seen)
			return;
		m_seen = true;
		// An error without text still failed the step: it must not read as none.
		m_first = !record.text.empty() ? record.text
			: record.category.empty() ? "an error without text" : "an error without text in " + record.category;
	}
	bool m_seen = false;
	std::string m_first;
};

LoggedErrors::LoggedErrors()
	: m_watch(std::make_shared<Watch>())
{
	Log::addSink(m_watch);
}

LoggedErrors::~LoggedErrors()
{
	stop();
}

std::string LoggedErrors::stop()
{
	Log::removeSink(m_watch.get());
	return m_watch->m_first;
}
}
