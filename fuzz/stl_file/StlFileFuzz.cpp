// The host's STL reader on outside bytes (it reads from a path, so each input goes through a
// file), then the writer on whatever was read.
#include "fuzz/common/FuzzFile.h"
#include "host/core/Log.h"
#include "host/lib/io/StlFile.h"
#include "host/lib/mesh/Mesh.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	Log::g_globalLevel = Log::Error + 1;
	const Fuzz::FuzzFile file(data, size, "input.stl");
	if (const std::unique_ptr<Mesh> mesh = StlFile::read(file.path()))
	{
		for (const Mesh::Face& face : mesh->faces())
			for (const Mesh::Index index : face)
				if (index < 0 || static_cast<std::size_t>(index) >= mesh->vertices().size())
					__builtin_trap();
		StlFile::write(*mesh, file.path() + ".again.stl");
	}
	return 0;
}
