/*
 * Decides from the ELF header and program headers whether a file can be handed to the dynamic
 * loader. `openedFileDefect` wraps a descriptor in a bounds-checked reader and passes it to
 * `defect`, which checks from the outside in: identification, machine, type, header table, then
 * each segment. A later check relies on the earlier ones, as the offsets mean something only once
 * class and byte order match.
 */
#include "host/lib/algorithm/SharedObjectCheck.h"

#include "host/core/FilesystemPath.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <limits>

namespace Kestrion::SharedObjectCheck
{
namespace
{
using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

/// The identification and machine of the running program, read once from its own file.
struct OwnMachine
{
	unsigned char elfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
	unsigned char byteOrder = 0;
	// Stays empty when the program's own file cannot be read; `defect` then skips the architecture
	// comparison and checks class and byte order only.
	std::optional<std::uint16_t> machine;

	OwnMachine()
	{
		const std::uint16_t probe = 1;
		unsigned char first;
		std::memcpy(&first, &probe, 1);
		// The 16-bit value 1 has its 1 in the first byte on a little-endian machine and in the
		// second on a big-endian one.
		byteOrder = first == 1 ? ELFDATA2LSB : ELFDATA2MSB;
		std::ifstream self("/proc/self/exe", std::ios::binary);
		Header header{};
		if (self.read(reinterpret_cast<char*>(&header), sizeof(header)) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0)
			machine = header.e_machine;
	}
};

const OwnMachine& ownMachine()
{
	static const OwnMachine machine;
	return machine;
}

/// offset + size ≤ limit, without overflow.
bool inside(std::uint64_t offset, std::uint64_t size, std::uint64_t limit)
{
	// Subtracting avoids a wrapping sum: offset 8 with size 2^64 - 4 would add up to 4 and seem to
	// fit a limit of 100, whereas here the size is compared with 92.
	return offset <= limit && size <= limit - offset;
}
}

std::optional<std::string> defect(const ReadAt& read, std::uint64_t fileSize)
{
	Header header{};
	if (fileSize < sizeof(header) || !read(0, &header, sizeof(header)) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
		return std::string("the file is not an ELF shared object");
	const OwnMachine& own = ownMachine();
	if (header.e_ident[EI_CLASS] != own.elfClass || header.e_ident[EI_DATA] != own.byteOrder ||
		(own.machine && header.e_machine != *own.machine))
		return std::string("the file is built for another kind of machine");
	if (header.e_type != ET_DYN)
		return std::string("the file is not an ELF shared object");
	if (header.e_phnum == 0 || header.e_phentsize != sizeof(ProgramHeader) ||
		!inside(header.e_phoff, std::uint64_t(header.e_phnum) * sizeof(ProgramHeader), fileSize))
		return std::string("the file is damaged or truncated: its program headers lie outside it");

	bool loadable = false;
	for (std::uint16_t i = 0; i < header.e_phnum; ++i)
	{
		ProgramHeader segment{};
		if (!read(header.e_phoff + std::uint64_t(i) * sizeof(segment), &segment, sizeof(segment)))
			return std::string("the file is damaged or truncated: its program headers lie outside it");
		if (segment.p_type == PT_LOAD)
		{
			loadable = true;
			if (segment.p_filesz > segment.p_memsz)
				return "the file is damaged: segment " + std::to_string(i) + " is larger in the file than in memory";
		}
		// This covers segments of every type, not just loadable ones. One without file content is
		// exempt, since its offset is not used to read anything.
		if (segment.p_filesz > 0 && !inside(segment.p_offset, segment.p_filesz, fileSize))
			return "the file is damaged or truncated: segment " + std::to_string(i) + " lies beyond its end";
	}
	if (!loadable)
		return std::string("the file is damaged: it has no loadable segment");
	return std::nullopt;
}

std::optional<std::string> openedFileDefect(int descriptor, std::uint64_t size)
{
	const ReadAt read = [descriptor, size](std::uint64_t offset, void* out, std::size_t count) {
		// The offset must also fit off_t, or its conversion for the read could turn it negative.
		if (!inside(offset, count, size) || offset > std::uint64_t(std::numeric_limits<off_t>::max()))
			return false;
		return Filesystem::transferAll(descriptor, out, count, offset, false);
	};
	return defect(read, size);
}
}
