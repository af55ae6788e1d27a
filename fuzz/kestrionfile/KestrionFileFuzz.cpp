// The native data file reader, with the anatomy module's collection and set blocks, on outside
// bytes. Each input is read twice: as it is, and with its checksums made to match, so that the
// fuzzer also reaches the block readers behind the checksums.
#include "anatomy/io/ASCSetKestrionFilePlugin.h"
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "host/core/Log.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFileFormat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
using namespace Kestrion;
using namespace Kestrion::KestrionFileFormat;

/// Recomputes the checksums of the file that starts at `begin`, nested files first; returns
/// where the file's walk stopped.
std::size_t reseal(std::vector<char>& bytes, std::size_t begin, int depth)
{
	auto* data = reinterpret_cast<unsigned char*>(bytes.data());
	if (depth > 8 || bytes.size() - begin < fileHeaderSize)
		return bytes.size();
	storeU32(data + begin + 12, static_cast<std::uint32_t>(checksum(data + begin, 12)));
	std::size_t offset = begin + fileHeaderSize;
	while (bytes.size() - offset >= blockHeaderSize)
	{
		unsigned char* header = data + offset;
		const std::uint64_t length = loadU64(header + 16);
		const std::size_t payload = offset + blockHeaderSize;
		if (length > bytes.size() - payload)
			break;
		if (loadU32(header + 8) & NestedFile)
			reseal(bytes, payload, depth + 1);
		else
			storeU64(header + 32, checksum(data + payload, static_cast<std::size_t>(length)));
		storeU64(header + 40, checksum(header, 40));
		offset = payload + static_cast<std::size_t>(length);
		if (loadU32(header) == EndBlock)
			break;
	}
	return offset;
}

void setUp()
{
	Log::g_globalLevel = Log::Error + 1;
	AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
	AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
	KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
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
	reseal(bytes, 0, 0);
	readAndWriteBack(bytes);
	return 0;
}
