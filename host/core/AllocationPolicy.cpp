#include "host/core/AllocationPolicy.h"

#include <cstdlib>
#include <malloc.h>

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
// Every program of the platform loads the core library before it allocates in earnest.
// KESTRION_SYSTEM_MALLOC=1 keeps the C library's defaults, for comparing the two.
const bool policyApplied = std::getenv("KESTRION_SYSTEM_MALLOC") == nullptr && apply();
}
}
