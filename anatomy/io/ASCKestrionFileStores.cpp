#include "anatomy/io/ASCKestrionFileUtils.h"

#include "anatomy/keys/KeyValueStore.h"
#include "anatomy/similarity/ScaledIso3.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"

#include <fmt/format.h>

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

/// Replaces an entry's attributes with the numbered sub-block, when there is one. The attribute
/// set keeps its own name: the number is only where it was filed.
template <typename Entry>
void replaceAttributes(Entry& entry, const Properties& block, long long position)
{
	const Properties* saved = block.subProperties(attributesName(position));
	if (!saved)
		return;
	entry.modifyAttributes([saved](Properties& attributes) {
		const std::string name = attributes.name();
		attributes = *saved;
		attributes.setName(name);
	});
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
		addAttributesCopy(block, entry.attributes(), position++);
	}
	block.setParam("Names", names);
	block.setParam("Values", values);
}

template <typename T>
bool loadValueStore(KeyValueStore<T>& store, const Properties& block)
{
	std::vector<std::string> names;
	std::vector<T> values;
	if (!block.param("Names", names) || !block.param("Values", values) || names.size() != values.size())
		return false;
	for (std::size_t p = 0; p < names.size(); ++p)
	{
		std::string key = names[p];
		translateLegacyIdentifier(key);
		// A value the store refuses would leave an empty entry behind; it is not taken at all.
		if (!KeyValueTraits<T>::isValid(values[p]))
		{
			Log::logf(Log::Warning, "AnatomyPlugin.ASCKestrionFile", "Skipping entry {}: its value has a NaN coordinate", key);
			continue;
		}
		auto& entry = store[key];
		entry.set(values[p]);
		replaceAttributes(entry, block, static_cast<long long>(p));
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
	return true;
}

template <typename T>
bool loadDataStore(KeyValueStore<std::unique_ptr<T>>& store, OwningDataList& list, const Properties& block)
{
	std::vector<std::string> names;
	std::vector<int> indexes;
	if (!block.param("Names", names) || !block.param("Indexes", indexes) || names.size() != indexes.size())
		return false;
	for (std::size_t p = 0; p < names.size(); ++p)
	{
		std::string key = names[p];
		translateLegacyIdentifier(key);
		const int index = indexes[p];
		if (index < 0 || static_cast<std::size_t>(index) >= list.size())
		{
			Log::logf(Log::Error, "AnatomyPlugin.ASCKestrionFile", "Failed to load {}: data index {} is outside the {} objects of the file", key, index, list.size());
			return false;
		}
		if (!dynamic_cast<T*>(list.get(static_cast<std::size_t>(index))))
			return false;
		std::unique_ptr<T> object(static_cast<T*>(list.release(static_cast<std::size_t>(index)).release()));
		auto& entry = store[key];
		entry.set(std::move(object));
		replaceAttributes(entry, block, index);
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
template bool loadValueStore(KeyValueStore<Eigen::Vector3d>&, const Properties&);
template bool loadValueStore(KeyValueStore<Eigen::Vector4d>&, const Properties&);
template bool saveDataStore(const KeyValueStore<std::unique_ptr<SharedImageSet>>&, DataList&, Properties&, const EntryAttributesHook&);
template bool saveDataStore(const KeyValueStore<std::unique_ptr<Mesh>>&, DataList&, Properties&, const EntryAttributesHook&);
template bool saveDataStore(const KeyValueStore<std::unique_ptr<PointCloud>>&, DataList&, Properties&, const EntryAttributesHook&);
template bool saveDataStore(const KeyValueStore<std::unique_ptr<Graph>>&, DataList&, Properties&, const EntryAttributesHook&);
template bool loadDataStore(KeyValueStore<std::unique_ptr<SharedImageSet>>&, OwningDataList&, const Properties&);
template bool loadDataStore(KeyValueStore<std::unique_ptr<Mesh>>&, OwningDataList&, const Properties&);
template bool loadDataStore(KeyValueStore<std::unique_ptr<PointCloud>>&, OwningDataList&, const Properties&);
template bool loadDataStore(KeyValueStore<std::unique_ptr<Graph>>&, OwningDataList&, const Properties&);
}
