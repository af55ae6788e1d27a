#pragma once

#include "host/lib/display/GlObject.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kestrion
{
class Data;
class Properties;

/// Makes GL objects by type name for a data object and a list of other GL objects they draw
/// through. Built in: "GlProjectiveAnnotation" and "GlProjectiveObject" (`GlProjectiveObject`)
/// for an X-ray image set with its projection. Thread-safe.
class GlObjectFactory
{
public:
	using Creator = std::function<std::unique_ptr<GlObject>(const Properties* properties, Data* data, const std::vector<GlObject*>& objects)>;

	static GlObjectFactory& get();

	/// False with an error for an empty name or creator, or a name already registered.
	bool registerCreator(const std::string& name, Creator creator);
	bool unregisterCreator(const std::string& name);

	/// A new object of that name, configured with `properties` when given; null (with a
	/// warning saying why) for an unknown name or data the object cannot use.
	std::unique_ptr<GlObject> createObject(const std::string& name, const Properties* properties, Data* data,
		const std::vector<GlObject*>& objects) const;

private:
	GlObjectFactory();

	mutable std::mutex m_mutex;
	std::map<std::string, Creator> m_creators;
};
}
