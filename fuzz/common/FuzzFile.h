#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace Kestrion::Fuzz
{
/// The input of a reader that takes a path: the bytes in a fresh folder of their own, removed
/// again with everything the target wrote beside them.
class FuzzFile
{
public:
	FuzzFile(const std::uint8_t* data, std::size_t size, const std::string& name)
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "kestrion-fuzz-XXXXXX").string();
		if (::mkdtemp(pattern.data()) == nullptr)
			std::abort();
		m_folder = pattern;
		m_path = (m_folder / name).string();
		std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
	}
	~FuzzFile()
	{
		std::error_code ignored;
		std::filesystem::remove_all(m_folder, ignored);
	}
	FuzzFile(const FuzzFile&) = delete;
	FuzzFile& operator=(const FuzzFile&) = delete;

	const std::string& path() const { return m_path; }

private:
	std::filesystem::path m_folder;
	std::string m_path;
};
}
