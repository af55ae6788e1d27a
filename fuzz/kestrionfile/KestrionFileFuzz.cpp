// The native data file reader, with the anatomy module's collection and set blocks, on outside
// bytes. Each input is read twice: as it is, and with its checksums made to match, so that the
// fuzzer also reaches the block readers behind the checksums.
#include "anatomy/io/ASCSetKestrionFilePlugin.h"
#include "fuzz/common/AnatomyFileReading.h"
#include "fuzz/common/ResealKestrionFile.h"
#include "host/lib/io/KestrionFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
using namespace Kestrion;

void setUp()
{
	Fuzz::setUpCollectionReading();
	KestrionFile::addPlugin(std::make_unique<ASCSetKestrionFilePlugin>());
}

void readAndWriteBack(std::vector<char>& bytes)
{
	std::optional<OwningDataList> list = KestrionFile(bytes).load();
	if (!list)
		return;
	// Whatever was read must be writable again.
	std::vector<char> again;
	KestrionFile(again).save(list->dataList());
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool ready = (setUp(), true);
	(void)ready;
	std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
	readAndWriteBack(bytes);
	Fuzz::resealKestrionFile(bytes);
	readAndWriteBack(bytes);
	return 0;
}
