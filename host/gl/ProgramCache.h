#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion::GL
{
class Program;

/// Compiled variants of one prototype program, by include list and defines: the first request
/// for a variant compiles it (`Program::variant`, so every variant is of the prototype's kind),
/// later ones return the same shared program. Holds at most `capacity` variants and drops the
/// least recently requested one beyond that; callers keep theirs alive through the shared
/// pointer. A variant that fails to compile is remembered: later requests for it give null at
/// once, without compiling (and reporting) again. Requests may come from several threads, but a
/// variant is one program for all of them, and its uniforms and block bindings are state every
/// context shares: callers that draw or compute with one variant on several threads at once
/// serialise that use.
class ProgramCache
{
public:
	/// A capacity below 1 caches nothing.
	ProgramCache(std::unique_ptr<Program> prototype, int capacity);
	~ProgramCache();
	ProgramCache(const ProgramCache&) = delete;
	ProgramCache& operator=(const ProgramCache&) = delete;

	/// The compiled variant; null when there is no prototype or it does not compile (the
	/// compiler's log is reported by the program, on the first request only).
	std::shared_ptr<Program> getProgram(const std::vector<std::string>& includes, const std::string& defines);

	const Program* prototype() const { return m_prototype.get(); }
	int capacity() const { return m_capacity; }
	/// Variants held now.
	int size() const;
	/// Variants that failed to compile, held to be refused at once.
	int failures() const;
	/// Drops the held variants and forgets the failed ones.
	void clear();

private:
	struct Entry
	{
		std::vector<std::string> includes;
		std::string defines;
		std::shared_ptr<Program> program;
	};

	std::unique_ptr<Program> m_prototype;
	int m_capacity;
	mutable std::mutex m_mutex;
	/// Most recently requested first.
	std::list<Entry> m_entries;
	/// Include lists and defines of the variants that did not compile.
	std::set<std::pair<std::vector<std::string>, std::string>> m_failed;
};
}
