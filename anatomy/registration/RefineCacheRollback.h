#pragma once

#include "host/core/Properties.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructure;
class SharedImageSet;
class StructureDeletionWatch;

namespace ASCRegistrationMethods
{
/// The image-based refinement's cache entries ("Kestrion.Crop", "Kestrion.DISADescriptor") of the
/// structures a run touches, as they were before it: a run that ends without a result puts them
/// back, so that neither the user's fixed structures nor the next run see caches of a run that
/// gave nothing. A structure deleted meanwhile is let go of.
class RefineCacheRollback
{
public:
	RefineCacheRollback();
	/// Puts the entries back unless `keep` was called.
	~RefineCacheRollback();
	RefineCacheRollback(const RefineCacheRollback&) = delete;
	RefineCacheRollback& operator=(const RefineCacheRollback&) = delete;

	/// Notes the entries of `structure` the first time it is given. False, with nothing noted, when
	/// an entry cannot be copied (memory): the caller must not change the structure's caches then,
	/// since they could not be put back.
	bool record(AnatomicalStructure& structure);
	/// The run gave its result: the entries stay as they are now.
	void keep() { m_kept = true; }

private:
	struct Entry
	{
		std::string key;
		std::unique_ptr<SharedImageSet> value; ///< null where the structure held none
		Properties attributes;
	};
	struct Record
	{
		AnatomicalStructure* structure;
		std::vector<Entry> entries;
		std::unique_ptr<StructureDeletionWatch> watch;
	};
	void restore();

	std::vector<Record> m_records;
	bool m_kept = false;
};
}
}
