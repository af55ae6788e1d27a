/*
 * Checks signals, connections, receivers and blockers from single calls up to use on several
 * threads. Functions are connected with or without a receiver, emissions are logged in a shared
 * call list, and the tests compare that list and the slot counts after connections are cut,
 * signals blocked, or either side destroyed. A cut connection is never called again, though its
 * slot may stay listed until a later tidying. The SignalMutexGuarded tests use the signal variant
 * with template argument 1, which must also stand up to concurrent use.
 */
#include "host/core/NotCopyable.h"
#include "host/core/SignalBlocker.h"
#include "host/core/SignalImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace Kestrion;

namespace
{
using Calls = std::vector<std::string>;

// A receiver that logs its name into a shared call list.
struct Listener : SignalReceiver
{
	Listener(std::string name, Calls& calls)
		: name(std::move(name))
		, calls(&calls)
	{
	}
	// The function holds a plain pointer to this listener, so the listener must outlive any call.
	// Connecting with the listener as receiver ensures that, as its destruction cuts the
	// connection.
	std::function<void(int)> onInt() const
	{
		return [this](int) { calls->push_back(name); };
	}
	std::function<void()> onNone() const
	{
		return [this] { calls->push_back(name); };
	}
	std::string name;
	Calls* calls;
};
}

TEST(Signal, CallsInConnectionOrderAndPassesReferencesThrough)
{
	SignalImpl<0, int&, const std::string&> signal;
	Calls calls;
	signal.connect([&](int& value, const std::string& text) {
		calls.push_back("first " + text);
		value += 1;
	});
	// Sees 42, not 41: the reference argument is shared by all slots, so a change by an earlier
	// function reaches later ones and the emitter.
	signal.connect([&](int& value, const std::string&) { calls.push_back("second sees " + std::to_string(value)); });
	int value = 41;
	signal.emitSignal(value, "x");
	EXPECT_EQ(calls, (Calls{"first x", "second sees 42"}));
	EXPECT_EQ(value, 42);
}

TEST(Signal, EmptyFunctionMakesNoConnection)
{
	SignalImpl<0, int> signal;
	Calls calls;
	Listener listener("L", calls);
	// A null handle is the only sign of the refusal; neither side records anything.
	EXPECT_EQ(signal.connect(&listener, {}), nullptr);
	EXPECT_EQ(listener.connectionCount(), 0u);
	EXPECT_EQ(signal.slotCount(), 0u);
	signal.emitSignal(1);
	EXPECT_TRUE(calls.empty());
}

TEST(Signal, SameReceiverAndFunctionTwiceAreTwoConnections)
{
	SignalImpl<0, int> signal;
	Calls calls;
	Listener listener("L", calls);
	auto first = signal.connect(&listener, listener.onInt());
	auto second = signal.connect(&listener, listener.onInt());
	EXPECT_NE(first, second);
	signal.emitSignal(0);
	EXPECT_EQ(calls, (Calls{"L", "L"}));
	// Cutting by receiver takes every connection of that receiver and returns how many there were.
	EXPECT_EQ(signal.disconnect(&listener), 2);
	EXPECT_EQ(listener.connectionCount(), 0u);
	EXPECT_EQ(signal.slotCount(), 0u);
}

TEST(Signal, DisconnectByHandleRefusesForeignNullAndCutConnections)
{
	SignalImpl<0> signal;
	SignalImpl<0> other;
	auto mine = signal.connect([] {});
	auto foreign = other.connect([] {});
	// The cast picks the overload for handles, as a bare nullptr would fit the one for receivers
	// too.
	EXPECT_FALSE(signal.disconnect(static_cast<SignalConnection*>(nullptr)));
	EXPECT_FALSE(signal.disconnect(foreign.get()));
	EXPECT_TRUE(foreign->isConnected());
	EXPECT_TRUE(signal.disconnect(mine.get()));
	EXPECT_FALSE(mine->isConnected());
	// A second cut, through the signal or the handle, reports false, so true always means that
	// this call did the cutting.
	EXPECT_FALSE(signal.disconnect(mine.get()));
	EXPECT_FALSE(mine->disconnect());
	EXPECT_TRUE(foreign->disconnect());
}

