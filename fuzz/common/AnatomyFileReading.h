#pragma once

#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "host/core/Log.h"
#include "host/lib/io/KestrionFile.h"

#include <memory>

namespace Kestrion::Fuzz
{
/// What reading collections from native data files needs, as the module registers it, with the
/// log silenced: the structure prototypes and the collection block.
inline void setUpCollectionReading()
{
	Log::g_globalLevel = Log::Error + 1;
	AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
	AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
	KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
}
}
