#pragma once

#include "host/lib/data/DataComponentBase.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kestrion
{
/// The process-wide registry that re-creates data components by id when a file is read.
/// Modules register their components when they load and unregister them before they unload
/// (a creator must never outlive the code it lives in). Thread-safe.
class DataComponentFactory
{
public:
	using Creator = std::function<std::unique_ptr<DataComponentBase>()>;

	static DataComponentFactory& get();

	/// False with a logged error for an empty id, an empty creator or an id already registered
	/// (the first registration stays).
	bool registerComponent(const std::string& id, Creator creator);
	/// False when the id is not registered.
	bool unregisterComponent(const std::string& id);
	bool isRegistered(const std::string& id) const;
	/// Registered ids in ascending order.
	std::vector<std::string> ids() const;

	/// A new default component of that id; null when the id is unknown or the creator gives none.
	std::unique_ptr<DataComponentBase> create(const std::string& id) const;

private:
	DataComponentFactory() = default;

	mutable std::mutex m_mutex;
	std::map<std::string, Creator> m_creators;
};
}
