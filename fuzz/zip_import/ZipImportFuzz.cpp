// The collection import of the zip exchange layout, end to end: archive checks, extraction,
// metadata records, STL and NIfTI files. Nothing may be left in the temporary folder.
#include "anatomy/io/ASCIoAlgorithm.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "fuzz/common/FuzzFile.h"
#include "host/core/Log.h"
#include "host/core/ZipArchive.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	static const bool ready = [] {
		Log::g_globalLevel = Log::Error + 1;
		AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
		AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
		// Small limits keep each run short; the checks are the same.
		Compression::zip::ExtractionLimits limits;
		limits.maxEntries = 2000;
		limits.maxTotalBytes = std::uint64_t(64) << 20;
		Compression::zip::ZipArchive::setDefaultLimits(limits);
		return true;
	}();
	(void)ready;
	const Fuzz::FuzzFile file(data, size, "input.zip");
	ASCIoAlgorithm reader;
	reader.setLocation(file.path());
	reader.compute();
	OwningDataList output = reader.takeOutput();
	if ((reader.status() == Algorithm::Success) != (output.size() == 1))
		__builtin_trap();
	return 0;
}
