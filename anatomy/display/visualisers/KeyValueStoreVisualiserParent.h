#pragma once

#include <set>
#include <string>

namespace Kestrion
{
class DataComponentList;
class GlView;

/// One store mirror as its owner sees it: restyle one key or all of them.
template <typename Owner>
class KeyValueStoreVisualizerBase
{
public:
	virtual ~KeyValueStoreVisualizerBase() = default;
	virtual void update(const std::string& key, DataComponentList& components, const std::set<std::string>& pseudoClasses,
		Owner& owner) = 0;
	virtual void updateAll(DataComponentList& components, const std::set<std::string>& pseudoClasses, Owner& owner) = 0;
};

/// The owner of store mirrors: where its objects are shown, what it mirrors, where the style
/// sheets live and which pseudo-classes apply now.
template <typename T>
class KeyValueStoreVisualiserParent
{
public:
	KeyValueStoreVisualiserParent() = default;
	KeyValueStoreVisualiserParent(const KeyValueStoreVisualiserParent&) = default;
	KeyValueStoreVisualiserParent& operator=(const KeyValueStoreVisualiserParent&) = default;
	virtual ~KeyValueStoreVisualiserParent() = default;

	virtual std::set<GlView*>& views() = 0;
	virtual T& as() = 0;
	virtual DataComponentList& dataComponents() = 0;
	/// Computed afresh on every call.
	virtual std::set<std::string> pseudoClasses() = 0;
	virtual void updateAll() = 0;

	/// Restyles one key of a mirror with the current components and pseudo-classes.
	void update(KeyValueStoreVisualizerBase<T>& mirror, const std::string& key)
	{
		mirror.update(key, dataComponents(), pseudoClasses(), as());
	}
};
}
