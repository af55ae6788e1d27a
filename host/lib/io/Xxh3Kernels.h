#pragma once

#include <cstddef>
#include <cstdint>

/// XXH3-64 compiled for wider vectors than the processor baseline, chosen at run time: the block
/// checksums of a load run on one thread over every byte of the file, and with the baseline's
/// 16-byte vectors they took longer than reading the bytes on several threads. The values are
/// XXH3's whatever the vectors; states are those of the xxhash library (`XXH3_state_t`).
namespace Kestrion::KestrionFileFormat::Xxh3
{
struct Kernels
{
	std::uint64_t (*hash)(const void* data, std::size_t size);
	void (*reset)(void* state);
	void (*update)(void* state, const void* data, std::size_t size);
	std::uint64_t (*digest)(const void* state);
};

/// Each defined in a source compiled for that instruction set.
extern const Kernels avx2;
extern const Kernels avx512;

/// The widest set the processor runs; null where it has neither (the library's own code serves).
const Kernels* widest();
}
