/*
 * Opens a plug-in library, starts the plug-in in it and later takes both down again. `load` fills
 * one LoadedPlugin step by step (library, descriptor, object, identifier, registrations), so a
 * return after a failed step leaves it to the destructor to undo what was recorded so far. What
 * `init` adds to the host's registries is found by comparing their contents before and after the
 * call; the plug-in does not report it. `unload` depends on its order: registrations first, then
 * the object, the library last, because the earlier steps may still need code that lives in it.
 */
#include "host/lib/algorithm/PluginLoader.h"

#include "host/core/Log.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/algorithm/KestrionLibPlugin.h"
#include "host/lib/algorithm/PluginListings.h"
#include "host/lib/data/DataComponentFactory.h"
#include "host/lib/display/DataDisplayHandlerFactory.h"
#include "host/lib/io/KestrionFile.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.PluginLoader";

using CreatePluginFunction = PluginBase* (*)();
using PluginIdFunction = const char* (*)();

// The member initialisers query the four registries, so the place where a Snapshot is defined
// decides which moment it shows.
struct Snapshot
{
	std::vector<std::string> dataComponents = DataComponentFactory::get().ids();
	std::vector<std::string> displayHandlers = DataDisplayHandlerFactory::names();
	std::vector<std::string> listings = PluginListings::names();
	std::vector<std::uint32_t> fileBlocks = KestrionFile::pluginTypeIds();
};

/// What `after` holds and `before` does not; both ascending.
template <typename T>
std::vector<T> added(const std::vector<T>& before, const std::vector<T>& after)
{
	// set_difference needs both lists sorted the same way. With {a, c} before and {a, b, c} after
	// the result is {b}; a name that disappeared in between is not reported.
	std::vector<T> out;
	std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(out));
	return out;
}

/// The registrations made since the snapshot was taken.
LoadedPlugin::Registrations addedSince(const Snapshot& before)
{
	const Snapshot after;
	// An entry present in both snapshots stays out, even if the plug-in tried to register it
	// again, so `unload` does not remove what was there before it.
	return {added(before.dataComponents, after.dataComponents), added(before.displayHandlers, after.displayHandlers),
		added(before.listings, after.listings), added(before.fileBlocks, after.fileBlocks)};
}

void fail(const std::string& path, const std::string& reason)
{
	Log::log(Log::Error, category, "Cannot load plug-in " + path + ": " + reason);
}

struct AddressRange
{
	// `end` is exclusive: it is the first address after the segment.
	std::uintptr_t begin, end;
};

/// The readable loaded segments of an opened library, in memory.
std::vector<AddressRange> readableSegments(void* handle)
{
	link_map* map = nullptr;
	// The empty list returned on failure makes `readableFrom` answer 0, so `descriptorOf` refuses
	// the library instead of reading unchecked addresses.
	if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
		return {};
	struct Search
	{
		const link_map* map;
		std::vector<AddressRange> ranges;
	} search{map, {}};
	// The callback is a plain function pointer and cannot capture, so the wanted library and the
	// result travel through the `data` pointer.
	dl_iterate_phdr(
		[](dl_phdr_info* info, std::size_t, void* data) {
			auto& s = *static_cast<Search*>(data);
			if (info->dlpi_addr != s.map->l_addr || std::strcmp(info->dlpi_name, s.map->l_name) != 0)
				return 0;
			for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
			{
				// p_vaddr is relative to the load address: a library loaded at 0x7f0000000000 with
				// p_vaddr 0x1000 has its segment begin at 0x7f0000001000. The length is p_memsz,
				// as the zero-filled tail beyond the file content is mapped too.
				const ElfW(Phdr)& segment = info->dlpi_phdr[i];
				if (segment.p_type == PT_LOAD && (segment.p_flags & PF_R))
					s.ranges.push_back({info->dlpi_addr + segment.p_vaddr, info->dlpi_addr + segment.p_vaddr + segment.p_memsz});
			}
			// A value other than 0 ends the iteration; the library has been found.
			return 1;
		},
		&search);
	return search.ranges;
}

