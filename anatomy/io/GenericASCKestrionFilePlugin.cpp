#include "anatomy/io/GenericASCKestrionFilePlugin.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/io/ASCKestrionFileUtils.h"
#include "anatomy/io/NestedDataFile.h"
#include "anatomy/structures/AnatomicalStructureFactory.h"
#include "anatomy/structures/CreateAnatomicalStructureFromProperties.h"
#include "anatomy/structures/GenericASC.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/data/UnrestoredDataComponents.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <typeinfo>

namespace Kestrion
{
namespace
{
const char* const kCategory = structureFactoryLogCategory;
const NestedDataFile::LoadMessages kCollectionLoadMessages{kCategory, "Failed to load properties",
	"GenericASC has version: {} which is newer than your software supports: {}. Attemption to load anyway",
	"GenericASC has version: {} which is older than what your software supports: {}. Attemption to load anyway"};

/// The first data component of exactly type T, or null.
template <typename T>
T* exactComponent(Data& data)
{
	for (DataComponentBase* component : data.components().all())
		if (typeid(*component) == typeid(T))
			return static_cast<T*>(component);
	return nullptr;
}

/// The "as_" + i blocks of a tree by their numbers i (written as the format "as_{}" gives them),
/// the first of each name as `subProperties` finds it: found in one pass, as a search per block
/// would make a collection of many structures cost their square.
std::map<std::uint64_t, const Properties*> structureBlocks(const Properties& tree)
{
	std::map<std::uint64_t, const Properties*> numbers;
	for (const Properties* block : tree.subPropertiesAll())
	{
		const std::string& name = block->name();
		std::uint64_t number = 0;
		if (name.size() <= 3 || name.compare(0, 3, "as_") != 0)
			continue;
		const auto result = std::from_chars(name.data() + 3, name.data() + name.size(), number);
		if (result.ec == std::errc() && result.ptr == name.data() + name.size() && fmt::format("as_{}", number) == name)
			numbers.emplace(number, block);
	}
	return numbers;
}

/// What of the collection, or of a collection it holds as a structure, its load would refuse or
/// drop: "the structure "S": why" or "the collection: why". Empty when all of it reads back.
std::string unsavableContent(const AnatomicalStructureCollection& collection, bool isRoot)
{
	if (isRoot)
		if (const std::string problem = ASCKestrionFileUtils::unreadableContent(collection); !problem.empty())
			return "the collection: " + problem;
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& structure = collection.anatomicalStructure(i);
		if (const std::string problem = ASCKestrionFileUtils::unreadableContent(structure); !problem.empty())
			return fmt::format("the structure \"{}\": {}", structure.identifier(), problem);
		if (const auto* nested = dynamic_cast<const AnatomicalStructureCollection*>(&structure))
			if (std::string problem = unsavableContent(*nested, false); !problem.empty())
				return problem;
	}
	return {};
}

/// One "as_" + i block per structure of the collection. A collection held as a structure keeps
/// its own in its block, with their count, as the file's tree keeps those of the file's collection.
void saveStructureBlocks(DataList& list, const AnatomicalStructureCollection& collection, Properties& tree)
{
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& structure = collection.anatomicalStructure(i);
		Properties* block = tree.addSubProperties(fmt::format("as_{}", i));
		ASCKestrionFileUtils::saveAnatomicalStructure(list, structure, block, collection);
		block->setParam("Identifier", structure.identifier());
		if (const auto* nested = dynamic_cast<const AnatomicalStructureCollection*>(&structure))
		{
			block->setParam("NAnatomicalStructures", nested->numAnatomicalStructures());
			saveStructureBlocks(list, *nested, *block);
		}
	}
}

/// A generic collection names its structures as their blocks do; another keeps their own names.
void addWithIdentifier(AnatomicalStructureCollection& collection, const std::string& identifier, std::unique_ptr<AnatomicalStructure> structure)
{
	if (auto* generic = dynamic_cast<GenericASC*>(&collection))
		generic->addAnatomicalStructure(identifier, std::move(structure));
	else
		collection.addAnatomicalStructure(std::move(structure));
}

