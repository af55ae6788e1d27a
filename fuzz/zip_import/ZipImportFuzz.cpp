// The collection import of the zip exchange layout, end to end: archive checks, metadata records,
// STL and NIfTI files read where they lie in the archive.
#include "fuzz/common/AnatomyFileReading.h"
#include "fuzz/common/FuzzFile.h"
#include "host/core/ZipArchive.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	static const bool ready = [] {
		Fuzz::setUpCollectionReading();
		// Small limits keep each run short; the checks are the same.
		Compression::zip::ExtractionLimits limits;
		limits.maxEntries = 2000;
		limits.maxTotalBytes = std::uint64_t(64) << 20;
		Compression::zip::ZipArchive::setDefaultLimits(limits);
		return true;
	}();
	(void)ready;
	const Fuzz::FuzzFile file(data, size, "input.zip");
	Fuzz::importCollection(file.path());
	return 0;
}
