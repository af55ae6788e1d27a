#pragma once

#include "host/lib/algorithm/AlgorithmFactory.h"
#include "host/lib/data/DataList.h"

#include <memory>
#include <string>

namespace Kestrion::App
{
/// The algorithm of the descriptor on the inputs; null with the reason logged under `category`
/// when it refuses them or would leave some of them aside (a command would then show or save
/// work that never looked at them).
std::unique_ptr<Algorithm> createOnInputs(
	const AlgorithmFactory::Descriptor& descriptor, const DataList& inputs, const std::string& name, const char* category);
}
