#include "tests/support/LogCapture.h"
#include "host/core/Resource.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/algorithm/PluginAutoRegistrationGuard.h"
#include "host/lib/algorithm/PluginListings.h"
#include "host/lib/algorithm/PluginLoader.h"
#include "host/lib/data/DataComponentFactory.h"
#include "host/lib/display/DataDisplayHandlerFactory.h"
#include "host/lib/io/KestrionFile.h"
#include "tests/support/BuildPaths.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <cstdlib>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
bool contains(const std::vector<std::string>& list, const std::string& item)
{
	return std::find(list.begin(), list.end(), item) != list.end();
}

/// Everything the test plug-in registers, as the host sees it now.
struct HostView
{
	HostView()
	{
		for (const AlgorithmFactory* f : FactoryRegistry::instance().algorithmFactories())
			algorithmFactories.push_back(f->name());
		annotationFactories = FactoryRegistry::instance().annotationFactories().size();
		controllerFactories = FactoryRegistry::instance().controllerFactories().size();
		component = DataComponentFactory::get().isRegistered("TestComponent");
		handler = DataDisplayHandlerFactory::isRegistered("Test.TextDisplayHandler");
		listing = contains(PluginListings::names(), "Test listing");
		repository = Resource::contains("KestrionTestPlugin", "hello.txt");
		guard = contains(PluginAutoRegistrationGuard::loadedPluginIds(), "Kestrion.Test");
		fileBlock = KestrionFile::pluginForType(7000) != nullptr;
	}
	std::vector<std::string> algorithmFactories;
	std::size_t annotationFactories, controllerFactories;
	bool component, handler, listing, repository, guard, fileBlock;
};

void expectNothingRegistered()
{
	const HostView view;
	EXPECT_TRUE(view.algorithmFactories.empty());
	EXPECT_EQ(view.annotationFactories, 0u);
	EXPECT_EQ(view.controllerFactories, 0u);
	EXPECT_FALSE(view.component);
	EXPECT_FALSE(view.handler);
	EXPECT_FALSE(view.listing);
	EXPECT_FALSE(view.repository);
	EXPECT_FALSE(view.fileBlock);
}

TEST(PluginLoader, LoadsRecordsAndTakesEverythingBackAtUnload)
{
	expectNothingRegistered();
	{
		Log::ScopedCapture capture;
		std::unique_ptr<LoadedPlugin> plugin = PluginLoader::load(BuildPaths::testPlugin);
		ASSERT_NE(plugin, nullptr) << ::testing::PrintToString(capture.texts());
		EXPECT_EQ(plugin->id(), "Kestrion.Test");
		EXPECT_EQ(plugin->descriptor().field("buildflags"), "TEST:1,NOT_A_BUILD");
		EXPECT_EQ(plugin->descriptor().first, 42u);
		EXPECT_EQ(plugin->plugin().description(), "Test-only plug-in.");
		EXPECT_EQ(plugin->registrations().dataComponents, std::vector<std::string>{"TestComponent"});
		EXPECT_EQ(plugin->registrations().displayHandlers, std::vector<std::string>{"Test.TextDisplayHandler"});
		EXPECT_EQ(plugin->registrations().listings, std::vector<std::string>{"Test listing"});
		EXPECT_EQ(plugin->registrations().fileBlocks, std::vector<std::uint32_t>{7000});

		const HostView view;
		EXPECT_EQ(view.algorithmFactories, std::vector<std::string>{"Test"});
		EXPECT_EQ(view.annotationFactories, 1u);
		EXPECT_EQ(view.controllerFactories, 1u);
		EXPECT_TRUE(view.component && view.handler && view.listing && view.repository && view.guard && view.fileBlock);
		const auto* descriptor = FactoryRegistry::instance().findAlgorithm("Test;Generate Text");
		ASSERT_NE(descriptor, nullptr);
		EXPECT_EQ(descriptor->id, "Test.GenerateText");
		EXPECT_EQ(FactoryRegistry::instance().findAlgorithm("Test.GenerateText"), descriptor);
		EXPECT_EQ(PluginListings::entries("Test listing"), (std::vector<std::string>{"one", "two"}));
	}
	expectNothingRegistered();
	// The guard lives as long as the library's mapping. Whether closing unmaps depends on the build
	// (the test plug-in is built to allow it); either way the guard is listed exactly while mapped.
	void* still = dlopen(BuildPaths::testPlugin, RTLD_NOW | RTLD_NOLOAD);
	EXPECT_EQ(HostView().guard, still != nullptr);
	if (still)
		dlclose(still);
}

