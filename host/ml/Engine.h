#pragma once

#include "host/ml/MachineLearningModel.h"

#include <memory>
#include <string>
#include <vector>

namespace Kestrion::ML
{
/// A machine-learning engine compiled into this process, which turns the settings of a model
/// file into a model. The registry holds engines by name; it is filled by code, never from a
/// name given at run time, so no name can make the process load a library. The engines built
/// into this library are registered on first use of the registry. Thread-safe.
class Engine
{
public:
	virtual ~Engine();

	/// The name model files start with; not empty, no white space.
	virtual std::string name() const = 0;
	/// True when the engine can run models now.
	virtual bool isReady() const { return true; }
	/// The model for the settings that follow the engine's name in a model file; null, with the
	/// reason logged, for settings the engine refuses or an output it cannot give.
	virtual std::unique_ptr<MachineLearningModel> createModel(const std::string& settings, PredictionOutput output) const = 0;

	/// Adds an engine; false (error logged) for null, an unusable name or a name already taken.
	static bool registerEngine(std::unique_ptr<Engine> engine);
	/// Removes and destroys the engine of that name; false when there is none.
	static bool unregisterEngine(const std::string& name);
	/// True when an engine of that name is registered and, with `requireReady`, ready.
	static bool isRegistered(const std::string& name, bool requireReady);
	/// The registered names, ascending.
	static std::vector<std::string> names();
	/// Builds a model with the engine of that name; null (error logged) when there is none.
	static std::unique_ptr<MachineLearningModel> createModel(const std::string& engine, const std::string& settings, PredictionOutput output);
};
}
