#pragma once

#include "host/core/SignalConnection.h"
#include "host/lib/data/Data.h"

#include <functional>
#include <memory>
#include <utility>

namespace Kestrion
{
/// A pointer to an input an algorithm does not own, set by assignment and read like a plain
/// pointer: from the moment it is set it hears the input's deletion, turns null and tells
/// `onDeleted` (when given), so that neither a run nor any other use reads the freed data.
template <typename T>
class FollowedInput
{
public:
	explicit FollowedInput(std::function<void()> onDeleted = {})
		: m_onDeleted(std::move(onDeleted))
	{
	}
	~FollowedInput() { release(); }
	FollowedInput(const FollowedInput&) = delete;
	FollowedInput& operator=(const FollowedInput&) = delete;

	FollowedInput& operator=(T* input)
	{
		release();
		m_input = input;
		if (input)
			m_watch = input->signalDeleted.connect([this, input](const Data*) {
				if (m_input != input)
					return;
				m_input = nullptr;
				if (m_onDeleted)
					m_onDeleted();
			});
		return *this;
	}

	T* get() const { return m_input; }
	operator T*() const { return m_input; }
	T* operator->() const { return m_input; }

private:
	void release()
	{
		if (m_watch)
			m_watch->disconnect();
		m_watch.reset();
	}

	T* m_input = nullptr;
	std::shared_ptr<SignalConnection> m_watch;
	std::function<void()> m_onDeleted;
};
}
