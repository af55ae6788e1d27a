/*
 * Converts collections, structures and store entries to property records and back. Writers and
 * readers share the same key strings, so a key changed on one side must change on the other.
 * Reading builds a new object through the factory from its serialization id and then fills it in;
 * a record that fails a required check yields null instead of a partly filled object. Entry blocks
 * are applied separately, to store entries that already hold their mesh or image set.
 */
#include "anatomy/io/ASCExchangeMetadata.h"

#include "anatomy/io/UsableGeometry.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/AnatomicalStructureFactory.h"
#include "host/core/Log.h"
#include "host/core/PortableFilename.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/image/SharedImageSet.h"

namespace Kestrion::ASCExchangeMetadata
{
namespace
{
/// A placement read from a record: present, finite and invertible, as every structure reader
/// wants it.
std::optional<Eigen::Matrix4d> usableMatrix(const Properties& record, const std::string& key)
{
	Eigen::Matrix4d matrix;
	// The order matters: the matrix is uninitialised until `param` succeeds, and the short circuit
	// keeps `matrixProblem` from looking at it before that. An empty problem text means the matrix
	// is usable.
	if (!record.param(key, matrix) || !UsableGeometry::matrixProblem(matrix).empty())
		return std::nullopt;
	return matrix;
}

/// The recorded name and data components of an entry's object.
void applyObjectFields(const Properties& block, Data& object)
{
	// Starts from the current name, which serves as the fallback when the block records none.
	std::string name = object.name();
	block.param("name", name);
	object.setName(name);
	if (const Properties* components = block.subProperties("DataComponents"))
		object.components().configure(components);
}

/// The recorded attributes, last of all: their change is announced, and a receiver may take the
/// entry, and its object with it, out of the store.
template <typename Entry>
void applyAttributes(const Properties& block, Entry& entry)
{
	if (const Properties* attributes = block.subProperties("Attributes"))
		entry.modifyAttributes([attributes](Properties& target) { target.copyFrom(*attributes); });
}
}

bool isSupportedVersion(const Properties& record)
{
	std::string text;
	// Compares the whole text, so "1" and "1.0.0" are both refused.
	return record.param("version", text) && text == version;
}

bool isPortableName(const std::string& name)
{
	// The name is compared with its portable form, not replaced by it: after a repair, "a/b" and
	// "a_b" could end up as the same folder.
	return !name.empty() && name != fileName && Filesystem::makePortableFilename(name, '_') == name;
}

// Writes `asOrder` as given. The names should already pass `isPortableName`, because
// `collectionFromRecord` refuses the whole record over a single one that does not.
Properties rootRecord(const AnatomicalStructureCollection& collection, const std::vector<std::string>& asOrder)
{
	Properties record;
	record.setParam("version", std::string(version));
	record.setParam("name", collection.name());
	record.addSubProperties("Attributes")->copyFrom(collection.attributes());
	collection.components().configuration(record.addSubProperties("DataComponents"));
	record.setParam("matrixToWorld", collection.matrixToWorld());
	record.setParam("serializationID", collection.serializationID());
	record.setParam("asOrder", asOrder);
	return record;
}

void addStructureFields(Properties& record, const AnatomicalStructure& structure)
{
	// `structureFromRecord` needs both the matrix and the id and returns null without either;
	// "Configuration" is optional there.
	record.setParam("matrixToWorld", structure.matrixToWorld());
	record.setParam("serializationID", structure.serializationID());
	structure.configuration(record.addSubProperties("Configuration"));
}

void addEntryBlock(Properties& parent, const std::string& key, const Data& object, const Properties& attributes, bool isImage)
{
	Properties* block = parent.addSubProperties(key);
	block->setParam("name", object.name());
	block->addSubProperties("Attributes")->copyFrom(attributes);
	object.components().configuration(block->addSubProperties("DataComponents"));
	if (isImage)
	{
		block->addSubProperties("ElementwiseDataComponents");
		// NIfTI files do not say how an image was acquired: the record does.
		block->setParam("modality", static_cast<int>(object.modality()));
	}
}

// Each null return sets `problem` first, and `asOrder` is written only on success, so a failed
// call leaves the caller's list as it was.
std::unique_ptr<AnatomicalStructureCollection> collectionFromRecord(const Properties& record, std::vector<std::string>& asOrder, std::string& problem)
{
	std::string serializationID;
	if (!record.param("serializationID", serializationID))
	{
		problem = "the record has no serializationID";
		return nullptr;
	}
	std::unique_ptr<AnatomicalStructure> structure = AnatomicalStructureFactory::constructBySerializationID(serializationID);
	auto* collection = dynamic_cast<AnatomicalStructureCollection*>(structure.get());
	// Covers two cases: the factory returned null, or it built a structure that is not a
	// collection. In the second, `structure` still owns the object and destroys it on return.
	if (!collection)
	{
		problem = "the serializationID \"" + serializationID + "\" names no collection type";
		return nullptr;
	}
	// Ownership moves in two steps because the cast gives a raw pointer: `result` takes the
	// object, then `structure` lets go without deleting it.
	std::unique_ptr<AnatomicalStructureCollection> result(collection);
	structure.release();

	std::vector<std::string> order;
	// A missing list is accepted and gives an empty order; a list that is present but unreadable
	// refuses the record.
	if (record.hasParam("asOrder") && !record.param("asOrder", order))
	{
		problem = "asOrder is not a list of names";
		return nullptr;
	}
	for (const std::string& name : order)
		if (!isPortableName(name))
		{
			problem = "unusable folder name \"" + name + "\" in asOrder";
			return nullptr;
		}
	// Without a recorded matrix the new collection keeps its own. A recorded but unusable one is
	// an error, not a reason to fall back.
	Eigen::Matrix4d matrix = result->matrixToWorld();
	if (record.hasParam("matrixToWorld"))
	{
		const std::optional<Eigen::Matrix4d> recorded = usableMatrix(record, "matrixToWorld");
		if (!recorded)
		{
			problem = "matrixToWorld is not a usable matrix";
			return nullptr;
		}
		matrix = *recorded;
	}
	// All checks are done by this point; nothing below returns null.
	if (const Properties* attributes = record.subProperties("Attributes"))
		result->attributes().copyFrom(*attributes);
	if (const Properties* components = record.subProperties("DataComponents"))
		result->components().configure(components);
	result->setMatrixToWorld(matrix, true);
	std::string name = result->name();
	record.param("name", name);
	result->setName(name);
	asOrder = std::move(order);
	return result;
}

std::unique_ptr<AnatomicalStructure> structureFromRecord(const Properties& record)
{
	std::string serializationID;
	// Unlike for a collection, the matrix is mandatory here. It is checked before the factory
	// runs, so no structure is built for a record that will be refused.
	const std::optional<Eigen::Matrix4d> matrix = usableMatrix(record, "matrixToWorld");
	if (!record.param("serializationID", serializationID) || !matrix)
		return nullptr;
	std::unique_ptr<AnatomicalStructure> structure = AnatomicalStructureFactory::constructBySerializationID(serializationID);
	if (!structure)
		return nullptr;
	if (const Properties* configuration = record.subProperties("Configuration"))
		structure->configure(configuration);
	// Placed after `configure`, so the recorded matrix has the last word over any placement the
	// configuration may set.
	structure->setMatrixToWorld(*matrix, true);
	return structure;
}

void applyEntryBlock(const Properties* block, KeyValueStore<std::unique_ptr<Mesh>>::Entry& entry)
{
	// An entry without an object is skipped entirely; not even its attributes are applied.
	if (!block || !entry.value())
		return;
	applyObjectFields(*block, *entry.value());
	applyAttributes(*block, entry);
}

void applyEntryBlock(const Properties* block, KeyValueStore<std::unique_ptr<SharedImageSet>>::Entry& entry)
{
	if (!block || !entry.value())
		return;
	SharedImageSet& images = *entry.value();
	// The host's image sets carry no per-frame components, so "ElementwiseDataComponents" has
	// nothing to configure.
	applyObjectFields(*block, images);
	int modality = 0;
	if (block->param("modality", modality))
	{
		// The number is checked before the cast to the enum. Accepted are the run from
		// `NoModality` to `UltrasoundModality`, both included, and `LabelMapModality`, which is
		// tested on its own. With any other number the image set keeps the modality it had.
		const bool known = modality >= Data::NoModality && (modality <= Data::UltrasoundModality || modality == Data::LabelMapModality);
		if (known)
			images.setModality(static_cast<Data::Modality>(modality));
		else
			Log::logf(Log::Warning, "AnatomyPlugin.ASCIoAlgorithm", "Skipping the unknown image modality {} of {}", modality, images.name());
	}
	// `images` may refer to a destroyed object once this returns, so any new step that uses it
	// belongs above.
	applyAttributes(*block, entry);
}
}