TEST(PluginLoader, RejectsBadDescriptorsBeforeCreatingThePlugin)
{
	struct Case
	{
		const char* path;
		std::string reason;
	};
	// The rejected variants abort in kestrionCreatePlugin: reaching it would end the test.
	const std::vector<Case> cases = {
		{BuildPaths::testPluginBadPrefix, "the descriptor text does not begin with \"__KESTRION_PLUGIN_V2_MAGIC_STRING__|\""},
		{BuildPaths::testPluginNoHostVersion, "the descriptor has no \"hostversion=\" field"},
		{BuildPaths::coreLibrary, "it exports no kestrionPluginDescriptor"},
		{BuildPaths::testPluginShortRecord, "kestrionPluginDescriptor has 8 bytes, less than a descriptor record (24)"},
		{BuildPaths::testPluginWildText, "the descriptor text lies outside the library's segments"},
	};
	for (const Case& c : cases)
	{
		Log::ScopedCapture capture;
		EXPECT_EQ(PluginLoader::load(c.path), nullptr);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Cannot load plug-in " + std::string(c.path) + ": " + c.reason});
		EXPECT_FALSE(PluginLoader::readDescriptor(c.path).has_value());
	}
	Log::ScopedCapture capture;
	EXPECT_EQ(PluginLoader::load("/nonexistent/libNothing.so"), nullptr);
	ASSERT_EQ(capture.texts(Log::Error).size(), 1u);
	EXPECT_EQ(capture.texts(Log::Error)[0].rfind("Cannot load plug-in /nonexistent/libNothing.so: ", 0), 0u);
	expectNothingRegistered();
}

