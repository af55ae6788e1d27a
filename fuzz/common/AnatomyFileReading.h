#pragma once

#include "anatomy/io/ASCIoAlgorithm.h"
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "host/core/Log.h"
#include "host/lib/io/KestrionFile.h"

#include <memory>
#include <string>

namespace Kestrion::Fuzz
{
/// What reading collections from files needs, as the module registers it, with the
/// log silenced: the structure prototypes and the collection block.
inline void setUpCollectionReading()
{
	Log::g_globalLevel = Log::Error + 1;
	AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
	AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
	KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
}

/// Imports a collection file with the module's import algorithm; a status that does not match
/// what it handed out stops the run.
inline void importCollection(const std::string& path)
{
	ASCIoAlgorithm reader;
	reader.setLocation(path);
	reader.compute();
	OwningDataList output = reader.takeOutput();
	if ((reader.status() == Algorithm::Success) != (output.size() == 1))
		__builtin_trap();
}
}
