#include "host/core/TemporaryDirectory.h"

#include "host/core/Log.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace Kestrion::Filesystem
{
TemporaryDirectory::TemporaryDirectory(const Path& base, Policy policy)
	: m_policy(policy)
{
	std::filesystem::path parent = base.stdPath();
	if (parent.empty())
	{
		std::error_code ec;
		parent = std::filesystem::temp_directory_path(ec);
		if (ec)
		{
			Log::logf(Log::Error, "Core.Filesystem", "Failed to create a temporary directory: no system temporary directory ({})", ec.message());
			return;
		}
	}
	// mkdtemp picks the random name and creates the directory with mode 0700 in one step, so no
	// other process can take the name or open the directory in between.
	const std::string pattern = (parent / "kestrion-XXXXXX").string();
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	// A signal between making the folder and noting it would leave the folder behind.
	const EndingSignalsHeld held;
	if (!::mkdtemp(buffer.data()))
	{
		Log::logf(Log::Error, "Core.Filesystem", "Failed to create a temporary directory in '{}': {}", Path(parent).string(), std::error_code(errno, std::generic_category()).message());
		return;
	}
	m_path = Path(std::string(buffer.data()));
	if (m_policy == Policy::RemoveOnDestruction)
		m_unfinished.noteFolder(m_path.string());
}

TemporaryDirectory::~TemporaryDirectory()
{
	if (!isValid() || m_policy != Policy::RemoveOnDestruction)
		return;
	// A signal meanwhile still removes what is left: the note goes with the object, after this.
	// remove_all deletes links themselves and never descends through them.
	std::error_code ec;
	std::filesystem::remove_all(m_path.stdPath(), ec);
	if (ec)
		Log::logf(Log::Warning, "Core.Filesystem", "Failed to remove temporary directory '{}': {}", m_path.string(), ec.message());
}
}
