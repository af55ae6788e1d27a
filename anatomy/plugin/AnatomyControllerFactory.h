#pragma once

#include "host/lib/algorithm/AlgorithmControllerFactory.h"

namespace Kestrion::AnatomyPlugin
{
/// The controllers of the module's algorithms, named "Anatomy". The algorithm's class picks
/// the controller, the first matching row deciding; algorithms without a row get none.
class AnatomyControllerFactory : public AlgorithmControllerFactory
{
public:
	AnatomyControllerFactory();
	~AnatomyControllerFactory() override;
};
}