TEST(PluginLoader, RefusesDamagedFilesBeforeOpeningThem)
{
	std::ifstream in(BuildPaths::testPlugin, std::ios::binary);
	const std::string library((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_GT(library.size(), 8192u);
	auto patched = [&library](std::size_t offset, char byte) {
		std::string copy = library;
		copy[offset] = byte;
		return copy;
	};
	struct Case
	{
		std::string bytes;
		std::string reason;
	};
	// Offsets in the 64-bit ELF header: 4 class, 16 type, 18 machine.
	const std::vector<Case> cases = {
		{library.substr(0, 40), "the file is not an ELF shared object"},
		{patched(0, 'X'), "the file is not an ELF shared object"},
		{patched(16, ET_EXEC), "the file is not an ELF shared object"},
		{patched(4, ELFCLASS32), "the file is built for another kind of machine"},
		{patched(18, char(EM_S390)), "the file is built for another kind of machine"},
		{library.substr(0, 72), "the file is damaged or truncated: its program headers lie outside it"},
		{library.substr(0, 4096), "the file is damaged or truncated: segment "},
	};
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/libDamaged.so";
	for (const Case& c : cases)
	{
		std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
		Log::ScopedCapture capture;
		EXPECT_EQ(PluginLoader::load(path), nullptr);
		EXPECT_FALSE(PluginLoader::readDescriptor(path));
		const std::vector<std::string> errors = capture.texts(Log::Error);
		ASSERT_EQ(errors.size(), 2u) << c.reason;
		EXPECT_EQ(errors[0].rfind("Cannot load plug-in " + path + ": " + c.reason, 0), 0u) << errors[0];
	}
	expectNothingRegistered();
}

TEST(PluginLoader, FailedInitialisationIsUndone)
{
	struct Case
	{
		const char* variable;
		const char* value;
		std::string reason;
	};
	for (const Case& c : {Case{"KESTRION_TEST_PLUGIN_INIT_RESULT", "5", "its initialisation returned 5"},
			 Case{"KESTRION_TEST_PLUGIN_INIT_THROW", "1", "creating or initialising the plug-in threw: refused by the test"}})
	{
		setenv(c.variable, c.value, 1);
		Log::ScopedCapture capture;
		EXPECT_EQ(PluginLoader::load(BuildPaths::testPlugin), nullptr);
		unsetenv(c.variable);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Cannot load plug-in " + std::string(BuildPaths::testPlugin) + ": " + c.reason});
		expectNothingRegistered();
	}
}
}

// A plug-in that publishes a listing under a name already taken leaves the one there: taking its
// place would leave the host, once the plug-in is unloaded, a lister whose code is gone.
TEST(PluginLoader, AListingNameAlreadyTakenKeepsItsLister)
{
	PluginListings::publish("Test listing", [] { return std::vector<std::string>{"host"}; });
	{
		Log::ScopedCapture capture;
		std::unique_ptr<LoadedPlugin> plugin = PluginLoader::load(BuildPaths::testPlugin);
		ASSERT_NE(plugin, nullptr);
		EXPECT_TRUE(plugin->registrations().listings.empty());
		EXPECT_EQ(PluginListings::entries("Test listing"), std::vector<std::string>{"host"});
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Listing 'Test listing' is already published."});
	}
	EXPECT_EQ(PluginListings::entries("Test listing"), std::vector<std::string>{"host"});
	PluginListings::withdraw("Test listing");
	expectNothingRegistered();
}

// A named pipe at the path (put there after the caller looked) is refused at once: opening it for
// reading would wait for a writer that never comes.
TEST(PluginLoader, RefusesAPipeWithoutWaitingOnIt)
{
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/libPipe.so";
	ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
	Log::ScopedCapture capture;
	auto loading = std::async(std::launch::async, [&] { return PluginLoader::load(path) == nullptr && !PluginLoader::readDescriptor(path); });
	if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
	{
		// Let each waiting open through, so that the test can end.
		do
			if (const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
				::close(writer);
		while (loading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready);
		FAIL() << "the loader waited on the pipe";
	}
	EXPECT_TRUE(loading.get());
	const std::vector<std::string> errors = capture.texts(Log::Error);
	ASSERT_EQ(errors.size(), 2u);
	EXPECT_EQ(errors[0], "Cannot load plug-in " + path + ": it is not a regular file");
}
}

namespace Kestrion
{
// A library replaced between its check and its loading (here, over and over, by a truncated copy)
// is loaded only as the file that was checked: loading the copy unchecked would map segments past
// its end, and touching them kills the process.
TEST(PluginLoader, LoadsTheFileItCheckedWhileThePathIsSwapped)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	std::ifstream in(BuildPaths::testPlugin, std::ios::binary);
	const std::string library((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	Filesystem::TemporaryDirectory folder;
	const std::string base = folder.path().string() + "/";
	std::ofstream(base + "whole", std::ios::binary) << library;
	std::ofstream(base + "cut", std::ios::binary) << library.substr(0, 4096);
	const std::string path = base + "libSwapped.so";
	std::ofstream(path, std::ios::binary) << library;
	EXPECT_EXIT(
		{
			std::atomic<bool> done{false};
			std::thread swapper([&] {
				for (unsigned i = 0; !done; ++i)
				{
					const std::string next = base + "next";
					::unlink(next.c_str());
					if (::link((base + (i % 2 ? "cut" : "whole")).c_str(), next.c_str()) == 0)
						::rename(next.c_str(), path.c_str());
				}
			});
			Log::ScopedCapture capture;
			int loaded = 0;
			for (int round = 0; round < 3000; ++round)
				loaded += PluginLoader::readDescriptor(path) ? 1 : 0;
			done = true;
			swapper.join();
			std::fprintf(stderr, "loaded %d times\n", loaded);
			std::exit(0);
		},
		::testing::ExitedWithCode(0), "loaded [0-9]+ times");
}

// A library that stays loaded after its loader closed it (held elsewhere here) keeps the name it
// was opened under: that name's file stays open, so that another library is never taken for it,
// and loading the same file again reuses it instead of opening one file more each time.
TEST(PluginLoader, ALibraryThatStaysLoadedIsNotTakenForAnother)
{
	const auto openFiles = [] {
		return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
	};
	void* held = dlopen(BuildPaths::testPlugin, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(held, nullptr);
	ASSERT_TRUE(PluginLoader::readDescriptor(BuildPaths::testPlugin));
	const auto before = openFiles();
	for (int i = 0; i < 20; ++i)
		ASSERT_TRUE(PluginLoader::readDescriptor(BuildPaths::testPlugin));
	EXPECT_EQ(openFiles(), before);
	Log::ScopedCapture capture;
	EXPECT_FALSE(PluginLoader::readDescriptor(BuildPaths::testPluginNoHostVersion));
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Cannot load plug-in " + std::string(BuildPaths::testPluginNoHostVersion) + ": the descriptor has no \"hostversion=\" field"});
	dlclose(held);
}
}
