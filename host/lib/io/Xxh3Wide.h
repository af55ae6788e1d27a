// The XXH3 kernels of one instruction set, included once by a source compiled for it (see
// Xxh3Kernels.h), which names the set in KESTRION_XXH3_SET. Only C headers and the xxhash code
// itself, all of it internal to the source: nothing compiled here for the wider set may be shared
// with code that runs on processors without it.

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "host/lib/io/Xxh3Kernels.h"

namespace Kestrion::KestrionFileFormat::Xxh3
{
namespace
{
std::uint64_t hashWide(const void* data, std::size_t size)
{
	return XXH3_64bits(data, size);
}
void resetWide(void* state)
{
	XXH3_64bits_reset(static_cast<XXH3_state_t*>(state));
}
void updateWide(void* state, const void* data, std::size_t size)
{
	XXH3_64bits_update(static_cast<XXH3_state_t*>(state), data, size);
}
std::uint64_t digestWide(const void* state)
{
	return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state));
}
}

const Kernels KESTRION_XXH3_SET{hashWide, resetWide, updateWide, digestWide};
}
