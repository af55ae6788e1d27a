// The point-file reader of the ICP benchmark: PLY (ascii and binary) or "x y z" lines.
#include "PointFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	std::string error;
	const auto points = Kestrion::Bench::readPoints(std::string_view(reinterpret_cast<const char*>(data), size), error);
	if (points)
		for (const auto& p : *points)
			if (!p.allFinite())
				__builtin_trap();
	return 0;
}