TEST(Signal, DisconnectNullReceiverCutsReceiverlessOnly)
{
	SignalImpl<0> signal;
	Calls calls;
	Listener listener("L", calls);
	// This is receiverless although its function belongs to the listener: what counts is the
	// receiver passed to connect, not what the function captures.
	signal.connect(listener.onNone());
	signal.connect(&listener, listener.onNone());
	signal.connect(listener.onNone());
	EXPECT_EQ(signal.disconnect(static_cast<const SignalReceiver*>(nullptr)), 2);
	EXPECT_EQ(listener.connectionCount(), 1u);
	EXPECT_TRUE(signal.isConnectedTo(&listener));
	// Null matches receiverless connections when cutting, and none of those are left here.
	EXPECT_FALSE(signal.isConnectedTo(nullptr));
	EXPECT_EQ(signal.disconnectAll(), 1);
	EXPECT_EQ(signal.disconnectAll(), 0);
	EXPECT_FALSE(signal.isConnectedTo(&listener));
}

TEST(Signal, BlockedSignalCallsNothingAndDoesNotTidy)
{
	SignalImpl<0> signal;
	int called = 0;
	auto a = signal.connect([&] { ++called; });
	signal.connect([&] { ++called; });
	signal.connect([&] { ++called; });
	// Returns the former state: false the first time, true once the signal is already blocked.
	EXPECT_FALSE(signal.setBlocked(true));
	EXPECT_TRUE(signal.setBlocked(true));
	signal.disconnect(a.get());
	signal.emitSignal();
	EXPECT_EQ(called, 0);
	// Three although one is cut, as a blocked emission ends before the tidying. The next open
	// emission calls the other two and drops the cut slot.
	EXPECT_EQ(signal.slotCount(), 3u);
	EXPECT_TRUE(signal.setBlocked(false));
	signal.emitSignal();
	EXPECT_EQ(called, 2);
	EXPECT_EQ(signal.slotCount(), 2u);
}

TEST(Signal, BlockersRestoreWhatWasThere)
{
	SignalImpl<0, int> signal;
	Calls calls;
	Listener a("A", calls), b("B", calls);
	signal.connect(&a, a.onInt());
	signal.connect(&b, b.onInt());
	{
		// Silences only the connections of this receiver, so B is still called.
		SignalBlocker blockA(signal, a);
		signal.emitSignal(0);
		{
			SignalBlocker whole(signal);
			SignalBlocker again(signal);
			signal.emitSignal(0);
		}
		// The inner blockers are gone, but the one on A lives on; whole-signal and receiver
		// blocking are separate states.
		EXPECT_FALSE(signal.isBlocked());
		SignalBlocker blockAAgain(signal, a);
	}
	signal.emitSignal(0);
	// The first "B" comes from the emission with A blocked, the pair from the one after the scope;
	// the emission inside the inner scope adds nothing.
	EXPECT_EQ(calls, (Calls{"B", "A", "B"}));

	// The blocker finds the signal already blocked and must leave it so, not simply open it.
	signal.setBlocked(true);
	{
		SignalBlocker whole(signal);
	}
	EXPECT_TRUE(signal.isBlocked());
}

