/*
 * Exercises objects that keep a list of their parameters, read them from and write them to
 * Properties, and announce changes through one signal. A small settings struct with three
 * parameters serves most tests; others register loose parameters by hand. Counters connected to
 * the signal show how often a change is announced. The later tests cover lifetimes: copies, owners
 * that die before their parameters, and listeners that delete or unregister things while the
 * object is still walking its list.
 */
#include "tests/support/LogCapture.h"
#include "tests/support/ParameterNames.h"
#include "host/core/Parameter.h"
#include "host/core/SignalBlocker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
// A module-style class: parameters as members, registered at construction, re-adopted on copy.
struct Settings : Configurable
{
	Settings() { iterations.setLabel("Iterations"); }
	Settings(const Settings& other)
		: Configurable(other)
		, name(other.name)
		, iterations(other.iterations)
		, weights(other.weights)
	{
		// The copied members still have to be attached to this object. The list follows the
		// declaration order, because the copy test compares the order of names with that of the
		// source. A parameter added to the struct must also be added here, in the initialisers
		// above and in operator=.
		for (ParameterBase* p : std::initializer_list<ParameterBase*>{&name, &iterations, &weights})
			p->setParentFromCopy(this);
	}
	Settings& operator=(const Settings& other)
	{
		Configurable::operator=(other);
		name = other.name;
		iterations = other.iterations;
		weights = other.weights;
		return *this;
	}

	// Members are initialised in declaration order and register with `this` as they are built, so
	// moving one of these lines changes the order of the parameter list. The Configurable base is
	// complete by then, which registration relies on.
	Parameter<std::string> name{"name", "unnamed", this};
	Parameter<int> iterations{"iterations", 10, this};
	Parameter<std::vector<double>> weights{"weights", {1.0}, this};
};
}

TEST(Configurable, RoundTripInRegistrationOrder)
{
	Settings settings;
	EXPECT_EQ(Testing::parameterNames(settings), (std::vector<std::string>{"name", "iterations", "weights"}));
	settings.name = "first";
	settings.iterations = 3;
	Properties properties;
	settings.configuration(&properties);
	// A null target must be accepted without effect.
	settings.configuration(nullptr);
	EXPECT_EQ(properties.paramAttributes("iterations").at("label"), "Iterations");

	Settings other;
	// The fresh object starts from "unnamed" and 10, so "first" and 3 can come from the properties
	// alone.
	other.configure(&properties);
	EXPECT_EQ(other.name.value(), "first");
	EXPECT_EQ(other.iterations.value(), 3);
	EXPECT_EQ(settings.parameter("weights"), &settings.weights);
	EXPECT_EQ(settings.parameter("missing"), nullptr);
}

TEST(Configurable, ConfigureEmitsOnceAndParameterChangesAreForwarded)
{
	Settings settings;
	int emissions = 0;
	settings.signalParametersChanged.connect([&] { ++emissions; });

	Properties properties;
	properties.setParam("name", std::string("x"));
	properties.setParam("iterations", 4);
	properties.setParam("weights", std::vector<double>{2.0, 3.0});
	settings.configure(&properties);
	// Three parameters change, yet the listener hears of it once: configure gathers the changes
	// into a single emission.
	EXPECT_EQ(emissions, 1);
	// Even without properties to read, configure emits once.
	settings.configure(nullptr);
	EXPECT_EQ(emissions, 2);

	settings.iterations = 5;
	// The second assignment repeats the value and must stay silent, so the count goes from 2 to 3
	// and not to 4.
	settings.iterations = 5;
	EXPECT_EQ(emissions, 3);

	// An outer blocker stays in force through configure.
	{
		SignalBlocker blocker(settings.signalParametersChanged);
		// The properties hold 4 while the parameter holds 5, so a value does change here and the
		// silence is due to the blocker.
		settings.configure(&properties);
	}
	EXPECT_EQ(emissions, 3);
	EXPECT_FALSE(settings.signalParametersChanged.isBlocked());
}

