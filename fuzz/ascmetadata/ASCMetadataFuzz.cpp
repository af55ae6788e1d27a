// The metadata records of collection exchange archives ("metadata.json"), on outside bytes: each
// input is parsed as JSON and then read as a root record and as a structure record with its
// mesh and image blocks; whatever is read is written back into records.
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/io/ASCExchangeMetadata.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "host/core/Log.h"
#include "host/core/PropertiesIO.h"
#include "host/lib/data/DataComponentFactory.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
using namespace Kestrion;

// The registrations must be in place before the first record is read, so that reading can turn
// records into these types. The log level is set one past Error.
void setUp()
{
	Log::g_globalLevel = Log::Error + 1;
	AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
	AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
	DataComponentFactory::get().registerComponent(ASCDisplayOptions().id(), [] { return std::make_unique<ASCDisplayOptions>(); });
}

void readStructure(const Properties& record)
{
	// Null when the record yields no structure; there is then nothing to fill or write back.
	std::unique_ptr<AnatomicalStructure> structure = ASCExchangeMetadata::structureFromRecord(record);
	if (!structure)
		return;
	if (const Properties* meshes = record.subProperties("Meshes"))
		for (const Properties* block : meshes->subPropertiesAll())
		{
			auto& entry = structure->meshes()[block->name()];
			// The block is applied to an entry that already holds an object, so an empty mesh is
			// put in first.
			entry.set(std::make_unique<Mesh>());
			ASCExchangeMetadata::applyEntryBlock(block, entry);
		}
	if (const Properties* images = record.subProperties("Images"))
		for (const Properties* block : images->subPropertiesAll())
		{
			auto& entry = structure->images()[block->name()];
			entry.set(std::make_unique<SharedImageSet>());
			ASCExchangeMetadata::applyEntryBlock(block, entry);
		}
	// The written text is dropped: what counts is that writing runs on whatever state the input
	// produced.
	Properties again;
	for (const auto& [key, entry] : structure->meshes().entries)
		if (entry.value())
			ASCExchangeMetadata::addEntryBlock(*again.subProperties("Meshes", true), key, *entry.value(), entry.attributes(), false);
	ASCExchangeMetadata::addStructureFields(again, *structure);
	PropertiesIO::saveToString(again);
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	// A function-local static is initialised once, so setUp runs on the first input only; the
	// comma expression supplies the value true.
	static const bool ready = (setUp(), true);
	(void)ready;
	// The bytes carry no terminating zero, so the length is passed; zero bytes inside the input
	// are kept.
	const std::unique_ptr<Properties> record = PropertiesIO::loadFromString(std::string(reinterpret_cast<const char*>(data), size));
	if (!record)
		return 0;
	// The answer is ignored, so records of any version go on to the readers below.
	ASCExchangeMetadata::isSupportedVersion(*record);
	std::vector<std::string> asOrder;
	std::string problem;
	if (std::unique_ptr<AnatomicalStructureCollection> collection = ASCExchangeMetadata::collectionFromRecord(*record, asOrder, problem))
		PropertiesIO::saveToString(ASCExchangeMetadata::rootRecord(*collection, asOrder));
	// Runs on the same record whether or not it could be read as a collection.
	readStructure(*record);
	return 0;
}