TEST(Signal, BlockersReleasedOutOfOrderKeepTheSignalBlockedUntilTheLastGoes)
{
	// Blockers held in owning pointers may go in any order; the state from before the first
	// comes back only when the last one goes, whichever that is.
	for (bool olderFirst : {true, false})
	{
		SCOPED_TRACE(olderFirst);
		SignalImpl<0, int> signal;
		Calls calls;
		Listener a("A", calls), b("B", calls);
		signal.connect(&a, a.onInt());
		signal.connect(&b, b.onInt());
		auto older = std::make_unique<SignalBlocker>(signal);
		auto olderForA = std::make_unique<SignalBlocker>(signal, a);
		auto newer = std::make_unique<SignalBlocker>(signal);
		auto newerForA = std::make_unique<SignalBlocker>(signal, a);
		(olderFirst ? older : newer).reset();
		(olderFirst ? olderForA : newerForA).reset();
		EXPECT_TRUE(signal.isBlocked());
		signal.emitSignal(1);
		(olderFirst ? newer : older).reset();
		EXPECT_FALSE(signal.isBlocked());
		signal.emitSignal(2);
		(olderFirst ? newerForA : olderForA).reset();
		signal.emitSignal(3);
		// Emission 1 calls nobody, emission 2 only B, as one blocker of A remains, and emission 3
		// both. A blocker that restored the state it saw itself would open the signal too early or
		// leave it blocked for good.
		EXPECT_EQ(calls, (Calls{"B", "A", "B"}));
	}
}

TEST(Signal, ABlockerOutlivingItsSignalLeavesItAlone)
{
	// A receiver may delete the signal's owner while a scope blocks the signal: the blocker
	// then has nothing to restore. Each order in which the blockers go, the mutex-guarded
	// signal among the cases.
	for (bool innerFirst : {true, false})
	{
		SCOPED_TRACE(innerFirst);
		auto plain = std::make_unique<SignalImpl<0, int>>();
		auto guarded = std::make_unique<SignalImpl<1>>();
		auto outer = std::make_unique<SignalBlocker>(*plain);
		auto inner = std::make_unique<SignalBlocker>(*plain);
		auto other = std::make_unique<SignalBlocker>(*guarded);
		plain.reset();
		guarded.reset();
		if (innerFirst)
		{
			inner.reset();
		}
		// With innerFirst false this releases the outer blocker first; otherwise the reset of
		// inner below finds an empty pointer and does nothing.
		outer.reset();
		inner.reset();
		other.reset();
	}

	// A blocker that goes while another signal's blocker lives restores only its own signal.
	SignalImpl<0> first, second;
	auto gone = std::make_unique<SignalImpl<0>>();
	{
		SignalBlocker a(first);
		SignalBlocker b(*gone);
		SignalBlocker c(second);
		// The middle blocker loses its signal while its neighbours keep theirs, and both must
		// still be opened at the end of the scope.
		gone.reset();
	}
	EXPECT_FALSE(first.isBlocked());
	EXPECT_FALSE(second.isBlocked());
}

TEST(Signal, ReceiverDestructionCutsItsConnections)
{
	SignalImpl<0, int> signal;
	Calls calls;
	// The handle outlives the listener and keeps the connection object readable, but it does not
	// keep the connection alive.
	std::shared_ptr<SignalConnection> handle;
	{
		Listener listener("L", calls);
		handle = signal.connect(&listener, listener.onInt());
		signal.connect(&listener, listener.onInt());
	}
	EXPECT_FALSE(handle->isConnected());
	signal.emitSignal(0);
	EXPECT_TRUE(calls.empty());
	// The emission called nothing but still tidied away both cut slots.
	EXPECT_EQ(signal.slotCount(), 0u);
}

TEST(Signal, DestructionTellsEachReceiverOnceAndLeavesHandlesValid)
{
	Calls calls;
	Listener a("A", calls), b("B", calls);
	std::shared_ptr<SignalConnection> handle;
	{
		SignalImpl<0> signal;
		handle = signal.connect(&a, a.onNone());
		auto cut = signal.connect(&a, a.onNone());
		signal.connect(&b, b.onNone());
		signal.disconnect(cut.get());
		// The count drops on the cut itself, without an emission, so the signal's destructor must
		// not deduct that connection a second time.
		EXPECT_EQ(a.connectionCount(), 1u);
	}
	EXPECT_EQ(a.connectionCount(), 0u);
	EXPECT_EQ(b.connectionCount(), 0u);
	EXPECT_FALSE(handle->isConnected());
	EXPECT_FALSE(handle->disconnect());
}

