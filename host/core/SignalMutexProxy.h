#pragma once

#include <mutex>

namespace Kestrion
{
/// Selects the locking of a signal: 0 takes no lock, 1 guards the slot lists with a recursive mutex.
template <int N>
class SignalMutexProxy;

/// No lock: the signal is used from one thread at a time.
template <>
class SignalMutexProxy<0>
{
protected:
	void lockSignal() const {}
	void unlockSignal() const {}
};

/// A recursive mutex, so that a slot may connect to, cut or emit its own signal on the same thread.
/// A copy gets a mutex of its own.
template <>
class SignalMutexProxy<1>
{
public:
	SignalMutexProxy() = default;
	SignalMutexProxy(const SignalMutexProxy&) {}
	SignalMutexProxy& operator=(const SignalMutexProxy&) { return *this; }

protected:
	void lockSignal() const { m_mutex.lock(); }
	void unlockSignal() const { m_mutex.unlock(); }

private:
	mutable std::recursive_mutex m_mutex;
};
}
