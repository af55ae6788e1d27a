#pragma once

#include "host/core/SignalConnection.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataComponentList.h"

#include <memory>

namespace Kestrion
{
/// The component of exactly type T that `data` carries, made by `make` and attached when it has
/// none. The attachment is announced, and a receiver may take the new component out again or
/// delete the data: what the data carries afterwards counts, a component taken out is made once
/// more, and the result is null where that one goes too or the data went.
template <typename T, typename Make>
T* carriedComponent(Data& data, Make make)
{
	bool gone = false;
	const auto watch = data.signalDeleted.connect([&gone](const Data*) { gone = true; });
	T* component = data.components().template get<T>();
	for (int attempt = 0; attempt < 2 && !component && !gone; ++attempt)
	{
		data.components().add(std::unique_ptr<T>(make()));
		if (!gone)
			component = data.components().template get<T>();
	}
	// Cutting the connection is safe once the data is gone.
	watch->disconnect();
	return gone ? nullptr : component;
}
}
