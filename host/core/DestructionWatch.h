#pragma once

#include <utility>

namespace Kestrion
{
/// Held by an object whose operations announce changes to receivers that may delete it: its
/// destruction raises the flag of the innermost `DestructionWatch` running on it. A copy or a move
/// of the owner watches nothing of the other's.
class DestructionNotice
{
public:
	DestructionNotice() = default;
	DestructionNotice(const DestructionNotice&) {}
	DestructionNotice& operator=(const DestructionNotice&) { return *this; }
	~DestructionNotice()
	{
		if (m_flag)
			*m_flag = true;
	}

private:
	friend class DestructionWatch;
	bool* m_flag = nullptr;
};

/// Notes, for the span of an operation, that the object holding `notice` was destroyed meanwhile,
/// so the operation ends there instead of touching freed members. A watch nested in another passes
/// the news on.
class DestructionWatch
{
public:
// The notice holds the address of this watch's flag only while the watch lives: the destructor
// hands it back, or the notice's owner is gone. GCC cannot see that and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
	explicit DestructionWatch(DestructionNotice& notice)
		: m_notice(notice)
		, m_outer(std::exchange(notice.m_flag, &m_destroyed))
	{
	}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
	~DestructionWatch()
	{
		if (!m_destroyed)
			m_notice.m_flag = m_outer;
		else if (m_outer)
			*m_outer = true;
	}
	DestructionWatch(const DestructionWatch&) = delete;
	DestructionWatch& operator=(const DestructionWatch&) = delete;

	bool destroyed() const { return m_destroyed; }

private:
	DestructionNotice& m_notice;
	bool m_destroyed = false;
	bool* m_outer;
};
}
