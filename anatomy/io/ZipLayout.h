#pragma once

#include "host/core/Properties.h"

#include <map>
#include <string>
#include <vector>

namespace Kestrion
{
/// What an archive holds of the exchange layout, from its entry names alone: the root record and,
/// per top-level folder, its record and the mesh and image files directly in it (the entries an
/// import reads).
struct ZipLayout
{
	struct Folder
	{
		bool hasRecord = false;
		/// Entry names, in the order of their file names.
		std::vector<std::string> meshes;
		std::vector<std::string> images;
	};
	/// A structure folder in the order of the import, with its record once read.
	struct Structure
	{
		std::string name;
		Properties record;
	};

	/// Every top-level folder counts, even when none of its entries is one the layout reads; the
	/// meshes and images only when they are read.
	static ZipLayout of(const std::vector<std::string>& entryNames, bool includeMeshes, bool includeImages);

	/// Every entry an import reads.
	std::vector<std::string> entriesRead() const;

	bool hasRoot = false;
	/// By folder name, in the order of the names.
	std::map<std::string, Folder> folders;
};
}
