#include "anatomy/io/NestedDataFile.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/lib/io/KestrionFile.h"

#include <fmt/format.h>

#include <istream>

namespace Kestrion::NestedDataFile
{
bool save(std::ostream& out, std::unique_ptr<Properties> tree, const DataList& data, const char* category, Progress* progress)
{
	// Written straight into the block: a large collection is never copied through a buffer.
	KestrionFile nested(out);
	nested.setProperties(std::move(tree));
	nested.setCompressionOptions(65, 0, 0, 0);
	// The collection's data lies in the nested file: that is where progress is made.
	nested.setProgress(progress);
	if (!nested.save(data))
	{
		// The user's cancel is no failure of the block: the enclosing file ends the save.
		if (!nested.canceled())
			Log::log(Log::Error, category, "Failed to save KestrionFile data.");
		return false;
	}
	return true;
}

bool load(std::istream& in, OwningDataList& data, std::unique_ptr<Properties>& tree, int blockVersion, const LoadMessages& messages,
	Progress* progress)
{
	const std::streampos start = in.tellg();
	KestrionFile nested(in);
	nested.setProgress(progress);
	std::optional<OwningDataList> list = nested.load(-1);
	if (!list)
	{
		// The user's cancel is no unreadable file: the enclosing file ends the load.
		if (!nested.canceled())
			Log::log(Log::Error, messages.category, "Failed to load KestrionFile data.");
		return false;
	}
	if (start != std::streampos(-1))
		in.seekg(start + std::streamoff(nested.getReadPosition()));
	tree = nested.takeProperties();
	if (!tree)
	{
		Log::log(Log::Error, messages.category, messages.noTree);
		return false;
	}
	data = std::move(*list);

	int version = 0;
	tree->param("Version", version);
	if (version != blockVersion)
		Log::log(Log::Warning, messages.category,
			fmt::format(fmt::runtime(version > blockVersion ? messages.newerVersion : messages.olderVersion), version, blockVersion));
	return true;
}
}