TEST(Signal, CopiesStartWithoutConnectionsAndAssignmentKeepsOwn)
{
	Calls calls;
	Listener a("A", calls);
	SignalImpl<0> source;
	source.connect(&a, a.onNone());

	SignalImpl<0> copy(source);
	EXPECT_EQ(copy.slotCount(), 0u);
	EXPECT_FALSE(copy.isConnectedTo(&a));

	Listener b("B", calls);
	SignalImpl<0> target;
	target.connect(&b, b.onNone());
	// Assignment neither takes over the connection to A nor drops the one to B.
	target = source;
	target.emitSignal();
	EXPECT_EQ(calls, (Calls{"B"}));
	EXPECT_TRUE(target.isConnectedTo(&b));
	EXPECT_FALSE(target.isConnectedTo(&a));

	// A copied receiver holds nothing, so destroying it cuts nothing of the original's.
	{
		Listener copyOfA(a);
		EXPECT_EQ(copyOfA.connectionCount(), 0u);
		// Assigning over a receiver leaves its connections alone too; at the end of the scope the
		// copy is destroyed and must not cut what a has on source.
		copyOfA = b;
		EXPECT_EQ(copyOfA.connectionCount(), 0u);
	}
	calls.clear();
	source.emitSignal();
	EXPECT_EQ(calls, (Calls{"A"}));
}

TEST(Signal, RepeatedConnectAndCutStaysBounded)
{
	SignalImpl<0> signal;
	Calls calls;
	signal.connect([&] { calls.push_back("kept 1"); });
	signal.connect([&] { calls.push_back("kept 2"); });
	std::size_t largest = 0;
	for (int i = 0; i < 10000; ++i)
	{
		auto connection = signal.connect([] {});
		signal.disconnect(connection.get());
		largest = std::max(largest, signal.slotCount());
	}
	// No emission takes place in the loop, so connecting or cutting has to reclaim dead slots by
	// itself; otherwise the list would grow to over 10000. Two slots are permanent, the rest is
	// room for cut ones awaiting removal.
	EXPECT_LE(largest, 6u);
	signal.emitSignal();
	EXPECT_EQ(calls, (Calls{"kept 1", "kept 2"}));
}

TEST(Signal, ThrowingFunctionEndsEmissionAndLeavesSignalUsable)
{
	SignalImpl<0> signal;
	Calls calls;
	std::shared_ptr<SignalConnection> late;
	signal.connect([&] {
		calls.push_back("A");
		// Connected while the emission runs, so it is not called in that emission even without the
		// exception.
		late = signal.connect([&] { calls.push_back("late"); });
	});
	auto thrower = signal.connect([&] {
		calls.push_back("B");
		throw std::runtime_error("boom");
	});
	signal.connect([&] { calls.push_back("C"); });
	EXPECT_THROW(signal.emitSignal(), std::runtime_error);
	EXPECT_EQ(calls, (Calls{"A", "B"}));
	// A, B, C and the late slot: the exception loses neither existing nor new connections.
	EXPECT_EQ(signal.slotCount(), 4u);

	calls.clear();
	signal.disconnect(thrower.get());
	signal.disconnect(late.get());
	// A connects yet another late function here, which again waits for a later emission and so
	// does not appear below.
	signal.emitSignal();
	EXPECT_EQ(calls, (Calls{"A", "C"}));
}

TEST(Signal, DestroyedWhileEmittingStopsTheWalk)
{
	// Depth 0 destroys the signal in the only emission, depth 1 in a nested one, after which the
	// outer walk must stop too without touching the freed signal.
	for (int depth : {0, 1})
	{
		SCOPED_TRACE(depth);
		auto signal = std::make_unique<SignalImpl<0>>();
		Calls calls;
		Listener receiver("R", calls);
		auto self = signal->connect([&] {
			calls.push_back("first");
			// Takes the branch on the first call only. Cutting by null receiver reaches just this
			// function, since the other two are connected with a receiver.
			if (depth == 1 && calls.size() == 1)
			{
				// Cut the own connection so that the nested emission goes ahead.
				signal->disconnect(static_cast<const SignalReceiver*>(nullptr));
				signal->emitSignal();
			}
		});
		signal->connect(&receiver, [&] {
			calls.push_back("destroyer");
			signal.reset();
		});
		signal->connect(&receiver, [&] { calls.push_back("never"); });
		signal->emitSignal();
		EXPECT_EQ(signal, nullptr);
		EXPECT_EQ(calls, (Calls{"first", "destroyer"}));
		EXPECT_EQ(receiver.connectionCount(), 0u);
		EXPECT_FALSE(self->isConnected());
	}
}

