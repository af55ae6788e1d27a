#pragma once

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/CarriedComponent.h"

#include <memory>

namespace Kestrion
{
/// The display options `data` carries, made with the default sheets when it has none; null where
/// receivers of their announcement keep them out or delete the data (see `carriedComponent`).
inline ASCDisplayOptions* carriedDisplayOptions(Data& data)
{
	return carriedComponent<ASCDisplayOptions>(data, [] { return std::make_unique<ASCDisplayOptions>(); });
}
}
