// The host's NIfTI reader on outside bytes (it reads from a path, so each input goes through a
// file), then the writer on whatever was read.
#include "fuzz/common/FuzzFile.h"
#include "host/core/Log.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/io/NiftiFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	Log::g_globalLevel = Log::Error + 1;
	const Fuzz::FuzzFile file(data, size, "input.nii");
	if (const std::unique_ptr<SharedImageSet> images = NiftiFile::read(file.path()))
	{
		for (int i = 0; i < images->size(); ++i)
			if (!images->get(i)->mem())
				__builtin_trap();
		NiftiFile::write(*images, file.path() + ".again.nii");
	}
	return 0;
}
