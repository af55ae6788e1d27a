/*
 * Turns a stored resource into data objects in two steps, a byte copy and then a parse of that
 * copy, with an empty list when either fails.
 */
#include "anatomy/io/LoadFromResource.h"

#include "host/core/Log.h"
#include "host/core/Resource.h"
#include "host/lib/io/KestrionFile.h"

#include <vector>

namespace Kestrion::AnatomyPluginUtils
{
OwningDataList loadFromResource(std::string_view repository, std::string_view resource)
{
	std::vector<char> bytes;
	{
		std::optional<ByteBuffer> found = Resource::query(repository, resource);
		if (!found)
		{
			Log::log(Log::Error, "", "Failed to retrieve the resource");
			return {};
		}
		// The queried buffer ends with this block, before parsing starts, so its bytes are copied
		// out here.
		bytes.assign(found->data(), found->data() + found->size());
	}
	KestrionFile file(bytes);
	std::optional<OwningDataList> loaded = file.load(-1);
	if (!loaded)
	{
		Log::log(Log::Error, "", "Failed to load resource as KestrionFile");
		return {};
	}
	// The dereferenced optional is an lvalue: without the move this would ask for a copy of the
	// list.
	return std::move(*loaded);
}
}
