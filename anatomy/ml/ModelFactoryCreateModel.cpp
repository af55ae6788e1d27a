/*
 * Turns the names of a set, version, model and engine into a model object in two stages: lookups
 * in the registry, then creation by the host library. Each failure ends in a null pointer, and
 * exceptions from the creation become error messages.
 */
#include "anatomy/ml/ModelFactory.h"

#include "host/core/Log.h"
#include "host/ml/Engine.h"
#include "host/ml/MachineLearningModel.h"

#include <exception>

namespace Kestrion::AnatomyPlugin
{
namespace
{
const char* const category = "AnatomyPlugin.ModelFactory";

void error(const std::string& text)
{
	Log::log(Log::Error, category, text);
}
}

std::unique_ptr<ML::MachineLearningModel> ModelFactory::createModel(const std::string& set, const std::string& version,
	const std::string& model, const std::string& engine, bool logErrors) const
{
	// Held for the whole call, so that a set replaced meanwhile stays valid.
	const std::shared_ptr<const ModelSet> found = modelSet(set, version);
	if (!found)
	{
		if (logErrors)
			error("Invalid model set " + set + "with version '" + version + "' specified");
		return nullptr;
	}
	const auto info = found->models.find(model);
	if (info == found->models.end())
	{
		if (logErrors)
			error("Model set " + set + " version " + version + " does not contain a " + model);
		return nullptr;
	}
	const std::optional<std::string> path = ModelInfo::modelPath(info->second, engine);
	// The order matters: the path is dereferenced only once it is known to exist, and the engine
	// is asked about last. A missing entry, an empty path and an unregistered engine share the one
	// message at the end.
	if (path && !path->empty() && ML::Engine::isRegistered(engine, true))
	{
		// Whatever the creation throws stays inside the module.
		try
		{
			std::unique_ptr<ML::MachineLearningModel> created = ML::MachineLearningModel::create(*path, ML::PredictionOutput::Image, engine);
			if (!created)
				error("Could not create model");
			return created;
		}
		catch (const std::exception& e)
		{
			error("Creating model " + *path + " failed: " + e.what());
		}
		catch (...)
		{
			error("Creating model " + *path + " failed: unknown exception");
		}
		// Reached only after one of the handlers above, since the try block itself returns, with
		// or without a model.
		return nullptr;
	}
	if (logErrors)
		error("Model path is empty or ML engine is not configured correctly for model " + model + " from set name='" + set + "' version='" +
			  version + "' engine='" + engine + "'");
	return nullptr;
}
}
