/*
 * Finds or compiles program variants, with one mutex guarding the list and the set. A request
 * searches the recency-ordered list, then the known failures, and only then has the prototype make
 * a variant and compiles it. A success enters the list if the capacity allows, a failure enters
 * the set.
 */
#include "host/gl/ProgramCache.h"

#include "host/core/Log.h"
#include "host/gl/Program.h"

namespace Kestrion::GL
{
ProgramCache::ProgramCache(std::unique_ptr<Program> prototype, int capacity)
	: m_prototype(std::move(prototype))
	, m_capacity(capacity)
{
}

ProgramCache::~ProgramCache() = default;

std::shared_ptr<Program> ProgramCache::getProgram(const std::vector<std::string>& includes, const std::string& defines)
{
	if (!m_prototype)
	{
		Log::log(Log::Error, "GL.ProgramCache", "Failed to get a program: the cache has no prototype");
		return nullptr;
	}
	std::lock_guard<std::mutex> lock(m_mutex);
	for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
		if (it->defines == defines && it->includes == includes)
		{
			// Relinks the entry at the front without copying it; an entry already in front stays
			// there.
			m_entries.splice(m_entries.begin(), m_entries, it);
			return m_entries.front().program;
		}
	if (m_failed.count({includes, defines}))
		return nullptr;
	// The mutex stays locked through the compile, so other requests wait until it ends.
	std::shared_ptr<Program> program = m_prototype->variant(includes, defines);
	if (!program->compile())
	{
		m_failed.emplace(includes, defines);
		return nullptr;
	}
	if (m_capacity >= 1)
	{
		m_entries.push_front({includes, defines, program});
		while (static_cast<int>(m_entries.size()) > m_capacity)
			m_entries.pop_back();
	}
	return program;
}

int ProgramCache::size() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return static_cast<int>(m_entries.size());
}

int ProgramCache::failures() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return static_cast<int>(m_failed.size());
}

void ProgramCache::clear()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_entries.clear();
	m_failed.clear();
}
}
