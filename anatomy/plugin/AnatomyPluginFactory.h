#pragma once

#include "host/lib/algorithm/AlgorithmFactory.h"

namespace Kestrion::AnatomyPlugin
{
/// The module's algorithm factory, named "Anatomy": its constructor registers the module's
/// algorithms in a fixed order (the order of the host's descriptors, which users see).
class AnatomyPluginFactory : public AlgorithmFactory
{
public:
	AnatomyPluginFactory();
	~AnatomyPluginFactory() override;
};
}
