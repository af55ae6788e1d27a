#include "host/core/AllocationPolicy.h"

#include "host/core/ParallelPieces.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Kestrion::AllocationPolicy
{
bool apply()
{
	// Fixed thresholds also end glibc's own adjustment of them, which only ever raised the map
	// threshold after the first large block had already been mapped and unmapped.
	return mallopt(M_MMAP_THRESHOLD, static_cast<int>(heapBlockLimit)) == 1 &&
		   mallopt(M_TRIM_THRESHOLD, static_cast<int>(keptFreeBytes)) == 1;
}

namespace
{
// KESTRION_SYSTEM_MALLOC=1 keeps the C library's and the system's defaults, for comparing.
const bool systemDefaults = std::getenv("KESTRION_SYSTEM_MALLOC") != nullptr;

bool hugePagesWithoutWaitingHere()
{
	std::ifstream file("/sys/kernel/mm/transparent_hugepage/defrag");
	std::string setting;
	std::getline(file, setting);
	return hugePagesComeWithoutWaiting(setting);
}
}

bool hugePagesComeWithoutWaiting(const std::string& defragSetting)
{
	const std::size_t open = defragSetting.find('[');
	const std::size_t close = defragSetting.find(']', open);
	if (open == std::string::npos || close == std::string::npos)
		return false;
	const std::string chosen = defragSetting.substr(open + 1, close - open - 1);
	return chosen == "defer" || chosen == "never";
}

void adviseHugePages(void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
	constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
	static const bool withoutWaiting = hugePagesWithoutWaitingHere();
	if (systemDefaults || !withoutWaiting || !data || bytes < hugePageBufferFrom)
		return;
	const auto begin = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
	const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
	// Advice only: a kernel without transparent huge pages refuses it and nothing changes.
	if (end > begin)
		::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
	(void)data;
	(void)bytes;
#endif
}

namespace
{
constexpr std::size_t kFaultPiece = std::size_t(2) << 20;
constexpr std::size_t kFaultThreads = 4;

/// Maps the pages of [begin, begin + bytes): asked of the kernel where it offers that, otherwise by
/// writing one byte per page.
void faultIn(char* begin, std::size_t bytes)
{
	static const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#ifdef MADV_POPULATE_WRITE
	const auto first = reinterpret_cast<std::uintptr_t>(begin) & ~std::uintptr_t(pageSize - 1);
	const auto end = reinterpret_cast<std::uintptr_t>(begin) + bytes;
	if (::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0)
		return;
#endif
	for (std::size_t offset = 0; offset < bytes; offset += pageSize)
		reinterpret_cast<volatile char*>(begin)[offset] = 0;
}
}

void faultInFresh(void* data, std::size_t bytes)
{
	if (systemDefaults || !data || bytes < hugePageBufferFrom)
		return;
	auto* const begin = static_cast<char*>(data);
	forEachPieceInParallel(bytes, kFaultPiece, kFaultThreads, [begin](std::size_t offset, std::size_t length) {
		faultIn(begin + offset, length);
		return true;
	});
}

namespace
{
// Every program of the platform loads the core library before it allocates in earnest.
const bool policyApplied = !systemDefaults && apply();
}
}
