#pragma once

#include "host/core/FilesystemDirectory.h"
#include "host/core/UnfinishedFiles.h"

namespace Kestrion::Filesystem
{
/// A new, empty directory with an unpredictable name, readable and writable by the owner only
/// (mode 0700), so other users can neither read nor plant files in it.
class TemporaryDirectory : public Directory
{
public:
	enum class Policy : int
	{
		Keep = 0,                ///< leave the directory on disk
		RemoveOnDestruction = 1  ///< remove it and everything in it with the object
	};

	/// Creates the directory inside `base`, or inside the system's temporary directory when
	/// `base` is empty. On failure an error is logged, `isValid` is false and `path` is empty.
	explicit TemporaryDirectory(const Path& base = Path(), Policy policy = Policy::RemoveOnDestruction);
	/// Removes the tree according to the policy. Symbolic links inside are removed as links:
	/// nothing they point to is touched.
	~TemporaryDirectory() override;

	TemporaryDirectory(const TemporaryDirectory&) = delete;
	TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

	bool isValid() const { return !m_path.isEmpty(); }

private:
	Policy m_policy;
	/// A directory removed with the object goes with a signal that ends the program too.
	UnfinishedFile m_unfinished;
};
}
