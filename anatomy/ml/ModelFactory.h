#pragma once
// Interface for other modules: nothing in this module calls it, only its tests do; it is not dead code.

#include "host/core/Properties.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion::ML
{
class MachineLearningModel;
}

namespace Kestrion::AnatomyPlugin
{
/// A registry of machine-learning model sets by name and version, for other modules. A set
/// describes models by name; a description gives, per engine, the path of the model file.
/// Registered sets are immutable and shared: a holder keeps a set valid after it was replaced.
/// Not synchronised: one registry must not change while another thread uses it.
class ModelFactory
{
public:
	/// One model: its name, texts carried along, and the model path per engine.
	struct ModelInfo
	{
		ModelInfo() = default;
		ModelInfo(std::string name, const std::vector<std::string>& stringList, const std::map<std::string, std::string>& enginePaths);

		/// The path stored for the engine (also the empty one); nothing when there is none.
		static std::optional<std::string> modelPath(const ModelInfo& info, const std::string& engine);

		std::string name;
		std::vector<std::string> stringList;
		std::map<std::string, std::string> enginePaths;
		Properties properties;
	};

	/// A named, versioned set of model descriptions.
	struct ModelSet
	{
		ModelSet() = default;
		/// Descriptions are added in list order without replacing: of two with one name the first stays.
		ModelSet(std::string name, std::string version, const std::vector<ModelInfo>& models);

		/// Inserts the description under its name; an existing one stays unless `replace`.
		void addModelInfo(ModelInfo info, bool replace);
		void addModelInfo(std::string name, const std::vector<std::string>& stringList, const std::map<std::string, std::string>& enginePaths);
		/// Inserts or replaces, and returns the stored description.
		ModelInfo& addOrReplaceModelInfo(std::string name, const std::vector<std::string>& stringList,
			const std::map<std::string, std::string>& enginePaths);
		/// True when the model has an entry for the engine, whatever its path.
		bool hasModel(const std::string& model, const std::string& engine) const;

		std::string name;
		std::string version;
		std::map<std::string, ModelInfo> models;
		Properties properties;
	};

	/// Engines are named by text; this type carries nothing.
	struct MLEngine
	{
		MLEngine() = default;
		MLEngine(const MLEngine&) = default;
		MLEngine(MLEngine&&) = default;
		MLEngine& operator=(const MLEngine&) { return *this; }
		MLEngine& operator=(MLEngine&&) { return *this; }
	};

	using SetId = std::pair<std::string, std::string>;

	ModelFactory() = default;
	ModelFactory(ModelFactory&&) = default;
	ModelFactory& operator=(ModelFactory&&) = default;
	~ModelFactory();

	/// A copy of the registry that shares the set objects.
	ModelFactory clone() const;

	/// Stores a copy of the set under its name and version (a set there before is released, with
	/// a warning), makes it the last registered and, with `makeDefault`, the default.
	void registerModelSet(const ModelSet& set, bool makeDefault);

	/// The set of exactly that name and version; null otherwise.
	std::shared_ptr<const ModelSet> modelSet(const std::string& name, const std::string& version) const;
	std::shared_ptr<const ModelSet> defaultModelSet() const;
	std::shared_ptr<const ModelSet> lastRegisteredModelSet() const;
	/// Set names, ascending.
	std::vector<std::string> modelSetNames() const;
	/// The versions of a set name, ascending; empty for an unknown name.
	std::vector<std::string> modelSetVersions(const std::string& name) const;

	/// The path of a model for an engine; nothing when set, model or engine entry is missing.
	std::optional<std::string> modelPath(const std::string& set, const std::string& version, const std::string& model,
		const std::string& engine) const;
	/// True when `modelPath` gives a path that is not empty.
	bool hasModel(const std::string& set, const std::string& version, const std::string& model, const std::string& engine) const;
	/// True when any version of any set describes a model of that name.
	bool anyModelAvailable(const std::string& model) const;

	/// Creates the model through the host's machine-learning library; null on any failure. The
	/// lookup failures are reported only with `logErrors`; a failing creation always is. The
	/// host reads model files only below its model root and runs only engines compiled into the
	/// process.
	std::unique_ptr<ML::MachineLearningModel> createModel(const std::string& set, const std::string& version, const std::string& model,
		const std::string& engine, bool logErrors) const;

private:
	ModelFactory(const ModelFactory&) = default;

	SetId m_defaultSetId;
	std::map<std::string, std::map<std::string, std::shared_ptr<const ModelSet>>> m_modelSets;
	SetId m_lastRegisteredSetId;
};
}