TEST(Configurable, ConfigureFromTakesOverTheSettingsWithOneEmission)
{
	Settings source;
	source.name = "x";
	source.weights = std::vector<double>{2.0, 3.0};
	Settings target;
	int emissions = 0;
	target.signalParametersChanged.connect([&] { ++emissions; });
	target.configureFrom(source);
	EXPECT_EQ(target.name.value(), "x");
	// The source never set this one, so both sides hold the default 10.
	EXPECT_EQ(target.iterations.value(), 10);
	EXPECT_EQ(target.weights.value(), (std::vector<double>{2.0, 3.0}));
	EXPECT_EQ(emissions, 1);
	target.configureFrom(target);
	EXPECT_EQ(emissions, 1) << "taking over its own settings changes nothing";
}

TEST(Configurable, ConfigureDefaultsReturnsEveryParameter)
{
	Settings settings;
	settings.name = "x";
	settings.iterations = 1;
	// An empty list is a value of its own, distinct from the default {1.0}, and has to be replaced
	// like the others.
	settings.weights = std::vector<double>{};
	settings.configureDefaults();
	EXPECT_EQ(settings.name.value(), "unnamed");
	EXPECT_EQ(settings.iterations.value(), 10);
	EXPECT_EQ(settings.weights.value(), std::vector<double>{1.0});
}

TEST(Configurable, CopiesOwnTheirParametersAndSignals)
{
	auto source = std::make_unique<Settings>();
	source->iterations = 7;
	int sourceEmissions = 0;
	source->signalParametersChanged.connect([&] { ++sourceEmissions; });

	Settings copy(*source);
	EXPECT_EQ(copy.iterations.value(), 7);
	EXPECT_EQ(Testing::parameterNames(copy), Testing::parameterNames(*source));
	for (const ParameterBase* p : copy.parameters())
	{
		// Parent and address are both checked: a list copied as plain pointers would still name
		// the members of the source.
		EXPECT_EQ(p->parent(), &copy);
		EXPECT_TRUE(p == &copy.name || p == &copy.iterations || p == &copy.weights);
	}
	// Connections stay with the source; otherwise changes to the copy would reach the source's
	// listener.
	EXPECT_EQ(copy.signalParametersChanged.slotCount(), 0u);

	copy.iterations = 8;
	Properties properties;
	properties.setParam("name", std::string("copy"));
	copy.configure(&properties);
	EXPECT_EQ(sourceEmissions, 0);
	EXPECT_EQ(source->name.value(), "unnamed");

	// The source can go first: nothing of the copy points into it.
	source.reset();
	// Setting a value notifies the parent, so this would touch freed memory if the copy still
	// referred to the source.
	copy.iterations = 9;
	Properties written;
	copy.configuration(&written);
	int iterations = 0;
	EXPECT_TRUE(written.param("iterations", iterations));
	EXPECT_EQ(iterations, 9);

	// Assignment keeps the target's registrations and listeners.
	Settings target;
	int targetEmissions = 0;
	target.signalParametersChanged.connect([&] { ++targetEmissions; });
	target = copy;
	EXPECT_EQ(target.iterations.value(), 9);
	EXPECT_EQ(target.iterations.parent(), &target);
	// Members are assigned one after another, so the test asks for at least one emission and
	// leaves the exact number open.
	EXPECT_GT(targetEmissions, 0);

	// A plain Configurable copy starts with no registrations.
	Configurable plain(copy);
	EXPECT_TRUE(plain.parameters().empty());
}

TEST(Configurable, RegistrationFollowsLifetimes)
{
	auto parameter = std::make_unique<Parameter<int>>("loose", 0);
	{
		Configurable owner;
		Configurable other;
		owner.registerParameter(parameter.get());
		// Registering twice with the same owner must not add a second entry.
		owner.registerParameter(parameter.get());
		EXPECT_EQ(owner.parameters().size(), 1u);
		// A parameter has one owner at a time: registering it elsewhere takes it off the first
		// owner's list.
		other.registerParameter(parameter.get());
		EXPECT_TRUE(owner.parameters().empty());
		EXPECT_EQ(parameter->parent(), &other);
		// Moved back, so that `owner` still holds the parameter when the block ends and its
		// destructor has to release it.
		owner.registerParameter(parameter.get());
		{
			// This parameter dies before its owner and must take itself off the list, or the owner
			// would keep a dangling pointer.
			Parameter<int> member("member", 1, &owner);
			EXPECT_EQ(owner.parameters().size(), 2u);
		}
		EXPECT_EQ(Testing::parameterNames(owner), std::vector<std::string>{"loose"});
	}
	// The owner went first: the parameter is ownerless and still usable.
	EXPECT_EQ(parameter->parent(), nullptr);
	parameter->setValue(3);
	// Destroyed after both owners, the parameter must not try to unregister from either.
	parameter.reset();
}