/// How many bytes from the address on lie inside one of the ranges; 0 outside all of them.
std::size_t readableFrom(const void* address, const std::vector<AddressRange>& ranges)
{
	const auto at = reinterpret_cast<std::uintptr_t>(address);
	// For a range from 0x1000 to 0x3000 the address 0x2ff0 gives 16, too few for the 24 bytes of a
	// descriptor record. Ranges are not joined, so an object that runs from one segment into the
	// next counts only up to the first one's end.
	for (const AddressRange& range : ranges)
		if (at >= range.begin && at < range.end)
			return range.end - at;
	return 0;
}

/// The checked descriptor of an opened library; null with the reason logged. The record and its
/// text come from the library, so both are checked against its segments before they are read.
std::optional<PluginDescriptor> descriptorOf(void* handle, const std::string& path)
{
	dlerror();
	const void* symbol = dlsym(handle, "kestrionPluginDescriptor");
	if (!symbol)
	{
		fail(path, "it exports no kestrionPluginDescriptor");
		return std::nullopt;
	}
	Dl_info info{};
	void* found = nullptr;
	// dladdr1 finds the symbol that covers an address, which may be a different one, so its start
	// must equal the address dlsym gave before its size can be trusted to belong to the
	// descriptor.
	if (!dladdr1(symbol, &info, &found, RTLD_DL_SYMENT) || !found || info.dli_saddr != symbol)
	{
		fail(path, "the size of kestrionPluginDescriptor cannot be read");
		return std::nullopt;
	}
	const auto* entry = static_cast<const ElfW(Sym)*>(found);
	// A larger symbol is accepted and only its first 24 bytes are used; a smaller one would have
	// the copy below read into whatever follows it.
	if (entry->st_size < sizeof(PluginDescriptorRecord))
	{
		fail(path, "kestrionPluginDescriptor has " + std::to_string(entry->st_size) + " bytes, less than a descriptor record (" +
					   std::to_string(sizeof(PluginDescriptorRecord)) + ")");
		return std::nullopt;
	}
	const std::vector<AddressRange> segments = readableSegments(handle);
	if (readableFrom(symbol, segments) < sizeof(PluginDescriptorRecord))
	{
		fail(path, "kestrionPluginDescriptor lies outside the library's segments");
		return std::nullopt;
	}
	PluginDescriptorRecord record;
	std::memcpy(&record, symbol, sizeof(record));
	// A null text skips the segment check and goes to `PluginDescriptor::read` with 0 readable
	// bytes. Otherwise `readable` bounds the search for the terminating zero, so a text without
	// one is not followed past its segment.
	const std::size_t readable = record.text ? readableFrom(record.text, segments) : 0;
	if (record.text && readable == 0)
	{
		fail(path, "the descriptor text lies outside the library's segments");
		return std::nullopt;
	}
	std::string error;
	std::optional<PluginDescriptor> descriptor = PluginDescriptor::read(record, error, readable);
	if (!descriptor)
		fail(path, error);
	return descriptor;
}

/// Opens the library once its file has passed the shared-object check; no handle with the reason logged.
CheckedLibrary openChecked(const std::string& path)
{
	std::string error;
	CheckedLibrary library = CheckedLibrary::open(path, RTLD_NOW | RTLD_LOCAL, error);
	if (!library.handle)
		fail(path, error);
	return library;
}
}

LoadedPlugin::~LoadedPlugin()
{
	unload();
}

