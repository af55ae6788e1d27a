#pragma once

#include "host/lib/display/DataDisplayHandler.h"

#include <memory>
#include <vector>

namespace Kestrion::GUI
{
/// The display handlers of one display, asked in order: the first that takes a data object
/// shows it. Views refer to the list; it must outlive them.
class DisplayHandlers
{
public:
	DisplayHandlers() = default;
	DisplayHandlers(const DisplayHandlers&) = delete;
	DisplayHandlers& operator=(const DisplayHandlers&) = delete;

	/// One handler of every name registered with `DataDisplayHandlerFactory`, in name order, then
	/// the host's image handler (`ImageDisplayHandler`).
	static std::unique_ptr<DisplayHandlers> fromFactory();

	/// Appends a handler; null is ignored.
	void add(std::unique_ptr<DataDisplayHandler> handler);
	/// The first handler that takes the data; null when none does.
	DataDisplayHandler* handlerFor(const Data* data) const;
	const std::vector<std::unique_ptr<DataDisplayHandler>>& handlers() const { return m_handlers; }

private:
	std::vector<std::unique_ptr<DataDisplayHandler>> m_handlers;
};
}
