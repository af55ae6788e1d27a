#pragma once

#include "host/core/Log.h"

#include <mutex>
#include <vector>

namespace Kestrion::Log
{
/// Collects messages for tests; while alive it replaces the stderr sink and lowers the global level.
class CapturingSink : public Sink
{
public:
	void write(const Record& record) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_records.push_back(record);
	}

	std::vector<Record> records() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_records;
	}

	/// Texts of the records at or above a level, in order.
	std::vector<std::string> texts(int minLevel = 1) const
	{
		std::vector<std::string> out;
		for (const auto& r : records())
			if (r.level >= minLevel)
				out.push_back(r.text);
		return out;
	}

	void clear()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_records.clear();
	}

private:
	mutable std::mutex m_mutex;
	std::vector<Record> m_records;
};

/// RAII capture: installs a capturing sink, silences stderr, sets the global level; restores all.
class ScopedCapture
{
public:
	explicit ScopedCapture(int level = 1)
		: m_sink(std::make_shared<CapturingSink>())
		, m_previousLevel(g_globalLevel.exchange(level))
	{
		removeSink(stderrSink().get());
		addSink(m_sink);
	}
	~ScopedCapture()
	{
		removeSink(m_sink.get());
		addSink(stderrSink());
		g_globalLevel = m_previousLevel;
	}
	ScopedCapture(const ScopedCapture&) = delete;
	ScopedCapture& operator=(const ScopedCapture&) = delete;

	CapturingSink& sink() { return *m_sink; }
	std::vector<Record> records() const { return m_sink->records(); }
	std::vector<std::string> texts(int minLevel = 1) const { return m_sink->texts(minLevel); }
	void clear() { m_sink->clear(); }

private:
	std::shared_ptr<CapturingSink> m_sink;
	int m_previousLevel;
};
}
