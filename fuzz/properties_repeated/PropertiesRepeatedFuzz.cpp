// Properties trees of hundreds of megabytes that compress a thousandfold (see RepeatedInput):
// an even kind makes a native data file whose compressed properties block inflates to the head,
// the repeated fill and the tail; an odd kind the same as a JSON text that arrives in pieces from
// a compressed entry. Either is read or refused within what its stored bytes allow a tree, and
// never crashes.
#include "fuzz/common/RepeatedInput.h"
#include "host/core/Log.h"
#include "host/core/PropertiesIO.h"
#include "host/lib/io/KestrionFile.h"
#include "tests/support/HostileDataFiles.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
using namespace Kestrion;

void readBlock(const Fuzz::RepeatedInput& input)
{
	Testing::RawBlock block;
	block.type = KestrionFileFormat::PropertiesBlock;
	block.compressed = true;
	block.payload = Testing::zlibBomb(input.head, input.fill, input.count, input.tail, block.rawLength);
	const std::string file = Testing::dataFileOfBlocks({block});
	std::vector<char> bytes(file.begin(), file.end());
	KestrionFile(bytes).load();
}

void readText(const Fuzz::RepeatedInput& input)
{
	// What the text takes compressed, as an archive entry would hold it.
	const std::uint64_t stored = Testing::repeatedDeflate(input.head, input.fill, input.count, input.tail).deflated.size();
	const std::string* parts[] = {&input.head, &input.fill, &input.tail};
	std::size_t part = 0, at = 0;
	std::uint64_t repeated = 0;
	PropertiesIO::loadFromPieces(
		[&](char* buffer, std::size_t room) -> std::optional<std::size_t> {
			std::size_t given = 0;
			while (given < room && part < 3)
			{
				// The fill comes `count` times, the head and the tail once.
				if (part == 1 && repeated == input.count)
				{
					++part;
					continue;
				}
				const std::string& text = *parts[part];
				const std::size_t count = std::min(room - given, text.size() - at);
				std::copy(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(at + count), buffer + given);
				given += count;
				at += count;
				if (at < text.size())
					continue;
				at = 0;
				if (part == 1)
					++repeated;
				else
					++part;
			}
			return given;
		},
		"input", stored);
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	Log::g_globalLevel = Log::Error + 1;
	const std::optional<Fuzz::RepeatedInput> input = Fuzz::RepeatedInput::parse(data, size);
	if (!input)
		return 0;
	if (input->kind % 2 == 0)
		readBlock(*input);
	else
		readText(*input);
	return 0;
}
