#include "anatomy/io/ZipLayout.h"

#include "anatomy/io/ASCExchangeMetadata.h"
#include "host/core/FilesystemPath.h"

#include <algorithm>

namespace Kestrion
{
ZipLayout ZipLayout::of(const std::vector<std::string>& names, bool includeMeshes, bool includeImages)
{
	ZipLayout layout;
	for (const std::string& name : names)
	{
		if (name == ASCExchangeMetadata::fileName)
		{
			layout.hasRoot = true;
			continue;
		}
		// Every top-level folder counts as a structure folder, even when none of its entries is
		// one the layout reads; of its contents only the files directly in it are read.
		const std::size_t slash = name.find('/');
		if (slash == std::string::npos)
			continue;
		ZipLayout::Folder& folder = layout.folders[name.substr(0, slash)];
		const std::string file = name.substr(slash + 1);
		if (file.empty() || file.find('/') != std::string::npos)
			continue;
		const std::string extension = Filesystem::Path(file).extension();
		if (file == ASCExchangeMetadata::fileName)
			folder.hasRecord = true;
		else if (includeMeshes && extension == "stl")
			folder.meshes.push_back(name);
		else if (includeImages && extension == "nii")
			folder.images.push_back(name);
	}
	// By file name, as a folder lists them.
	for (auto& [name, folder] : layout.folders)
	{
		std::sort(folder.meshes.begin(), folder.meshes.end());
		std::sort(folder.images.begin(), folder.images.end());
	}
	return layout;
}

std::vector<std::string> ZipLayout::entriesRead() const
{
	std::vector<std::string> names;
	if (hasRoot)
		names.push_back(ASCExchangeMetadata::fileName);
	for (const auto& [name, folder] : folders)
	{
		if (folder.hasRecord)
			names.push_back(name + "/" + ASCExchangeMetadata::fileName);
		names.insert(names.end(), folder.meshes.begin(), folder.meshes.end());
		names.insert(names.end(), folder.images.begin(), folder.images.end());
	}
	return names;
}
}