namespace
{
// Set by the destructor of a function's capture; read without going through the capture.
bool g_captureGone = false;
struct Capture
{
	~Capture() { g_captureGone = true; }
};
}

TEST(Signal, AFunctionThatDestroysItsSignalKeepsItsCapturesUntilItReturns)
{
	// A function that deletes the object owning the signal may still use what it captured.
	for (int nested : {0, 1})
	{
		SCOPED_TRACE(nested);
		g_captureGone = false;
		// Starts as true, so the test also fails if the second function is never called.
		bool goneWhileRunning = true;
		auto signal = std::make_unique<SignalImpl<0>>();
		std::shared_ptr<SignalConnection> self;
		self = signal->connect([&signal, &self, nested] {
			// After the nested emission the signal no longer exists, so the function returns
			// without using it again.
			if (nested == 1 && self->isConnected())
			{
				self->disconnect();
				signal->emitSignal();
				return;
			}
		});
		// Held through a shared pointer because the function object may be copied or moved on its
		// way into the signal: each temporary Capture would set the flag, whereas the shared one
		// does so once, when the last holder goes.
		signal->connect([&signal, &goneWhileRunning, capture = std::make_shared<Capture>()] {
			signal.reset();
			// Uses a captured reference after the signal is gone, which is valid only while the
			// emission keeps the function alive.
			goneWhileRunning = g_captureGone;
		});
		signal->emitSignal();
		EXPECT_EQ(signal, nullptr);
		EXPECT_FALSE(goneWhileRunning);
		EXPECT_TRUE(g_captureGone) << "released once the emission ends";
	}
}

TEST(SignalMutexGuarded, SlotsMayReachTheirOwnSignal)
{
	SignalImpl<1, int> signal;
	Calls calls;
	std::shared_ptr<SignalConnection> own;
	own = signal.connect([&](int depth) {
		calls.push_back("outer " + std::to_string(depth));
		if (depth == 0)
		{
			// All of this runs inside a call from the same signal on the same thread, so a
			// non-recursive lock held during calls would hang here.
			signal.connect([&](int) { calls.push_back("added"); });
			signal.emitSignal(1);  // dropped: own connection is live
			signal.disconnect(own.get());
			signal.emitSignal(2);
		}
	});
	signal.connect([&](int depth) { calls.push_back("other " + std::to_string(depth)); });
	signal.emitSignal(0);
	// Emission 2 runs within emission 0, hence its place before "other 0". The added function is
	// called by neither, only by emission 3.
	EXPECT_EQ(calls, (Calls{"outer 0", "other 2", "other 0"}));
	calls.clear();
	signal.emitSignal(3);
	EXPECT_EQ(calls, (Calls{"other 3", "added"}));
}

TEST(SignalMutexGuarded, DestroyedWhileEmittingReleasesItsMutex)
{
	auto signal = std::make_unique<SignalImpl<1>>();
	int calls = 0;
	signal->connect([&] {
		++calls;
		// Destroying a mutex that is still held is undefined in C++, so the emission must let go
		// of it before the signal is freed.
		signal.reset();
	});
	signal->connect([&] { ++calls; });
	signal->emitSignal();
	EXPECT_EQ(calls, 1);
}

