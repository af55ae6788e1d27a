#pragma once

#include "host/core/Log.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Kestrion::AnatomyPlugin
{
/// Named items in shared ownership, such as one prototype object per structure type.
///
/// Copies share the items: an item is deleted when the last registry holding it drops it.
/// Moving hands every item over and leaves the source empty. Names are matched exactly.
template <typename T>
class Registry
{
public:
	Registry() = default;
	Registry(const Registry& other) = default;
	Registry(Registry&& other)
		: m_items(std::move(other.m_items))
	{
		other.m_items = Map();
	}
	Registry& operator=(const Registry& other)
	{
		if (this != &other)
			m_items = other.m_items;
		return *this;
	}
	Registry& operator=(Registry&& other)
	{
		if (this != &other)
		{
			m_items = std::move(other.m_items);
			other.m_items = Map();
		}
		return *this;
	}
	~Registry() = default;

	/// Stores the item under the name; false (the offered item deleted) when the name is taken.
	/// A null item is stored too: the name then counts as registered.
	bool registerItem(const std::string& name, std::unique_ptr<T> item)
	{
		if (hasItem(name))
		{
			if (Log::admits(Log::Error, category()))
				Log::log(Log::Error, category(), "Item '" + name + "' already registered");
			return false;
		}
		m_items.emplace(name, std::shared_ptr<T>(std::move(item)));
		return true;
	}

	/// Removes the name and releases its item; an unknown name is only noted at detail level.
	void unregisterItem(const std::string& name)
	{
		if (m_items.erase(name) == 0 && Log::admits(Log::Detail, category()))
			Log::log(Log::Detail, category(), "Item '" + name + "' not registered");
	}

	void unregisterAllItems() { m_items = Map(); }

	/// The item, or null (with an error) when the name is not registered.
	T* getItem(const std::string& name) { return const_cast<T*>(static_cast<const Registry&>(*this).getItem(name)); }
	const T* getItem(const std::string& name) const
	{
		const auto it = m_items.find(name);
		if (it == m_items.end())
		{
			if (Log::admits(Log::Error, category()))
				Log::log(Log::Error, category(), name + " is not a registered item.");
			return nullptr;
		}
		return it->second.get();
	}

	bool hasItem(const std::string& name) const { return m_items.count(name) > 0; }

	/// The registered names, in no particular order.
	std::vector<std::string> availableItems() const
	{
		std::vector<std::string> names;
		names.reserve(m_items.size());
		for (const auto& item : m_items)
			names.push_back(item.first);
		return names;
	}

	std::unordered_map<std::string, T*> getAllItems()
	{
		std::unordered_map<std::string, T*> out;
		for (const auto& item : m_items)
			out.emplace(item.first, item.second.get());
		return out;
	}
	std::unordered_map<std::string, const T*> getAllItems() const
	{
		std::unordered_map<std::string, const T*> out;
		for (const auto& item : m_items)
			out.emplace(item.first, item.second.get());
		return out;
	}

private:
	using Map = std::unordered_map<std::string, std::shared_ptr<T>>;

	static const std::string& category()
	{
		static const std::string name = "AnatomyPlugin.Registry";
		return name;
	}

	Map m_items;
};
}
