// Replays every file of a seed corpus through a fuzz target once: the corpus of each reader is a
// regression suite that runs with the normal build, with or without clang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
	namespace fs = std::filesystem;
	std::size_t count = 0;
	for (int a = 1; a < argc; ++a)
	{
		std::vector<fs::path> files;
		if (fs::is_directory(argv[a]))
		{
			for (const auto& entry : fs::recursive_directory_iterator(argv[a]))
				if (entry.is_regular_file())
					files.push_back(entry.path());
		}
		else
			files.emplace_back(argv[a]);
		for (const auto& file : files)
		{
			std::ifstream in(file, std::ios::binary);
			if (!in)
			{
				std::fprintf(stderr, "Cannot read corpus file %s\n", file.c_str());
				return 1;
			}
			std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
			LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
			++count;
		}
	}
	if (count == 0)
	{
		std::fprintf(stderr, "Empty corpus\n");
		return 1;
	}
	std::printf("Replayed %zu inputs\n", count);
	return 0;
}