TEST(SignalMutexGuarded, ConcurrentConnectCutAndEmit)
{
	SignalImpl<1, int> signal;
	std::atomic<int> total{0};
	signal.connect([&](int v) { total += v; });
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < 2000; ++i)
			{
				auto c = signal.connect([](int) {});
				// Each emission adds 1 through the permanent slot, 4 * 2000 = 8000 in all. The
				// rule that drops a function's re-emission must therefore not drop emissions that
				// merely overlap on other threads.
				signal.emitSignal(1);
				signal.disconnect(c.get());
			}
		});
	for (auto& thread : threads)
		thread.join();
	EXPECT_EQ(total.load(), 8000);
	EXPECT_LE(signal.slotCount(), 6u);
}

TEST(SignalMutexGuarded, OneReceiverOnSignalsOfSeveralThreads)
{
	// Each thread connects the same receiver to a signal of its own and cuts it again, by handle
	// and by receiver, while blockers of the receiver come and go, on its own signal and on one
	// they share: the receiver's record of its connections and the count of blockers on the shared
	// connection serve all of them.
	SignalReceiver receiver;
	SignalImpl<1, int> shared;
	// Needs no atomic: the function is called only by the one emission after the threads have been
	// joined.
	int sharedTotal = 0;
	shared.connect(&receiver, [&](int v) { sharedTotal += v; });
	std::vector<std::unique_ptr<SignalImpl<1, int>>> signals;
	for (int t = 0; t < 4; ++t)
		signals.push_back(std::make_unique<SignalImpl<1, int>>());
	std::atomic<int> total{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&, t] {
			const SignalImpl<1, int>& signal = *signals[static_cast<std::size_t>(t)];
			for (int i = 0; i < 2000; ++i)
			{
				auto c = signal.connect(&receiver, [&](int v) { total += v; });
				// A second connection that is left for the cut by receiver, while the first is cut
				// through its handle.
				signal.connect(&receiver, [](int) {});
				{
					SignalBlocker quiet(signal, receiver);
					SignalBlocker quietShared(shared, receiver);
					// Must reach nobody; a single leak would add 100 and spoil the total of 4 *
					// 2000 * 1 = 8000.
					signal.emitSignal(100);
				}
				signal.emitSignal(1);
				c->disconnect();
				// Cuts on this signal only: the receiver's connection to shared and those of the
				// other threads stay.
				signal.disconnect(&receiver);
			}
		});
	for (auto& thread : threads)
		thread.join();
	EXPECT_EQ(total.load(), 8000);
	EXPECT_EQ(receiver.connectionCount(), 1u);
	// Reaches the function only if the count of blockers on the shared connection has returned
	// exactly to zero.
	shared.emitSignal(1);
	EXPECT_EQ(sharedTotal, 1);
}

TEST(SignalMutexGuarded, BlockersOnSeveralThreadsLeaveTheSignalAsTheyFoundIt)
{
	// Whole-signal blockers begin and end on several threads at once; once all are gone the signal
	// is open again, and no emission calls anything while one lives.
	SignalImpl<1> signal;
	std::atomic<int> calls{0};
	signal.connect([&] { ++calls; });
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < 20000; ++i)
			{
				SignalBlocker quiet(signal);
				// The thread's own blocker is alive here, so no call is allowed, whatever blockers
				// on other threads begin or end meanwhile.
				signal.emitSignal();
			}
		});
	for (auto& thread : threads)
		thread.join();
	EXPECT_EQ(calls.load(), 0);
	EXPECT_FALSE(signal.isBlocked());
	signal.emitSignal();
	EXPECT_EQ(calls.load(), 1);
}

TEST(NotCopyable, ForbidsCopyButAllowsMove)
{
	struct Held : Utils::NotCopyable
	{
		std::unique_ptr<int> value;
	};
	static_assert(!std::is_copy_constructible_v<Held>);
	static_assert(!std::is_copy_assignable_v<Held>);
	// Declaring the copy operations suppresses the implicit moves, so the base has to declare its
	// moves itself for these to hold.
	static_assert(std::is_move_constructible_v<Held>);
	static_assert(std::is_move_assignable_v<Held>);
	// An empty base normally adds nothing to the size of the class that derives from it.
	static_assert(std::is_empty_v<Utils::NotCopyable>);
	SUCCEED();
}
