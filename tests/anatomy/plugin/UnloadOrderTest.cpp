// The module's process-wide statics go at unload in the reverse order of their creation: the
// method factory, then the structure registry, then the auto-registration guard, and the
// key-text list last. Checked in a child process at exit, where every static is destroyed (a
// closed library may stay mapped, so dlclose proves nothing).

#include "anatomy/keys/KeyTextList.h"
#include "anatomy/plugin/PluginEntryPoints.h"
#include "anatomy/registration/ASCRegistrationMethod.h"
#include "anatomy/structures/AnatomicalStructureRegistry.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/core/Log.h"
#include "host/lib/algorithm/PluginAutoRegistrationGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace Kestrion
{
namespace
{
void say(const std::string& text)
{
	std::fputs((text + "\n").c_str(), stderr);
	std::fflush(stderr);
}

std::string guardState()
{
	const auto ids = PluginAutoRegistrationGuard::loadedPluginIds();
	return std::find(ids.begin(), ids.end(), "Kestrion.Anatomy") != ids.end() ? "guard alive" : "guard gone";
}

/// A prototype whose destruction shows when the structure registry goes.
class ProbeStructure : public GenericAnatomicalStructure
{
public:
	~ProbeStructure() override { say("probe: registry destroyed, " + guardState()); }
};

/// Held by a method creator: its destruction shows when the method factory goes.
struct FactoryProbe
{
	~FactoryProbe() { say("probe: method factory destroyed, " + guardState()); }
};

class ProbeMethod : public ASCRegistrationMethod
{
public:
	bool computeRegistration(AnatomicalStructureCollection&, AnatomicalStructureCollection&) override { return true; }
	std::string identifier() const override { return "Probe"; }
};

/// Sees the guard's last message and checks that the key-text list is still there.
class GuardSink : public Log::Sink
{
public:
	void write(const Log::Record& record) override
	{
		if (record.text != "Plug-in library unloaded: Kestrion.Anatomy")
			return;
		const auto& keys = Keys::allKeys();
		const bool intact = !keys.empty() && keys.front().rfind("Kestrion", 0) == 0;
		say(std::string("probe: guard destroyed, key list ") + (intact ? "intact" : "broken"));
	}
};

[[noreturn]] void initialiseThenExit()
{
	Log::g_globalLevel = Log::Detail;
	Log::addSink(std::make_shared<GuardSink>());
	{
		std::unique_ptr<PluginBase> plugin(kestrionCreatePlugin());
		plugin->init();
		AnatomyPlugin::Singleton<AnatomyPlugin::Registry<AnatomicalStructure>>::instance().registerItem(
			"test.Probe", std::make_unique<ProbeStructure>());
		ASCRegistrationMethod::factory().registerType(
			[probe = std::make_shared<FactoryProbe>()]() -> std::unique_ptr<ASCRegistrationMethod> { return std::make_unique<ProbeMethod>(); });
	}
	std::exit(0);
}

TEST(AnatomyPluginUnloadDeathTest, StaticsGoInReverseOrderOfCreation)
{
	// A fresh process: the module's statics are built at its start and by this test alone.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(initialiseThenExit(), ::testing::ExitedWithCode(0),
		"probe: method factory destroyed, guard alive\n"
		".*probe: registry destroyed, guard alive\n"
		".*probe: guard destroyed, key list intact\n");
}
}
}
