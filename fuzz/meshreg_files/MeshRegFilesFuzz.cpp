// The mesh and volume readers of the benchmarks: STL, OFF, NIfTI-1 and raw voxels.
#include "MeshRegFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const std::string_view bytes(reinterpret_cast<const char*>(data), size);
	std::string error;
	// Both readers get the same bytes, whichever format they resemble. A face index must lie in 0
	// to vertices.size() - 1: with 3 vertices, index 3 traps.
	for (const auto& surface : {Kestrion::Bench::readStl(bytes, error), Kestrion::Bench::readOff(bytes, error)})
		if (surface)
			for (const auto& face : surface->faces)
				for (const auto index : face)
					if (index < 0 || static_cast<std::size_t>(index) >= surface->vertices.size())
						__builtin_trap();
	// One value per voxel: dims of 2, 3, 4 require exactly 24 values.
	if (const auto volume = Kestrion::Bench::readNifti(bytes, error))
		if (volume->values.size() != static_cast<std::size_t>(volume->dims.prod()))
			__builtin_trap();
	// Grid and voxel type are passed in, fixed here; the result is ignored.
	Kestrion::Bench::readRaw(bytes, {2, 2, 2}, "uint8", error);
	return 0;
}
