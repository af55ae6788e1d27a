#include "host/core/Log.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace Kestrion::Log
{
std::atomic<int> g_globalLevel{3};

namespace
{
class StderrSink : public Sink
{
public:
	void write(const Record& r) override
	{
		static const char* const names[] = {"?", "D", "I", "W", "E"};
		const char* name = (r.level >= 1 && r.level <= 4) ? names[r.level] : names[0];
		// A message without category reads "[E] text", not "[E] : text".
		std::string line = r.category.empty()
			? fmt::format("[{}] {}\n", name, escapeControlCharacters(r.text))
			: fmt::format("[{}] {}: {}\n", name, escapeControlCharacters(r.category), escapeControlCharacters(r.text));
		std::fwrite(line.data(), 1, line.size(), stderr);
	}
};

struct State
{
	std::mutex mutex;
	std::map<std::string, int, std::less<>> categoryLevels;
	std::vector<std::shared_ptr<Sink>> sinks;
};

State& state()
{
	// Never destroyed: static destructors of other libraries may still log at exit.
	static State* s = [] {
		auto* st = new State;
		st->sinks.push_back(stderrSink());
		return st;
	}();
	return *s;
}
}

std::shared_ptr<Sink> stderrSink()
{
	static auto* sink = new std::shared_ptr<Sink>(std::make_shared<StderrSink>());
	return *sink;
}

void setCategoryLevel(const std::string& category, int level)
{
	auto& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	s.categoryLevels[category] = level;
}

void clearCategoryLevels()
{
	auto& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	s.categoryLevels.clear();
}

bool isAccepted(int level, const std::string& category)
{
	auto& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	auto it = s.categoryLevels.find(category);
	return it == s.categoryLevels.end() || level >= it->second;
}

void log(int level, const std::string& category, const std::string& text, const std::string& file, int line)
{
	if (!admits(level, category))
		return;
	Record record{level, category, text, file, line};
	auto& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	for (const auto& sink : s.sinks)
		sink->write(record);
}

void addSink(std::shared_ptr<Sink> sink)
{
	if (!sink)
		return;
	auto& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	if (std::find(s.sinks.begin(), s.sinks.end(), sink) == s.sinks.end())
		s.sinks.push_back(std::move(sink));
}

void removeSink(const Sink* sink)
{
	auto& s = state();
	std::lock_guard<std::mutex> lock(s.mutex);
	s.sinks.erase(std::remove_if(s.sinks.begin(), s.sinks.end(), [sink](const auto& p) { return p.get() == sink; }), s.sinks.end());
}

std::string escapeControlCharacters(const std::string& text)
{
	std::string out;
	out.reserve(text.size());
	for (unsigned char c : text)
	{
		switch (c)
		{
			case '\n': out += "\\n"; break;
			case '\r': out += "\\r"; break;
			case '\t': out += "\\t"; break;
			case '\\': out += "\\\\"; break;
			default:
				if (c < 0x20 || c == 0x7f)
					out += fmt::format("\\x{:02x}", c);
				else
					out += static_cast<char>(c);
		}
	}
	return out;
}
}
