/*
 * Keeps the engines of the process in one map guarded by a mutex, and builds models through it.
 * Lookups copy the shared pointer under the lock and call the engine after releasing it, so an
 * engine may use the registry while it builds a model.
 */
#include "host/ml/Engine.h"

#include "host/core/Log.h"
#include "host/ml/GaussianHeatmapEngine.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace Kestrion::ML
{
namespace
{
const char* const category = "ML.Engine";

struct Registry
{
	std::mutex mutex;
	std::map<std::string, std::shared_ptr<const Engine>> engines;

	Registry()
	{
		auto builtIn = std::make_shared<GaussianHeatmapEngine>();
		// std::move is only a cast here: emplace takes the pointer after both arguments are
		// evaluated, so name() still has its engine.
		engines.emplace(builtIn->name(), std::move(builtIn));
	}
};

Registry& registry()
{
	// Built at the first call, by one thread, so the built-in engine is there before any lookup.
	static Registry instance;
	return instance;
}

std::shared_ptr<const Engine> find(const std::string& name)
{
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	const auto it = r.engines.find(name);
	return it == r.engines.end() ? nullptr : it->second;
}
}

Engine::~Engine() = default;

bool Engine::registerEngine(std::unique_ptr<Engine> engine)
{
	if (!engine)
	{
		Log::log(Log::Error, category, "Cannot register a null engine");
		return false;
	}
	const std::string name = engine->name();
	// A model file's engine name ends at the first white space, so a name containing some could
	// not be matched.
	if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
	{
		Log::log(Log::Error, category, "Cannot register an engine named '" + name + "'");
		return false;
	}
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	// emplace leaves an existing entry alone: the first engine of a name stays.
	if (!r.engines.emplace(name, std::shared_ptr<const Engine>(std::move(engine))).second)
	{
		Log::log(Log::Error, category, "An engine named '" + name + "' is registered already");
		return false;
	}
	return true;
}

bool Engine::unregisterEngine(const std::string& name)
{
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	// The last share may go here, under the lock, so an engine's destructor must not call the
	// registry.
	return r.engines.erase(name) > 0;
}

bool Engine::isRegistered(const std::string& name, bool requireReady)
{
	const std::shared_ptr<const Engine> engine = find(name);
	return engine && (!requireReady || engine->isReady());
}

std::vector<std::string> Engine::names()
{
	Registry& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	std::vector<std::string> out;
	for (const auto& entry : r.engines)
		out.push_back(entry.first);
	return out;
}

std::unique_ptr<MachineLearningModel> Engine::createModel(const std::string& engine, const std::string& settings, PredictionOutput output)
{
	// Held by a share, so that unregistering meanwhile cannot pull the engine away.
	const std::shared_ptr<const Engine> found = find(engine);
	if (!found)
	{
		Log::log(Log::Error, category, "No engine named '" + engine + "' is registered");
		return nullptr;
	}
	return found->createModel(settings, output);
}
}
