/*
 * Checks what happens when a connected function changes or emits the signal that is just calling
 * it. A table of scenarios runs through Harness, where function A does the unusual thing and the
 * log shows who was called in which emission; two further tests cover nested tidying and emissions
 * that ask before each call. The common rule is that slots cut during an emission are skipped at
 * once but stay listed until the outermost emission ends, while new ones wait for a later
 * emission.
 */
#include "host/core/SignalBlocker.h"
#include "host/core/SignalImpl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
using Calls = std::vector<std::string>;

// One signal with named functions A, B, C (each with its own receiver) that log their name; a
// scenario gives A extra behaviour, emits a few times and states the calls and the slots left.
struct Harness
{
	struct Named : SignalReceiver
	{
	};

	SignalImpl<0> signal;
	Calls calls;
	Named receiverA, receiverB, receiverC, receiverLate;
	std::shared_ptr<SignalConnection> a, b, c;
	std::function<void(Harness&)> behaviourOfA;
	// Counts calls of emit only. A nested emission calls the signal directly and so logs under the
	// number of the outer one, as in "1:B" appearing twice.
	int emissions = 0;

	void log(const std::string& name) { calls.push_back(std::to_string(emissions) + ":" + name); }
	void connectAll()
	{
		a = signal.connect(&receiverA, [this] {
			log("A");
			if (behaviourOfA)
				behaviourOfA(*this);
		});
		b = signal.connect(&receiverB, [this] { log("B"); });
		c = signal.connect(&receiverC, [this] { log("C"); });
	}
	void emit()
	{
		++emissions;
		signal.emitSignal();
	}
	void connectLate()
	{
		// Has a receiver of its own, so cutting A, B or C by receiver leaves it connected.
		signal.connect(&receiverLate, [this] { log("late"); });
	}
};

struct Scenario
{
	const char* name;
	std::function<void(Harness&)> behaviourOfA;
	int emissions;
	Calls expected;
	std::size_t slotsAfter;
};

// Limits the action to the first emission. Without it A would, for example, connect a further late
// slot in the second one and the slot count would be 5, not 4.
void onceOnly(Harness& h, const std::function<void(Harness&)>& action)
{
	if (h.emissions == 1)
		action(h);
}
}

TEST(SignalReentrancy, Scenarios)
{
	const std::vector<Scenario> scenarios = {
		{"connected inside is called only from the next emission, after older ones",
			[](Harness& h) { onceOnly(h, [](Harness& h) { h.connectLate(); }); }, 2,
			{"1:A", "1:B", "1:C", "2:A", "2:B", "2:C", "2:late"}, 4},
		{"connected inside is not called by a nested emission either",
			[](Harness& h) {
				onceOnly(h, [](Harness& h) {
					h.connectLate();
					// A must cut itself first, since a signal ignores re-emission from a function
					// whose connection is live. The nested emission then calls B and C, and the
					// outer one goes on with B and C again.
					h.signal.disconnect(h.a.get());
					h.signal.emitSignal();
				});
			},
			2, {"1:A", "1:B", "1:C", "1:B", "1:C", "2:B", "2:C", "2:late"}, 3},
		{"cut by an earlier function is skipped",
			[](Harness& h) { h.signal.disconnect(h.b.get()); }, 1, {"1:A", "1:C"}, 2},
		{"re-emitting while the own connection is live does nothing",
			[](Harness& h) { h.signal.emitSignal(); }, 1, {"1:A", "1:B", "1:C"}, 3},
		{"re-emitting after cutting the own connection restarts from the first slot",
			[](Harness& h) {
				EXPECT_TRUE(h.signal.disconnect(h.a.get()));
				// Still three: the cut slot is dropped when the outer emission ends, which leaves
				// two.
				EXPECT_EQ(h.signal.slotCount(), 3u);
				h.signal.emitSignal();
			},
			1, {"1:A", "1:B", "1:C", "1:B", "1:C"}, 2},
		{"re-emitting after blocking the own receiver calls the others, earlier ones included",
			[](Harness& h) {
				onceOnly(h, [](Harness& h) {
					// The blocker goes with this function, so the outer emission continues with B
					// and C and the second one calls A again.
					SignalBlocker blocker(h.signal, h.receiverA);
					h.signal.emitSignal();
				});
			},
			2, {"1:A", "1:B", "1:C", "1:B", "1:C", "2:A", "2:B", "2:C"}, 3},
		{"blocking the signal inside lets the running emission finish",
			[](Harness& h) { h.signal.setBlocked(true); }, 2, {"1:A", "1:B", "1:C"}, 3},
		{"disconnectAll inside counts pending slots and stops the rest",
			[](Harness& h) {
				h.connectLate();
				// Four are A, B, C and the late slot, which counts although it has not been
				// callable yet.
				EXPECT_EQ(h.signal.disconnectAll(), 4);
			},
			2, {"1:A"}, 0},
		{"disconnect by receiver inside leaves the slot listed until the end",
			[](Harness& h) {
				EXPECT_EQ(h.signal.disconnect(&h.receiverC), 1);
				EXPECT_EQ(h.signal.slotCount(), 3u);
			},
			1, {"1:A", "1:B"}, 2},
		{"receiver destroyed inside is skipped",
			[](Harness& h) { h.receiverB.disconnectFromAllSignals(); }, 1, {"1:A", "1:C"}, 2},
	};

	for (const Scenario& scenario : scenarios)
	{
		SCOPED_TRACE(scenario.name);
		Harness h;
		h.behaviourOfA = scenario.behaviourOfA;
		h.connectAll();
		for (int i = 0; i < scenario.emissions; ++i)
			h.emit();
		EXPECT_EQ(h.calls, scenario.expected);
		EXPECT_EQ(h.signal.slotCount(), scenario.slotsAfter);
	}
}