/// Adds the structures of the "as_" + i blocks of `tree` to the collection; `count` is the number
/// of blocks the tree says it holds.
void loadStructureBlocks(OwningDataList& list, AnatomicalStructureCollection& collection, const Properties& tree, std::uint64_t count)
{
	// The count and the block numbers come from the file and may say anything: the reader walks
	// the blocks present, in number order, and a count below them loses none of them.
	const std::map<std::uint64_t, const Properties*> present = structureBlocks(tree);
	if (present.size() != count)
		Log::logf(Log::Warning, kCategory, "Skipping the structure count {}: the collection block holds {} structure blocks", count,
			present.size());
	std::uint64_t next = 0;
	for (const auto& [i, block] : present)
	{
		// A gap is reported at its first number, however long it is.
		if (i != next)
			ASCKestrionFileUtils::loadSingleAnatomicalStructure(list, nullptr, nullptr, std::to_string(next), true);
		next = i + 1;
		std::unique_ptr<AnatomicalStructure> structure = GenericASCKestrionFilePlugin::createAnatomicalStructure(*block);
		if (!structure)
		{
			Log::logf(Log::Warning, kCategory, "Failed to construct anatomical structure #{}, attempting to skip", i);
			continue;
		}
		if (!ASCKestrionFileUtils::loadSingleAnatomicalStructure(list, structure.get(), block, std::to_string(i), true))
			continue;
		// Blocks of older files hold no structures of a nested collection: it stays as they left it.
		std::uint64_t nestedCount = 0;
		if (auto* nested = dynamic_cast<AnatomicalStructureCollection*>(structure.get()); nested && block->param("NAnatomicalStructures", nestedCount))
			loadStructureBlocks(list, *nested, *block, nestedCount);
		std::string identifier;
		block->param("Identifier", identifier);
		addWithIdentifier(collection, identifier, std::move(structure));
	}
	// Blocks missing after the last one present are a gap too: the count says they were written.
	// Held against the last number itself, as one past the largest number wraps to 0.
	if (count > 0 && (present.empty() || present.rbegin()->first < count - 1))
		ASCKestrionFileUtils::loadSingleAnatomicalStructure(list, nullptr, nullptr, std::to_string(next), true);
}
}

GenericASCKestrionFilePlugin::GenericASCKestrionFilePlugin()
	: KestrionFilePlugin({typeId, secondTypeId}, pluginVersion)
{
}

GenericASCKestrionFilePlugin::~GenericASCKestrionFilePlugin() = default;

Data* GenericASCKestrionFilePlugin::loadInstance(std::uint32_t type, std::uint32_t)
{
	return type == typeId || type == secondTypeId ? new GenericASC(false) : nullptr;
}

std::uint32_t GenericASCKestrionFilePlugin::saveType(const Data* data)
{
	return dynamic_cast<const GenericASC*>(data) ? secondTypeId : 0;
}

std::unique_ptr<AnatomicalStructure> GenericASCKestrionFilePlugin::createAnatomicalStructure(const Properties& block)
{
	return createAnatomicalStructureFromProperties(block);
}

bool GenericASCKestrionFilePlugin::save(Data* data, std::ostream& out, Progress* progress)
{
	auto* collection = dynamic_cast<GenericASC*>(data);
	if (!collection)
		return false;
	if (const std::string problem = unsavableContent(*collection, true); !problem.empty())
	{
		Log::logf(Log::Error, ASCKestrionFileUtils::fileUtilsLogCategory, "Failed to save {}", problem);
		return false;
	}
	const int count = collection->numAnatomicalStructures();
	auto tree = std::make_unique<Properties>();
	tree->setParam("Version", pluginVersion);
	tree->setParam("NAnatomicalStructures", count);
	DataList list;
	ASCKestrionFileUtils::saveAnatomicalStructure(list, *collection, tree.get(), *collection);
	saveStructureBlocks(list, *collection, *tree);
	return NestedDataFile::save(out, std::move(tree), list, kCategory, progress);
}

bool GenericASCKestrionFilePlugin::load(std::uint32_t, Data* data, std::istream& in, Progress* progress)
{
	auto* collection = dynamic_cast<GenericASC*>(data);
	if (!collection)
		return false;
	OwningDataList list;
	std::unique_ptr<Properties> tree;
	if (!NestedDataFile::load(in, list, tree, pluginVersion, kCollectionLoadMessages, progress))
		return false;

	std::uint64_t count = 0;
	if (!tree->param("NAnatomicalStructures", count))
	{
		Log::log(Log::Error, kCategory, "Failed to load the anatomical structures: the collection block has no NAnatomicalStructures");
		return false;
	}
	loadStructureBlocks(list, *collection, *tree, count);
	ASCKestrionFileUtils::loadSingleAnatomicalStructure(list, collection, tree.get(), "GenericASC", false);
	return true;
}

bool GenericASCKestrionFilePlugin::loadCustomProperties(Data* data, Properties*)
{
	auto* collection = dynamic_cast<GenericASC*>(data);
	if (!collection)
		return true;
	auto* unrestored = exactComponent<UnrestoredDataComponents>(*collection);
	const Properties* kept = unrestored ? unrestored->find("SpineDataDisplayOptions") : nullptr;
	if (!kept)
		return true;
	// A copy, and the kept components looked up again afterwards: receivers of the options' new
	// values may take those components out, or delete the collection with them.
	const Properties legacy = *kept;
	bool gone = false;
	const auto watch = collection->Data::signalDeleted.connect([&gone](const Data*) { gone = true; });
	auto* options = exactComponent<ASCDisplayOptions>(*collection);
	if (!options)
		options = collection->components().add(std::make_unique<ASCDisplayOptions>());
	if (options && !gone)
		options->configure(&legacy);
	// Cutting the connection is safe once the collection is gone.
	watch->disconnect();
	if (gone)
		return true;
	if (auto* still = exactComponent<UnrestoredDataComponents>(*collection))
		still->remove("SpineDataDisplayOptions");
	return true;
}
}
