#pragma once

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <string>

namespace Kestrion::Log
{
/// Levels: 1 detail, 2 progress, 3 warning, 4 error.
enum Level : int
{
	Detail = 1,
	Info = 2,
	Warning = 3,
	Error = 4
};

/// Messages below this level are neither composed nor dispatched (default 3).
extern std::atomic<int> g_globalLevel;

/// One logged message, exactly as the caller gave it.
struct Record
{
	int level = 0;
	std::string category;
	std::string text;
	std::string file;
	int line = -1;
};

/// Receives every accepted message, one at a time. While it writes it may log (its own messages
/// go to the other sinks) and add or remove sinks; once its removal returns, it gets no more.
class Sink
{
public:
	virtual ~Sink() = default;
	virtual void write(const Record& record) = 0;
};

/// Per-category minimum level; categories without one accept every level.
void setCategoryLevel(const std::string& category, int level);
void clearCategoryLevels();

/// True when a message of this level in this category passes the per-category filter.
bool isAccepted(int level, const std::string& category);

/// True when both the global level and the category filter admit the message.
inline bool admits(int level, const std::string& category)
{
	return g_globalLevel.load(std::memory_order_relaxed) <= level && isAccepted(level, category);
}

/// Thread-safe dispatch to every installed sink, when admitted. A category names the area and
/// the class that logs: the library ("Core", "GL", "Lib", "Graph", "Reg"), the module
/// ("AnatomyPlugin") or the application ("App"), then the class ("Lib.KestrionFile",
/// "AnatomyPlugin.ASCRegistration"), so that a category filter reaches one class. Where a
/// message's category is fixed by the interface others filter on, it is that one, the empty
/// category included.
void log(int level, const std::string& category, const std::string& text, const std::string& file = {}, int line = -1);

/// Composes the text only when the message is admitted.
template <typename... Args>
void logf(int level, const std::string& category, fmt::format_string<Args...> format, Args&&... args)
{
	if (admits(level, category))
		log(level, category, fmt::format(format, std::forward<Args>(args)...));
}

void addSink(std::shared_ptr<Sink> sink);
void removeSink(const Sink* sink);

/// The default sink: one line per message on stderr, control characters escaped so that a
/// file-supplied text cannot forge further lines. Installed at start-up.
std::shared_ptr<Sink> stderrSink();

/// Escapes control characters (and backslashes) as \n, \r, \t, \\ or \xNN: those of ASCII, and
/// U+0080 to U+009F, byte by byte, encoded or as bare bytes outside valid UTF-8.
std::string escapeControlCharacters(const std::string& text);
}
