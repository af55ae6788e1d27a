// What the plug-in loader reads of a module before trusting it: the file's ELF headers and the
// descriptor text, both as arbitrary bytes. Neither reads beyond what it is given.
#include "host/lib/algorithm/PluginDescriptor.h"
#include "host/lib/algorithm/SharedObjectCheck.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	// The bytes as a file.
	const SharedObjectCheck::ReadAt read = [data, size](std::uint64_t offset, void* out, std::size_t count) {
		if (offset > size || count > size - offset)
			return false;
		std::memcpy(out, data + offset, count);
		return true;
	};
	SharedObjectCheck::defect(read, size);

	// The bytes as a descriptor text that ends where the library's segment ends: an exact-size
	// copy, so that reading one byte too far is caught.
	std::vector<char> text(data, data + size);
	std::string error;
	PluginDescriptor::read({text.empty() ? nullptr : text.data(), 1, 2}, error, text.size());
	return 0;
}
