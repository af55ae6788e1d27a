/*
 * Builds and searches an ordered handler list: `fromFactory` fills it through `add`, and
 * `handlerFor` walks it from the front, so a handler's position is its priority.
 */
#include "host/lib/display/DisplayHandlers.h"

#include "host/lib/display/DataDisplayHandlerFactory.h"
#include "host/lib/display/ImageDisplayHandler.h"

namespace Kestrion::GUI
{
std::unique_ptr<DisplayHandlers> DisplayHandlers::fromFactory()
{
	auto handlers = std::make_unique<DisplayHandlers>();
	for (const std::string& name : DataDisplayHandlerFactory::names())
		handlers->add(DataDisplayHandlerFactory::create(name));
	// The host's own, asked last: registered handlers may show images their own way.
	handlers->add(std::make_unique<ImageDisplayHandler>());
	return handlers;
}

void DisplayHandlers::add(std::unique_ptr<DataDisplayHandler> handler)
{
	if (handler)
		m_handlers.push_back(std::move(handler));
}

// The list keeps ownership: the returned pointer is valid only as long as this object lives.
DataDisplayHandler* DisplayHandlers::handlerFor(const Data* data) const
{
	if (!data)
		return nullptr;
	for (const auto& handler : m_handlers)
		if (handler->handlesType(data))
			return handler.get();
	return nullptr;
}
}
