#include "host/core/LoggedErrors.h"

#include "host/core/Log.h"

#include <map>
#include <mutex>
#include <thread>

namespace Kestrion
{
namespace
{
/// Watches open on each thread. An error logged on a thread that watches for itself belongs to
/// that thread's run, not to a run on another thread; a thread that watches nothing (a worker of
/// a run, which cannot be told from others) counts for every watch.
struct OpenWatches
{
	std::mutex mutex;
	std::map<std::thread::id, int> byThread;

	static OpenWatches& instance()
	{
		// Never destroyed: a watch may end during the exit.
		static auto* watches = new OpenWatches;
		return *watches;
	}
	void open(std::thread::id thread)
	{
		std::lock_guard<std::mutex> lock(mutex);
		++byThread[thread];
	}
	void close(std::thread::id thread)
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (auto it = byThread.find(thread); it != byThread.end() && --it->second == 0)
			byThread.erase(it);
	}
	bool watching(std::thread::id thread)
	{
		std::lock_guard<std::mutex> lock(mutex);
		return byThread.count(thread) > 0;
	}
};
}

class LoggedErrors::Watch : public Log::Sink
{
public:
	// Called under the logger's lock, on the thread that logs: one message at a time.
	void write(const Log::Record& record) override
	{
		if (record.level < Log::Error || m_seen)
			return;
		if (const std::thread::id thread = std::this_thread::get_id(); thread != m_thread && OpenWatches::instance().watching(thread))
			return;
		m_seen = true;
		// An error without text still failed the step: it must not read as none.
		m_first = !record.text.empty() ? record.text
			: record.category.empty() ? "an error without text" : "an error without text in " + record.category;
	}
	const std::thread::id m_thread = std::this_thread::get_id();
	bool m_open = true;
	bool m_seen = false;
	std::string m_first;
};

LoggedErrors::LoggedErrors()
	: m_watch(std::make_shared<Watch>())
{
	OpenWatches::instance().open(m_watch->m_thread);
	Log::addSink(m_watch);
}

LoggedErrors::~LoggedErrors()
{
	stop();
}

std::string LoggedErrors::stop()
{
	Log::removeSink(m_watch.get());
	if (m_watch->m_open)
	{
		m_watch->m_open = false;
		OpenWatches::instance().close(m_watch->m_thread);
	}
	return m_watch->m_first;
}
}