void LoadedPlugin::unload()
{
	// The registries may hold functions and objects whose code is in the library, so the entries
	// must be gone before it is closed.
	for (const std::string& name : m_registrations.listings)
		PluginListings::withdraw(name);
	for (const std::string& name : m_registrations.displayHandlers)
		DataDisplayHandlerFactory::unregisterHandler(name);
	for (const std::string& id : m_registrations.dataComponents)
		DataComponentFactory::get().unregisterComponent(id);
	for (const std::uint32_t typeId : m_registrations.fileBlocks)
		KestrionFile::removePlugin(typeId);
	// Cleared so that a second call, such as the destructor's after an explicit unload, does not
	// remove names that somebody else has registered since.
	m_registrations = {};
	if (m_plugin)
	{
		// The plug-in's address is the key for its factories, so they are removed while the object
		// still exists. Its destructor is library code and has to run before the close below.
		FactoryRegistry::instance().removeOwnedBy(m_plugin.get());
		m_plugin.reset();
	}
	if (std::string error; !m_library.close(error))
		Log::log(Log::Warning, category, "Closing plug-in library " + m_path + " failed: " + error);
}

std::optional<PluginDescriptor> PluginLoader::readDescriptor(const std::string& path)
{
	CheckedLibrary library = openChecked(path);
	if (!library.handle)
		return std::nullopt;
	std::optional<PluginDescriptor> descriptor = descriptorOf(library.handle, path);
	std::string error;
	// The descriptor holds its own copies of the texts, so it stays valid after the close. A
	// failure to close does not affect the result and is not logged.
	library.close(error);
	return descriptor;
}

std::unique_ptr<LoadedPlugin> PluginLoader::load(const std::string& path, ApplicationController* application)
{
	std::unique_ptr<LoadedPlugin> loaded(new LoadedPlugin);
	loaded->m_path = path;
	loaded->m_library = openChecked(path);
	if (!loaded->m_library.handle)
		return nullptr;

	std::optional<PluginDescriptor> descriptor = descriptorOf(loaded->m_library.handle, path);
	if (!descriptor)
		return nullptr;
	loaded->m_descriptor = std::move(*descriptor);

	auto pluginId = reinterpret_cast<PluginIdFunction>(dlsym(loaded->m_library.handle, "kestrionPluginId"));
	auto createPlugin = reinterpret_cast<CreatePluginFunction>(dlsym(loaded->m_library.handle, "kestrionCreatePlugin"));
	if (!pluginId || !createPlugin)
	{
		// When both functions are missing, the message names kestrionPluginId.
		fail(path, std::string("it exports no ") + (pluginId ? "kestrionCreatePlugin" : "kestrionPluginId"));
		return nullptr;
	}

	// Taken after the library was opened: what its static objects registered on loading is already
	// in here and does not count as added by the plug-in.
	const Snapshot before;
	try
	{
		loaded->m_plugin.reset(createPlugin());
		if (!loaded->m_plugin)
		{
			fail(path, "kestrionCreatePlugin returned no plug-in");
			return nullptr;
		}
		const char* id = pluginId();
		if (!id || !*id)
		{
			fail(path, "kestrionPluginId returned no identifier");
			return nullptr;
		}
		loaded->m_id = id;
		// The application is handed over before `init`, so that `init` can use it. A plug-in of
		// another type, or a load without an application, skips this step.
		if (auto* libPlugin = dynamic_cast<KestrionLibPlugin*>(loaded->m_plugin.get()); libPlugin && application)
			libPlugin->setApplicationController(*application);

		const std::int32_t result = loaded->m_plugin->init();
		// Recorded before the result is judged, so that a plug-in whose `init` fails after
		// registering something has it taken back when `loaded` is destroyed.
		loaded->m_registrations = addedSince(before);
		if (result != 0)
		{
			fail(path, "its initialisation returned " + std::to_string(result));
			return nullptr;
		}
	}
	catch (const std::exception& e)
	{
		// What init registered before it threw is recorded now, so the unload takes it back.
		loaded->m_registrations = addedSince(before);
		// Logged before the return destroys `loaded`, because the exception's `what` may be code
		// in the library that this closes.
		fail(path, std::string("creating or initialising the plug-in threw: ") + e.what());
		return nullptr;
	}
	catch (...)
	{
		loaded->m_registrations = addedSince(before);
		fail(path, "creating or initialising the plug-in threw an unknown exception");
		return nullptr;
	}
	Log::logf(Log::Detail, category, "Loaded plug-in {} from {}", loaded->m_id, path);
	return loaded;
}
}
