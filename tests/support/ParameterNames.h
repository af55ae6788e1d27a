#pragma once

#include "host/core/Configurable.h"
#include "host/core/ParameterBase.h"

#include <string>
#include <vector>

namespace Kestrion::Testing
{
/// The names of a configurable's parameters in the order it lists them.
inline std::vector<std::string> parameterNames(const Configurable& c)
{
	std::vector<std::string> names;
	for (const ParameterBase* p : c.parameters())
		names.push_back(p->name());
	return names;
}
}
