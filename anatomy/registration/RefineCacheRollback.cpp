/*
 * Copies the two cache entries of a structure before a run changes them, and writes the copies
 * back on destruction unless the run was kept. `record` must come before the change, since it
 * copies what it finds. Records hold plain pointers, so each has a watch that is asked before the
 * pointer is followed.
 */
#include "anatomy/registration/RefineCacheRollback.h"

#include "anatomy/keys/AnatomyKeys.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/StructureDeletionWatch.h"
#include "host/lib/image/SharedImageSet.h"

#include <algorithm>

namespace Kestrion::ASCRegistrationMethods
{
RefineCacheRollback::RefineCacheRollback() = default;

RefineCacheRollback::~RefineCacheRollback()
{
	if (!m_kept)
		restore();
}

bool RefineCacheRollback::record(AnatomicalStructure& structure)
{
	// A new structure may lie at the address of a deleted one, so a record whose structure is gone
	// does not count.
	if (std::any_of(m_records.begin(), m_records.end(), [&](const Record& r) { return r.structure == &structure && !r.watch->deleted(); }))
		return true;
	Record record{&structure, {}, std::make_unique<StructureDeletionWatch>(structure)};
	for (const std::string& key : {Keys::Crop.str(), Keys::DISADescriptor.str()})
	{
		Entry entry{key, nullptr, Properties()};
		if (structure.images().contains(key))
		{
			const auto& held = structure.images().at(key);
			// A copy that failed (logged) would put back no entry at all.
			if (held.value() && !(entry.value = held.value()->clone()))
				return false;
			entry.attributes = held.attributes();
		}
		record.entries.push_back(std::move(entry));
	}
	// Added only once both entries are copied, so a failed copy leaves no half record to restore.
	m_records.push_back(std::move(record));
	return true;
}

void RefineCacheRollback::restore()
{
	// Each change is announced, and a receiver may delete any of the structures.
	for (Record& record : m_records)
		for (Entry& entry : record.entries)
		{
			if (record.watch->deleted())
				break;
			auto& images = record.structure->images();
			if (!entry.value)
			{
				if (images.contains(entry.key))
					images.take(entry.key);
				continue;
			}
			const bool stored = images.set(entry.key, std::move(entry.value)) != nullptr;
			if (record.watch->deleted() || !stored || !images.contains(entry.key))
				continue;
			images.at(entry.key).modifyAttributes([&entry](Properties& attributes) { attributes = entry.attributes; });
		}
}
}
