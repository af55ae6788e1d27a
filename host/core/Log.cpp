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
	/// Held while sinks write, so that they get one message at a time and none writes after its
	/// removal returned. Recursive, as a sink may log or change the sinks while it writes.
	std::recursive_mutex dispatch;
};

/// A sink writing on this thread, chained through the stack: a message it logs meanwhile goes to
/// the other sinks only, so that a sink that logs what it hears does not hear itself without end.
struct Writing
{
	const Sink* sink;
	const Writing* outer;

	static bool includes(const Writing* innermost, const Sink* sink)
	{
		for (; innermost; innermost = innermost->outer)
			if (innermost->sink == sink)
				return true;
		return false;
	}
};

thread_local const Writing* t_writing = nullptr;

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
	std::lock_guard<std::recursive_mutex> dispatch(s.dispatch);
	// A sink may add or remove sinks while it writes: walk a copy that keeps each alive, and skip
	// one removed meanwhile.
	const auto listed = [&s](const Sink* sink) {
		std::lock_guard<std::mutex> lock(s.mutex);
		return std::any_of(s.sinks.begin(), s.sinks.end(), [sink](const auto& p) { return p.get() == sink; });
	};
	std::vector<std::shared_ptr<Sink>> sinks;
	{
		std::lock_guard<std::mutex> lock(s.mutex);
		sinks = s.sinks;
	}
	for (const auto& sink : sinks)
	{
		if (Writing::includes(t_writing, sink.get()) || !listed(sink.get()))
			continue;
		const Writing writing{sink.get(), t_writing};
		t_writing = &writing;
		struct Restore
		{
			~Restore() { t_writing = t_writing->outer; }
		} restore;
		sink->write(record);
	}
}

void addSink(std::shared_ptr<Sink> sink)
{
	if (!sink)
		return;
	auto& s = state();
	std::lock_guard<std::recursive_mutex> dispatch(s.dispatch);
	std::lock_guard<std::mutex> lock(s.mutex);
	if (std::find(s.sinks.begin(), s.sinks.end(), sink) == s.sinks.end())
		s.sinks.push_back(std::move(sink));
}

void removeSink(const Sink* sink)
{
	auto& s = state();
	std::lock_guard<std::recursive_mutex> dispatch(s.dispatch);
	std::lock_guard<std::mutex> lock(s.mutex);
	s.sinks.erase(std::remove_if(s.sinks.begin(), s.sinks.end(), [sink](const auto& p) { return p.get() == sink; }), s.sinks.end());
}

namespace
{
/// Bytes in the valid UTF-8 sequence that starts at `at`, or 0 when none starts there.
std::size_t utf8Length(const std::string& text, std::size_t at)
{
	const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
	const unsigned lead = byte(at);
	std::size_t length = 0;
	unsigned low = 0x80, high = 0xbf;
	if (lead >= 0xc2 && lead <= 0xdf)
		length = 2;
	else if (lead >= 0xe0 && lead <= 0xef)
	{
		length = 3;
		low = lead == 0xe0 ? 0xa0 : 0x80;
		high = lead == 0xed ? 0x9f : 0xbf;
	}
	else if (lead >= 0xf0 && lead <= 0xf4)
	{
		length = 4;
		low = lead == 0xf0 ? 0x90 : 0x80;
		high = lead == 0xf4 ? 0x8f : 0xbf;
	}
	else
		return 0;
	if (byte(at + 1) < low || byte(at + 1) > high)
		return 0;
	for (std::size_t i = 2; i < length; ++i)
		if (byte(at + i) < 0x80 || byte(at + i) > 0xbf)
			return 0;
	return length;
}
}

std::string escapeControlCharacters(const std::string& text)
{
	std::string out;
	out.reserve(text.size());
	for (std::size_t i = 0; i < text.size();)
	{
		const auto c = static_cast<unsigned char>(text[i]);
		if (c >= 0x80)
		{
			// Terminals obey the second set of controls (U+0080 to U+009F; U+009B opens a command
			// as ESC [ does) as encoded characters, and as bare bytes outside valid UTF-8.
			const std::size_t length = utf8Length(text, i);
			const bool control = length == 0 ? c <= 0x9f : c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
			for (std::size_t end = i + std::max<std::size_t>(length, 1); i < end; ++i)
				if (control)
					out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
				else
					out += text[i];
			continue;
		}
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
		++i;
	}
	return out;
}
}