TEST(SignalReentrancy, NestedEmissionTidiesOnceWhenTheOuterEnds)
{
	SignalImpl<0> signal;
	std::vector<std::size_t> slotsSeen;
	std::shared_ptr<SignalConnection> first;
	// The function reads first only when called, by which time the assignment has been made.
	first = signal.connect([&] {
		signal.disconnect(first.get());
		signal.emitSignal();
		slotsSeen.push_back(signal.slotCount());
	});
	signal.connect([&] { slotsSeen.push_back(signal.slotCount()); });
	signal.emitSignal();
	// Nested call of the second slot, the outer slot after its nested emission, the outer call of
	// the second slot: all still see the cut slot listed.
	EXPECT_EQ(slotsSeen, (std::vector<std::size_t>{2, 2, 2}));
	EXPECT_EQ(signal.slotCount(), 1u);
}

// An emission whose arguments an earlier function may destroy asks before each call whether to
// go on; it ends at the first no and tidies up as any other.
TEST(SignalReentrancy, EmissionWhileAskedEndsAtTheFirstNo)
{
	SignalImpl<0, const std::string&> signal;
	std::vector<std::string> calls;
	bool goOn = true;
	std::shared_ptr<SignalConnection> second;
	signal.connect([&](const std::string& text) {
		calls.push_back("A " + text);
		signal.disconnect(second.get());
		goOn = false;
	});
	second = signal.connect([&](const std::string& text) { calls.push_back("B " + text); });
	signal.connect([&](const std::string& text) { calls.push_back("C " + text); });
	int asked = 0;
	// Asked once before A, where the answer is yes, and once after it, where A has set it to no.
	// The slot A cut is still removed, leaving two.
	signal.emitSignalWhile(
		[&] {
			++asked;
			return goOn;
		},
		"x");
	EXPECT_EQ(calls, (std::vector<std::string>{"A x"}));
	EXPECT_EQ(asked, 2);
	EXPECT_EQ(signal.slotCount(), 2u);

	// An empty question asks nothing.
	calls.clear();
	// The flag is still false from the first emission, so C being called shows that it is not
	// consulted.
	signal.emitSignalWhile({}, "y");
	EXPECT_EQ(calls, (std::vector<std::string>{"A y", "C y"}));
}
