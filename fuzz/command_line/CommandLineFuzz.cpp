// The command-line parser of `kestrion` on arbitrary arguments (one argument per NUL-separated
// piece of the input): a parse gives a command line or a reason, never both, never a crash.
#include "host/app/CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	std::vector<std::string> arguments(1);
	for (std::size_t i = 0; i < size; ++i)
	{
		if (data[i] == 0)
			arguments.emplace_back();
		else
			arguments.back().push_back(static_cast<char>(data[i]));
	}
	std::string error;
	const std::optional<Kestrion::App::CommandLine> line = Kestrion::App::CommandLine::parse(arguments, error);
	if (line.has_value() == !error.empty())
		__builtin_trap();
	return 0;
}
