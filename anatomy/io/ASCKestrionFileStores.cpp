#include "anatomy/io/ASCKestrionFileUtils.h"

#include "anatomy/io/UsableGeometry.h"
#include "anatomy/keys/KeyValueStore.h"
#include "anatomy/similarity/ScaledIso3.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/graph/Graph.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"

#include <fmt/format.h>

#include <set>
#include <unordered_map>

namespace Kestrion::ASCKestrionFileUtils
{
namespace
{
std::string attributesName(long long position)
{
	return fmt::format("Attributes_{}", position);
}

/// Adds a copy of an entry's attributes under the numbered name.
Properties& addAttributesCopy(Properties& block, const Properties& attributes, long long position)
{
	auto copy = std::make_unique<Properties>(attributes);
	copy->setName(attributesName(position));
	return *block.addSubProperties(std::move(copy));
}

/// Entries without a value: listed apart, so that readers which expect a value or an object
/// for every name of "Names" (older ones too) never meet them.
const char* const kEmptyNames = "EmptyNames";

const char* kindName(const Eigen::Vector3d*) { return "keypoint"; }
const char* kindName(const Eigen::Vector4d*) { return "plane"; }
const char* kindName(const Mesh*) { return "mesh"; }
const char* kindName(const PointCloud*) { return "point cloud"; }
const char* kindName(const Graph*) { return "graph"; }
const char* kindName(const SharedImageSet*) { return "image set"; }
const char* kindName(const Spline*) { return "spline"; }

/// "the mesh "K" of structure "S"", or without the structure when its name is not known.
template <typename T>
std::string entryLabel(const std::string& key, const std::string& owner)
{
	const std::string entry = fmt::format("the {} \"{}\"", kindName(static_cast<const T*>(nullptr)), key);
	return owner.empty() ? entry : fmt::format("{} of structure \"{}\"", entry, owner);
}

/// "the meshes of structure "S"", or without the structure when its name is not known.
template <typename T>
std::string storeLabel(const std::string& owner)
{
	const std::string kind = kindName(static_cast<const T*>(nullptr));
	const std::string store = fmt::format("the {}{}", kind, kind == "mesh" ? "es" : "s");
	return owner.empty() ? store : fmt::format("{} of structure \"{}\"", store, owner);
}

/// A block whose lists do not pair up is refused whole; said here, as nothing else would.
template <typename T>
bool refuseLists(const std::string& owner, const char* values)
{
	Log::logf(Log::Error, fileUtilsLogCategory, "Failed to load {}: the block's \"Names\" and \"{}\" do not pair up", storeLabel<T>(owner), values);
	return false;
}

/// Keypoints and planes hold coordinates: one that is infinite is as unusable as NaN.
template <typename Vector>
bool hasInfinity(const Vector& value)
{
	return value.array().isInf().any();
}

/// The numbered attribute sub-blocks of a store block, found by name as `subProperties` finds
/// them (the first of a name) but at once: a block holds one per entry, and a search per entry
/// would make a store of many entries cost their square.
class AttributeBlocks
{
public:
	explicit AttributeBlocks(const Properties& block)
	{
		for (const Properties* sub : block.subPropertiesAll())
			m_blocks.emplace(sub->name(), sub);
	}
	const Properties* find(long long position) const
	{
		const auto found = m_blocks.find(attributesName(position));
		return found == m_blocks.end() ? nullptr : found->second;
	}

private:
	std::unordered_map<std::string, const Properties*> m_blocks;
};

/// Replaces an entry's attributes with the numbered sub-block, when there is one. The attribute
/// set keeps its own name: the number is only where it was filed.
template <typename Entry>
void replaceAttributes(Entry& entry, const AttributeBlocks& blocks, long long position)
{
	const Properties* saved = blocks.find(position);
	if (!saved)
		return;
	entry.modifyAttributes([saved](Properties& attributes) {
		const std::string name = attributes.name();
		attributes = *saved;
		attributes.setName(name);
	});
}

/// The entry of a key once its value was set, or null: a receiver of the announcement may have
/// taken it out of the store.
template <typename Store>
typename Store::Entry* entryAfterAnnouncement(Store& store, const std::string& key)
{
	const auto found = store.entries.find(key);
	return found == store.entries.end() ? nullptr : &found->second;
}

/// The store keys of the names of a block: each legacy name translated, unless the block also
/// names its current key.
std::vector<std::string> storeKeys(const std::vector<std::string>& names, const Properties& block)
{
	std::set<std::string> present;
	for (const char* list : {"Names", kEmptyNames})
	{
		std::vector<std::string> listed;
		if (block.param(list, listed))
			present.insert(listed.begin(), listed.end());
	}
	std::vector<std::string> keys;
	keys.reserve(names.size());
	for (const std::string& name : names)
	{
		std::string key = name;
		translateLegacyIdentifier(key);
		// A store that holds both texts must keep both entries: the current key wins its place.
		if (key != name && present.count(key))
		{
			Log::logf(Log::Warning, fileUtilsLogCategory, "Keeping {} under its own name: the store also holds {}", name, key);
			key = name;
		}
		keys.push_back(std::move(key));
	}
	return keys;
}

template <typename Store>
void saveEmptyEntries(const Store& store, Properties& block)
{
	std::vector<std::string> empty;
	for (const auto& [key, entry] : store.entries)
		if (!Store::Traits::hasObject(entry.value()))
			empty.push_back(key);
	if (!empty.empty())
		block.setParam(kEmptyNames, empty);
}

template <typename Store>
void loadEmptyEntries(Store& store, const Properties& block)
{
	std::vector<std::string> empty;
	if (!block.param(kEmptyNames, empty))
		return;
	for (const std::string& key : storeKeys(empty, block))
		store[key];
}
}

template <typename T>
void saveValueStore(const KeyValueStore<T>& store, Properties& block)
{
	std::vector<std::string> names;
	std::vector<T> values;
	long long position = 0;
	for (const auto& [key, entry] : store.entries)
	{
		names.push_back(key);
		values.push_back(entry.value());
		// An entry without a value has no attributes to keep (the store refuses to change them).
		addAttributesCopy(block, entry.isValid() ? entry.attributes() : Properties(), position++);
	}
	block.setParam("Names", names);
	block.setParam("Values", values);
	// An empty plane holds a value the reader would take (planes have no value test): it is named
	// apart so that it comes back empty. Empty keypoints hold NaN, which says so already.
	std::vector<std::string> empty;
	for (const auto& [key, entry] : store.entries)
		if (!entry.isValid() && KeyValueTraits<T>::isValid(entry.value()))
			empty.push_back(key);
	if (!empty.empty())
		block.setParam(kEmptyNames, empty);
}

template <typename T>
bool loadValueStore(KeyValueStore<T>& store, const Properties& block, const std::string& owner)
{
	std::vector<std::string> names;
	std::vector<T> values;
	if (!block.param("Names", names) || !block.param("Values", values) || names.size() != values.size())
		return refuseLists<T>(owner, "Values");
	const std::vector<std::string> keys = storeKeys(names, block);
	std::vector<std::string> emptyNames;
	block.param(kEmptyNames, emptyNames);
	const std::set<std::string> empty(emptyNames.begin(), emptyNames.end());
	const AttributeBlocks attributes(block);
	for (std::size_t p = 0; p < names.size(); ++p)
	{
		auto& entry = store[keys[p]];
		// An entry written without a value (a keypoint not placed yet: NaN) stays without one; an
		// infinite coordinate, which the value test refuses as well, is reported below.
		if ((KeyValueTraits<T>::hasValueTest && values[p].hasNaN()) || empty.count(names[p]))
			continue;
		if (hasInfinity(values[p]))
		{
			Log::logf(Log::Warning, fileUtilsLogCategory, "Skipping the value of {}: a coordinate is not finite", entryLabel<T>(keys[p], owner));
			continue;
		}
		entry.set(values[p]);
		if (auto* kept = entryAfterAnnouncement(store, keys[p]))
			replaceAttributes(*kept, attributes, static_cast<long long>(p));
	}
	return true;
}

template <typename T>
bool saveDataStore(const KeyValueStore<std::unique_ptr<T>>& store, DataList& list, Properties& block, const EntryAttributesHook& hook)
{
	std::vector<std::string> names;
	std::vector<int> indexes;
	for (const auto& [key, entry] : store.entries)
	{
		// An entry without an object has nothing to store.
		if (!entry.value() || !list.add(entry.value().get()))
			continue;
		const int index = static_cast<int>(list.size()) - 1;
		names.push_back(key);
		indexes.push_back(index);
		auto copy = std::make_unique<Properties>(entry.attributes());
		copy->setName(attributesName(index));
		if (hook)
			hook(*copy, key);
		block.addSubProperties(std::move(copy));
	}
	block.setParam("Names", names);
	block.setParam("Indexes", indexes);
	saveEmptyEntries(store, block);
	return true;
}

template <typename T>
bool loadDataStore(KeyValueStore<std::unique_ptr<T>>& store, OwningDataList& list, const Properties& block, const std::string& owner)
{
	std::vector<std::string> names;
	std::vector<int> indexes;
	if (!block.param("Names", names) || !block.param("Indexes", indexes) || names.size() != indexes.size())
		return refuseLists<T>(owner, "Indexes");
	loadEmptyEntries(store, block);
	const std::vector<std::string> keys = storeKeys(names, block);
	const AttributeBlocks attributes(block);
	for (std::size_t p = 0; p < names.size(); ++p)
	{
		const std::string& key = keys[p];
		const int index = indexes[p];
		if (index < 0 || static_cast<std::size_t>(index) >= list.size())
		{
			Log::logf(Log::Error, fileUtilsLogCategory, "Failed to load {}: data index {} is outside the {} objects of the file", key, index, list.size());
			return false;
		}
		const auto* found = dynamic_cast<T*>(list.get(static_cast<std::size_t>(index)));
		// An empty slot (an index that an earlier name took) or another kind of object.
		if (!found)
		{
			Log::logf(Log::Error, fileUtilsLogCategory, "Failed to load {}: data index {} holds no {}", entryLabel<T>(key, owner), index,
				kindName(static_cast<const T*>(nullptr)));
			return false;
		}
		// Refused before the store sees it: a store would derive local values from it.
		if (const std::string problem = UsableGeometry::problem(*found); !problem.empty())
		{
			Log::logf(Log::Error, fileUtilsLogCategory, "Failed to load {}: {}", entryLabel<T>(key, owner), problem);
			return false;
		}
		std::unique_ptr<T> object(static_cast<T*>(list.release(static_cast<std::size_t>(index)).release()));
		store[key].set(std::move(object));
		if (auto* kept = entryAfterAnnouncement(store, key))
			replaceAttributes(*kept, attributes, index);
	}
	return true;
}

void saveSplineStore(const KeyValueStore<std::unique_ptr<Spline>>& store, Properties& block)
{
	std::vector<std::string> names;
	std::vector<std::string> closed;
	for (const auto& [key, entry] : store.entries)
	{
		if (!entry.value())
			continue;
		addAttributesCopy(block, entry.attributes(), static_cast<long long>(names.size()));
		names.push_back(key);
		block.setParam(fmt::format("_{}", key), entry.value()->getPoints());
		if (entry.value()->isClosed())
			closed.push_back(key);
	}
	block.setParam("Names", names);
	// Apart from the points, which older readers take as an open curve.
	if (!closed.empty())
		block.setParam("Closed", closed);
	saveEmptyEntries(store, block);
}

bool loadSplineStore(KeyValueStore<std::unique_ptr<Spline>>& store, const Properties& block, const std::string& owner)
{
	std::vector<std::string> names;
	if (!block.param("Names", names))
	{
		Log::log(Log::Error, structureBlockLogCategory, "Failed to load Spline points");
		return false;
	}
	std::vector<std::string> closedNames;
	block.param("Closed", closedNames);
	const std::set<std::string> closed(closedNames.begin(), closedNames.end());
	loadEmptyEntries(store, block);
	const std::vector<std::string> keys = storeKeys(names, block);
	const AttributeBlocks attributes(block);
	for (std::size_t i = 0; i < names.size(); ++i)
	{
		std::vector<Eigen::Vector3d> points;
		if (!block.param(fmt::format("_{}", names[i]), points))
		{
			Log::log(Log::Error, structureBlockLogCategory, "Failed to load Spline points");
			return false;
		}
		if (const std::string problem = UsableGeometry::pointsProblem(points, "point"); !problem.empty())
		{
			Log::logf(Log::Error, fileUtilsLogCategory, "Failed to load {}: {}", entryLabel<Spline>(keys[i], owner), problem);
			return false;
		}
		store[keys[i]].set(std::make_unique<Spline>(points, closed.count(names[i]) > 0));
		if (auto* kept = entryAfterAnnouncement(store, keys[i]))
			replaceAttributes(*kept, attributes, static_cast<long long>(i));
	}
	return true;
}

void saveScaledIso3(const ScaledIso3& transform, Properties& block)
{
	block.setParam("scale", transform.scale());
	block.setParam("translation", transform.translation());
	block.setParam("orthogonal", transform.orthogonal());
	if (transform.center())
		block.setParam("center", *transform.center());
}

void loadScaledIso3(ScaledIso3& transform, const Properties& block)
{
	Eigen::Vector3d center;
	if (block.param("center", center))
		transform.setCenter(center);
	block.param("scale", transform.scale());
	block.param("translation", transform.translation());
	block.param("orthogonal", transform.orthogonal());
}

template void saveValueStore(const KeyValueStore<Eigen::Vector3d>&, Properties&);
template void saveValueStore(const KeyValueStore<Eigen::Vector4d>&, Properties&);
template bool loadValueStore(KeyValueStore<Eigen::Vector3d>&, const Properties&, const std::string&);
template bool loadValueStore(KeyValueStore<Eigen::Vector4d>&, const Properties&, const std::string&);
template bool saveDataStore(const KeyValueStore<std::unique_ptr<SharedImageSet>>&, DataList&, Properties&, const EntryAttributesHook&);
template bool saveDataStore(const KeyValueStore<std::unique_ptr<Mesh>>&, DataList&, Properties&, const EntryAttributesHook&);
template bool saveDataStore(const KeyValueStore<std::unique_ptr<PointCloud>>&, DataList&, Properties&, const EntryAttributesHook&);
template bool saveDataStore(const KeyValueStore<std::unique_ptr<Graph>>&, DataList&, Properties&, const EntryAttributesHook&);
template bool loadDataStore(KeyValueStore<std::unique_ptr<SharedImageSet>>&, OwningDataList&, const Properties&, const std::string&);
template bool loadDataStore(KeyValueStore<std::unique_ptr<Mesh>>&, OwningDataList&, const Properties&, const std::string&);
template bool loadDataStore(KeyValueStore<std::unique_ptr<PointCloud>>&, OwningDataList&, const Properties&, const std::string&);
template bool loadDataStore(KeyValueStore<std::unique_ptr<Graph>>&, OwningDataList&, const Properties&, const std::string&);
}
