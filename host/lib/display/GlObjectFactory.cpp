/*
 * Keeps a map from type name to creator function and makes GL objects from it on request. The
 * constructor enters two projective creators, and others can be added or removed at run time
 * through the single shared instance. Each access to the map after construction holds the mutex,
 * but creators and `configure` run outside it. A failure is logged and returned as null or false
 * instead of being thrown.
 */
#include "host/lib/display/GlObjectFactory.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/lib/display/GlProjectiveObject.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/XRayProjection.h"

namespace Kestrion
{
namespace
{
GlObjectFactory::Creator projective(GlProjectiveObject::Kind kind, const std::string& name)
{
	// The properties go unnamed here because `createObject` applies them once the object exists.
	return [kind, name](const Properties*, Data* data, const std::vector<GlObject*>& objects) -> std::unique_ptr<GlObject> {
		// A cast of null data gives null, so missing data takes the same warning path as data of
		// another type.
		const auto* xray = dynamic_cast<const SharedImageSet*>(data);
		if (!xray || !XRayProjection::of(*xray))
		{
			Log::logf(Log::Warning, "GlObjectFactory", "Cannot create '{}': it needs an X-ray image set with its projection.", name);
			return nullptr;
		}
		return std::make_unique<GlProjectiveObject>(kind, *xray, objects);
	};
}
}

GlObjectFactory::GlObjectFactory()
{
	m_creators.emplace("GlProjectiveAnnotation", projective(GlProjectiveObject::Kind::Annotation, "GlProjectiveAnnotation"));
	m_creators.emplace("GlProjectiveObject", projective(GlProjectiveObject::Kind::Object, "GlProjectiveObject"));
}

GlObjectFactory& GlObjectFactory::get()
{
	static GlObjectFactory factory;
	return factory;
}

bool GlObjectFactory::registerCreator(const std::string& name, Creator creator)
{
	if (name.empty() || !creator)
	{
		Log::log(Log::Error, "GlObjectFactory", "Cannot register a GL object without name or creator.");
		return false;
	}
	std::lock_guard<std::mutex> lock(m_mutex);
	// `emplace` leaves an existing entry as it is, so the first registration of a name wins until
	// it is unregistered.
	if (!m_creators.emplace(name, std::move(creator)).second)
	{
		Log::logf(Log::Error, "GlObjectFactory", "GL object '{}' is already registered.", name);
		return false;
	}
	return true;
}

bool GlObjectFactory::unregisterCreator(const std::string& name)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_creators.erase(name) > 0;
}

std::unique_ptr<GlObject> GlObjectFactory::createObject(const std::string& name, const Properties* properties, Data* data,
	const std::vector<GlObject*>& objects) const
{
	// The creator is copied out under the lock and called after it is released. The mutex is not
	// recursive, so a creator that used the factory itself would otherwise deadlock, and the copy
	// stays callable if another thread unregisters the name meanwhile.
	Creator creator;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		const auto found = m_creators.find(name);
		if (found == m_creators.end())
		{
			Log::logf(Log::Warning, "GlObjectFactory", "No GL object is registered as '{}'.", name);
			return nullptr;
		}
		creator = found->second;
	}
	std::unique_ptr<GlObject> object = creator(properties, data, objects);
	if (object && properties)
		object->configure(properties);
	return object;
}
}