// A listener to one parameter may delete the object (a host closing an algorithm whose input
// went): the walk over the parameters must end there, whichever parameter it was.
TEST(Configurable, WalkEndsWhenAListenerDeletesTheObject)
{
	Properties properties;
	properties.setParam("name", std::string("x"));
	properties.setParam("iterations", 4);
	properties.setParam("weights", std::vector<double>{2.0});
	// The three names stand for the first, a middle and the last position in the walk.
	for (const char* deleter : {"name", "iterations", "weights"})
	{
		for (bool defaults : {false, true})
		{
			SCOPED_TRACE(std::string(deleter) + (defaults ? " (defaults)" : " (configure)"));
			auto* settings = new Settings;
			if (defaults)
			{
				// These values differ from the defaults, so resetting changes each parameter and
				// the deleting listener is sure to run.
				settings->name = "y";
				settings->iterations = 5;
				settings->weights = std::vector<double>{3.0};
			}
			int emissions = 0;
			settings->signalParametersChanged.connect([&] { ++emissions; });
			// The object dies while one of its own signals is being emitted. Clearing the captured
			// pointer lets the test see that the listener ran.
			settings->parameter(deleter)->signalValueChanged.connect([&] { delete settings; settings = nullptr; });
			if (defaults)
				settings->configureDefaults();
			else
				settings->configure(&properties);
			EXPECT_EQ(settings, nullptr);
			if (!defaults)
			{
				EXPECT_EQ(emissions, 0) << "no emission from a deleted object";
			}
		}
	}

	// Deleted in a walk that a listener started inside another: both walks end.
	auto* settings = new Settings;
	Properties inner;
	inner.setParam("iterations", 7);
	// The outer walk changes the name to "x", which starts the inner walk; that one moves
	// iterations from 10 to 7, and the second listener deletes the object beneath both.
	settings->name.signalValueChanged.connect([&] { settings->configure(&inner); });
	settings->iterations.signalValueChanged.connect([&] { delete settings; settings = nullptr; });
	settings->configure(&properties);
	EXPECT_EQ(settings, nullptr);
}

// A listener to one parameter may remove that parameter or an earlier one (a setting that
// replaces the settings it governs): every parameter still registered is visited once.
TEST(Configurable, WalkVisitsEveryParameterWhenAListenerRemovesOne)
{
	enum class Removal { UnregisterItself, DeleteItself, UnregisterEarlier };
	for (Removal removal : {Removal::UnregisterItself, Removal::DeleteItself, Removal::UnregisterEarlier})
	{
		for (bool defaults : {false, true})
		{
			SCOPED_TRACE(std::to_string(static_cast<int>(removal)) + (defaults ? " (defaults)" : " (configure)"));
			Configurable owner;
			// Registration order matters: one parameter stands before the governing one and two
			// after it, so a removal shifts the entries the walk has yet to reach.
			Parameter<int> earlier("earlier", 0, &owner);
			auto governing = std::make_unique<Parameter<int>>("governing", 0, &owner);
			Parameter<int> next("next", 0, &owner);
			Parameter<int> last("last", 0, &owner);
			// The default 5 and the property value 7 differ from the initial 0 and from each
			// other, so the final value tells which walk set it.
			for (Parameter<int>* p : {&earlier, governing.get(), &next, &last})
				p->setDefaultValue(5);
			Parameter<int>* removed = governing.get();
			// With DeleteItself the parameter is destroyed while its own signal is emitting, so
			// the listener touches nothing after the reset.
			governing->signalValueChanged.connect([&] {
				if (removal == Removal::DeleteItself)
					governing.reset();
				else
					owner.unregisterParameter(removal == Removal::UnregisterItself ? removed : &earlier);
			});
			Properties properties;
			for (const char* key : {"earlier", "governing", "next", "last"})
				properties.setParam(key, 7);
			if (defaults)
				owner.configureDefaults();
			else
				owner.configure(&properties);
			const int expected = defaults ? 5 : 7;
			// A walk by plain index would skip `next` here: once an entry at or before the current
			// one is gone, `next` slides into a place already passed.
			EXPECT_EQ(next.value(), expected);
			EXPECT_EQ(last.value(), expected);
		}
	}
}
