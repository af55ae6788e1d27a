/*
 * Writes an `ASCSet` as a nested data file and fills a set from one. Saving puts the version and
 * the collection count into a property tree and the collections into a list, and `NestedDataFile`
 * writes both. Loading gets the two back, moves the collections into the set and checks their
 * number against the tree. The tree's keys must stay the same on both sides.
 */
#include "anatomy/io/ASCSetKestrionFilePlugin.h"

#include "anatomy/io/NestedDataFile.h"
#include "anatomy/structures/ASCSet.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"

#include <fmt/format.h>


namespace Kestrion
{
namespace
{
const char* const kCategory = "AnatomyPlugin.ASCSetKestrionFilePlugin";
const NestedDataFile::LoadMessages kSetLoadMessages{kCategory, "Failed to load properties.",
	"ASCSet has newer version than your software supports: {} > {}. Trying to load anyway.",
	"ASCSet has older version than your software supports: {} < {}. Trying to load anyway."};
}

ASCSetKestrionFilePlugin::ASCSetKestrionFilePlugin()
	: KestrionFilePlugin({typeId}, pluginVersion)
{
}

ASCSetKestrionFilePlugin::~ASCSetKestrionFilePlugin() = default;

Data* ASCSetKestrionFilePlugin::loadInstance(std::uint32_t type, std::uint32_t)
{
	return type == typeId ? new ASCSet(false) : nullptr;
}

std::uint32_t ASCSetKestrionFilePlugin::saveType(const Data* data)
{
	return dynamic_cast<const ASCSet*>(data) ? typeId : 0;
}

bool ASCSetKestrionFilePlugin::save(Data* data, std::ostream& out, Progress* progress)
{
	auto* set = dynamic_cast<ASCSet*>(data);
	if (!set)
		return false;
	auto tree = std::make_unique<Properties>();
	tree->setParam("Version", pluginVersion);
	tree->setParam("NAnatomicalStructureCollections", set->size());
	// The list only refers to the collections; the set goes on owning them.
	DataList list;
	for (int i = 0; i < set->size(); ++i)
		list.add(set->get(i));
	return NestedDataFile::save(out, std::move(tree), list, kCategory, progress);
}

bool ASCSetKestrionFilePlugin::load(std::uint32_t, Data* data, std::istream& in, Progress* progress)
{
	auto* set = dynamic_cast<ASCSet*>(data);
	if (!set)
		return false;
	OwningDataList list;
	std::unique_ptr<Properties> tree;
	// A failure here returns before anything is added, so the set keeps what it held.
	if (!NestedDataFile::load(in, list, tree, pluginVersion, kSetLoadMessages, progress))
		return false;

	int loaded = 0;
	for (std::size_t i = 0; i < list.size(); ++i)
	{
		// An object of another type stays in the list and does not count as loaded.
		if (!dynamic_cast<AnatomicalStructureCollection*>(list.get(i)))
			continue;
		// Taken out of the list first, so that the collection has one owner; the check above makes
		// the static cast valid.
		std::unique_ptr<Data> element = list.release(i);
		set->add(std::unique_ptr<AnatomicalStructureCollection>(static_cast<AnatomicalStructureCollection*>(element.release())));
		++loaded;
	}
	int count = 0;
	if (!tree->param("NAnatomicalStructureCollections", count))
		Log::log(Log::Warning, kCategory, "Number of anatomical structure collections not specified in properties.");
	// With 3 in the tree and 2 added, this warns, and the load still succeeds with those 2.
	if (loaded != count)
		Log::logf(Log::Warning, kCategory, "{} anatomical structure collections specified in properties but {} could actually be loaded.",
			count, loaded);
	return true;
}
}
