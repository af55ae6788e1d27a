/*
 * Keeps model sets in a two-level map, from set name to version to set, and answers lookups from
 * it. Registration stores a constant copy behind a shared pointer, so queries can hand sets out
 * without copying them. The default and the last registered set are remembered as ids and looked
 * up again on each request. Lookups go through find, so asking for an unknown name adds no entry.
 */
#include "anatomy/ml/ModelFactory.h"

#include "host/core/Log.h"

namespace Kestrion::AnatomyPlugin
{
namespace
{
const char* const category = "AnatomyPlugin.ModelFactory";
}

ModelFactory::ModelInfo::ModelInfo(std::string name, const std::vector<std::string>& stringList,
	const std::map<std::string, std::string>& enginePaths)
	: name(std::move(name))
	, stringList(stringList)
	, enginePaths(enginePaths)
{
}

std::optional<std::string> ModelFactory::ModelInfo::modelPath(const ModelInfo& info, const std::string& engine)
{
	const auto it = info.enginePaths.find(engine);
	if (it == info.enginePaths.end())
		return std::nullopt;
	return it->second;
}

ModelFactory::ModelSet::ModelSet(std::string name, std::string version, const std::vector<ModelInfo>& models)
	: name(std::move(name))
	, version(std::move(version))
{
	for (const ModelInfo& info : models)
		addModelInfo(info, false);
}

void ModelFactory::ModelSet::addModelInfo(ModelInfo info, bool replace)
{
	const auto it = models.find(info.name);
	// The map's pair copies its key from info.name before the description is moved into it, so
	// using both in one call is well defined.
	if (it == models.end())
		models.emplace(info.name, std::move(info));
	else if (replace)
		it->second = std::move(info);
}

void ModelFactory::ModelSet::addModelInfo(std::string name, const std::vector<std::string>& stringList,
	const std::map<std::string, std::string>& enginePaths)
{
	addModelInfo(ModelInfo(std::move(name), stringList, enginePaths), false);
}

ModelFactory::ModelInfo& ModelFactory::ModelSet::addOrReplaceModelInfo(std::string name, const std::vector<std::string>& stringList,
	const std::map<std::string, std::string>& enginePaths)
{
	// Copied first because name is moved from below and could no longer serve as the lookup key.
	const std::string key = name;
	addModelInfo(ModelInfo(std::move(name), stringList, enginePaths), true);
	// The entry exists after the call above, so at does not throw. The reference stays valid until
	// that entry is erased from the map.
	return models.at(key);
}

bool ModelFactory::ModelSet::hasModel(const std::string& model, const std::string& engine) const
{
	const auto it = models.find(model);
	return it != models.end() && it->second.enginePaths.count(engine) > 0;
}

ModelFactory::~ModelFactory() = default;

// Copies the maps of shared pointers through the private copy constructor. A set registered later
// in one registry does not appear in the other.
ModelFactory ModelFactory::clone() const
{
	return ModelFactory(*this);
}

void ModelFactory::registerModelSet(const ModelSet& set, bool makeDefault)
{
	// Has to run before the store below, after which the lookup would succeed for new sets too.
	if (modelSet(set.name, set.version))
		Log::log(Log::Warning, category, "ModelSet " + set.name + " version " + set.version + " already exists: overwriting it.");
	m_modelSets[set.name][set.version] = std::make_shared<const ModelSet>(set);
	m_lastRegisteredSetId = {set.name, set.version};
	if (makeDefault)
		m_defaultSetId = {set.name, set.version};
}

std::shared_ptr<const ModelFactory::ModelSet> ModelFactory::modelSet(const std::string& name, const std::string& version) const
{
	const auto byName = m_modelSets.find(name);
	if (byName == m_modelSets.end())
		return nullptr;
	const auto byVersion = byName->second.find(version);
	return byVersion == byName->second.end() ? nullptr : byVersion->second;
}

// Resolves an id and not a kept pointer: registering the same name and version again, even without
// makeDefault, changes what is returned here.
std::shared_ptr<const ModelFactory::ModelSet> ModelFactory::defaultModelSet() const
{
	return modelSet(m_defaultSetId.first, m_defaultSetId.second);
}

std::shared_ptr<const ModelFactory::ModelSet> ModelFactory::lastRegisteredModelSet() const
{
	return modelSet(m_lastRegisteredSetId.first, m_lastRegisteredSetId.second);
}

std::vector<std::string> ModelFactory::modelSetNames() const
{
	std::vector<std::string> out;
	for (const auto& entry : m_modelSets)
		out.push_back(entry.first);
	return out;
}

// Versions are ordered as text, so "10" comes before "9".
std::vector<std::string> ModelFactory::modelSetVersions(const std::string& name) const
{
	std::vector<std::string> out;
	if (const auto it = m_modelSets.find(name); it != m_modelSets.end())
		for (const auto& entry : it->second)
			out.push_back(entry.first);
	return out;
}

std::optional<std::string> ModelFactory::modelPath(const std::string& set, const std::string& version, const std::string& model,
	const std::string& engine) const
{
	const std::shared_ptr<const ModelSet> found = modelSet(set, version);
	if (!found)
		return std::nullopt;
	const auto it = found->models.find(model);
	if (it == found->models.end())
		return std::nullopt;
	return ModelInfo::modelPath(it->second, engine);
}

// Stricter than ModelSet::hasModel: for an entry with an empty path that one returns true and this
// one false.
bool ModelFactory::hasModel(const std::string& set, const std::string& version, const std::string& model, const std::string& engine) const
{
	const std::optional<std::string> path = modelPath(set, version, model, engine);
	return path && !path->empty();
}

bool ModelFactory::anyModelAvailable(const std::string& model) const
{
	for (const auto& byName : m_modelSets)
		for (const auto& byVersion : byName.second)
			if (byVersion.second->models.count(model) > 0)
				return true;
	return false;
}
}
