#include "anatomy/structures/GenericASC.h"

#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/StoreVisitor.h"
#include "anatomy/structures/StructureDeletionWatch.h"
#include "anatomy/structures/UnsetEntries.h"
#include "anatomy/transform/OwnerMatrix.h"
#include "host/core/Log.h"
#include "host/core/SignalBlocker.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/image/SharedImageSet.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <stdexcept>
#include <utility>

namespace Kestrion
{
namespace
{
const std::string logCategory = "AnatomyPlugin.GenericASC";

// Constant-initialised, so it is in place before any installer of the module's load runs.
GenericASC::ComponentInstaller g_componentInstaller = nullptr;

void reportNullStructure()
{
	if (Log::admits(Log::Error, logCategory))
		Log::log(Log::Error, logCategory, "Failed to add anatomical structure: null pointer");
}

void reportSingularMatrix()
{
	if (Log::admits(Log::Error, logCategory))
		Log::log(Log::Error, logCategory, "Failed to update relative matrices: singular collection matrix");
}

void reportUnplaceable(const std::vector<std::string>& identifiers)
{
	if (identifiers.empty() || !Log::admits(Log::Error, logCategory))
		return;
	Log::log(Log::Error, logCategory,
		identifiers.size() == 1
			? "Failed to move the structure " + identifiers.front() + " with its collection: its place would not be finite; it was left where it was"
			: fmt::format("Failed to move the structures {} with their collection: their places would not be finite; they were left where they were",
				  fmt::join(identifiers, ", ")));
}

/// inverse(collection) × structure, or nothing when that would not be finite.
std::optional<Eigen::Matrix4d> relativeTo(const Eigen::Matrix4d& collection, const Eigen::Matrix4d& structure)
{
	const std::optional<Eigen::Matrix4d> inverse = TransformHelpers::inverseOwnerMatrix(&collection);
	if (!inverse)
		return std::nullopt;
	Eigen::Matrix4d relative = *inverse * structure;
	if (!relative.allFinite())
		return std::nullopt;
	return relative;
}
}

GenericASC::GenericASC(bool is2D)
	: AnatomicalStructureCollection(is2D)
{
	setName("Anatomical Structures");
	if (g_componentInstaller)
		g_componentInstaller(components());
}

void GenericASC::setComponentInstaller(ComponentInstaller installer)
{
	g_componentInstaller = installer;
}

GenericASC::GenericASC(SharedImageSet& images)
	: GenericASC(false)
{
	m_storedBounds = images.bounds();
}

GenericASC::~GenericASC()
{
	// Announce while everything is intact, then let the structures go without removal signals.
	// Each leaves the list before it dies, so a handler of its deletion that looks the collection
	// up sees a consistent list without it.
	announceStructureDeletion();
	announceDeletion();
	while (!m_entries.empty())
	{
		std::unique_ptr<AnatomicalStructure> structure = std::move(m_entries.front().structure);
		m_entries.pop_front();
		structure.reset();
	}
}

std::string GenericASC::identifier() const
{
	return "GenericASC";
}

std::string GenericASC::serializationID() const
{
	return "kestrion.GenericASC";
}

std::string GenericASC::describe() const
{
	const int focused = focus();
	if (focused < 0 || focused >= numAnatomicalStructures())
		return "AnatomicalStructureCollection";
	return "AnatomicalStructureCollection with focus " + anatomicalStructure(focused).describe();
}

std::unique_ptr<AnatomicalStructure> GenericASC::construct() const
{
	return std::make_unique<GenericASC>(false);
}

int GenericASC::numAnatomicalStructures() const
{
	return static_cast<int>(m_entries.size());
}

const GenericASC::Entry& GenericASC::entryAt(int index) const
{
	if (index < 0 || index >= numAnatomicalStructures())
		throw std::out_of_range(fmt::format("Index{}is out of range", index));
	return m_entries[static_cast<std::size_t>(index)];
}

AnatomicalStructure& GenericASC::anatomicalStructure(int index)
{
	return *entryAt(index).structure;
}

const AnatomicalStructure& GenericASC::anatomicalStructure(int index) const
{
	return *entryAt(index).structure;
}

int GenericASC::anatomicalStructureIndex(const AnatomicalStructure* structure) const
{
	if (!structure)
		return -1;
	for (std::size_t i = 0; i < m_entries.size(); ++i)
		if (m_entries[i].structure.get() == structure)
			return static_cast<int>(i);
	return -1;
}

void GenericASC::addAnatomicalStructure(const std::string& identifier, std::unique_ptr<AnatomicalStructure> structure)
{
	if (!structure)
	{
		reportNullStructure();
		return;
	}
	renameAndAppend(identifier, std::move(structure));
}

bool GenericASC::renameAndAppend(const std::string& identifier, std::unique_ptr<AnatomicalStructure> structure)
{
	// A receiver of the rename may delete the collection: the structure then goes with this call.
	const StructureDeletionWatch watch(*this);
	if (auto* generic = dynamic_cast<GenericAnatomicalStructure*>(structure.get()))
		generic->setIdentifier(identifier);
	if (watch.deleted())
		return false;
	append(std::move(structure));
	return true;
}

bool GenericASC::addAnatomicalStructure(std::unique_ptr<AnatomicalStructure> structure)
{
	if (!structure)
	{
		reportNullStructure();
		return false;
	}
	const std::string identifier = structure->identifier();
	// A nested collection stays one: as a generic structure it would lose every structure it holds.
	if (dynamic_cast<GenericAnatomicalStructure*>(structure.get()) || dynamic_cast<AnatomicalStructureCollection*>(structure.get()))
		return renameAndAppend(identifier, std::move(structure));

	// The content moving over is announced by both structures, and a receiver may delete the
	// collection: the structures then go with this call.
	const StructureDeletionWatch watch(*this);
	auto generic = std::make_unique<GenericAnatomicalStructure>();
	generic->setMatrixToWorld(structure->matrixToWorld(), false);
	generic->setIdentifier(identifier);
	AnatomyPlugin::forEachStorePair(*generic, *structure, [](auto& mine, auto& theirs, auto) {
		const std::vector<std::string> unset = AnatomyPlugin::unsetKeys(theirs);
		mine = std::move(theirs);
		AnatomyPlugin::unsetEntries(mine, unset);
	});
	generic->attributes() = structure->attributes();
	if (watch.deleted())
		return false;
	const bool added = renameAndAppend(identifier, std::move(generic));
	structure.reset();
	return added;
}

void GenericASC::append(std::unique_ptr<AnatomicalStructure> structure)
{
	AnatomicalStructure* added = structure.get();
	m_entries.push_back(Entry{std::move(structure), Eigen::Matrix4d::Identity(), true});
	if (!deriveRelativeMatrix(m_entries.back(), Data::matrix()))
		reportSingularMatrix();
	// A structure moved directly keeps its new place relative to the collection.
	added->signalMatrixChanged.connect(static_cast<const SignalReceiver*>(this), [this, added]() {
		if (added != m_structureBeingMoved)
			refreshRelativeMatrix(added);
	});
	signalAnatomicalStructureAdded.emitSignal(added);
}

GenericASC::Entry* GenericASC::findEntry(const AnatomicalStructure* structure, std::size_t hint)
{
	if (hint < m_entries.size() && m_entries[hint].structure.get() == structure)
		return &m_entries[hint];
	for (Entry& entry : m_entries)
		if (entry.structure.get() == structure)
			return &entry;
	return nullptr;
}

void GenericASC::refreshRelativeMatrix(const AnatomicalStructure* structure)
{
	for (Entry& entry : m_entries)
	{
		if (entry.structure.get() != structure)
			continue;
		if (!deriveRelativeMatrix(entry, Data::matrix()))
			reportSingularMatrix();
		return;
	}
}

std::unique_ptr<AnatomicalStructure> GenericASC::takeAnatomicalStructure(AnatomicalStructure* structure)
{
	if (!structure)
		return nullptr;
	for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
	{
		if (it->structure.get() != structure)
			continue;
		std::unique_ptr<AnatomicalStructure> taken = std::move(it->structure);
		m_entries.erase(it);
		taken->signalMatrixChanged.disconnect(static_cast<const SignalReceiver*>(this));
		signalAnatomicalStructureRemoved.emitSignal(taken.get());
		return taken;
	}
	return nullptr;
}

bool GenericASC::deriveRelativeMatrix(Entry& entry, const Eigen::Matrix4d& collection)
{
	const auto relative = relativeTo(collection, entry.structure->matrixToWorld());
	if (relative)
		entry.relativeMatrix = *relative;
	entry.relativePending = !relative;
	return relative.has_value();
}

Eigen::Matrix4d GenericASC::relativeMatrix(const AnatomicalStructure* structure) const
{
	for (const Entry& entry : m_entries)
		if (entry.structure.get() == structure)
			return entry.relativeMatrix;
	return Eigen::Matrix4d::Identity();
}

void GenericASC::setMatrix(const Eigen::Matrix4d& matrix, bool moveStructures)
{
	// A receiver of a structure's signal may delete the collection: the move ends there.
	const StructureDeletionWatch watch(*this);
	const std::uint64_t move = ++m_moves;
	{
		// A blocker outlived by the collection's deletion restores nothing.
		SignalBlocker blockTransformation(signalTransformationChanged);
		SignalBlocker blockMatrix(signalMatrixChanged);
		Data::setMatrix(matrix);
		AnatomicalStructure::setMatrixToWorld(matrix, moveStructures);
		if (watch.deleted())
			return;
		// A receiver may move the collection again: that move places every structure, and this
		// pass ends, so no structure is left where the older matrix would put it.
		const auto superseded = [this, move] { return m_moves != move; };

		const AnatomicalStructure* const outerMove = m_structureBeingMoved;
		bool singular = false;
		std::vector<std::string> unplaced;
		// Receivers of a structure's matrix signal may take or add structures meanwhile: the pass
		// walks the structures held when it began and skips those taken since. One added during the
		// pass has its relative matrix from the new matrix already.
		std::vector<const AnatomicalStructure*> structures;
		structures.reserve(m_entries.size());
		for (const Entry& entry : m_entries)
			structures.push_back(entry.structure.get());
		for (std::size_t i = 0; i < structures.size() && !superseded(); ++i)
		{
			Entry* entry = findEntry(structures[i], i);
			if (!entry)
				continue;
			// A structure without a known relative matrix stays where it is in the world.
			if (moveStructures && !entry->relativePending)
			{
				// Only this structure follows the collection here: any other that a receiver moves
				// meanwhile is moved directly, and keeps its new place relative to the collection.
				AnatomicalStructure* structure = entry->structure.get();
				const Eigen::Matrix4d placement = matrix * entry->relativeMatrix;
				// A far structure scaled further, or a collection matrix that is not finite, would put
				// it where no later move finds it again: it stays, and keeps its place relative to the
				// collection for the next move.
				if (!placement.allFinite())
				{
					unplaced.push_back(structure->identifier());
					continue;
				}
				m_structureBeingMoved = structure;
				structure->setMatrixToWorld(placement, true);
				if (watch.deleted())
					return;
				m_structureBeingMoved = outerMove;
				// So does this one, where a receiver of its own move placed it elsewhere (and still
				// holds it here).
				if (Entry* held = superseded() ? nullptr : findEntry(structure, i);
					held && structure->matrixToWorld() != placement && !deriveRelativeMatrix(*held, matrix))
					singular = true;
			}
			else if (!deriveRelativeMatrix(*entry, matrix))
				singular = true;
		}
		if (singular)
			reportSingularMatrix();
		reportUnplaceable(unplaced);
	}
	signalMatrixChanged.emitSignal();
	if (!watch.deleted())
		signalTransformationChanged.emitSignal(this);
}

void GenericASC::setMatrix(const Eigen::Matrix4d& matrix)
{
	setMatrix(matrix, true);
}

void GenericASC::setMatrixToWorld(const Eigen::Matrix4d& matrix, bool moveContent)
{
	setMatrix(matrix, moveContent);
}

Geometry::AlignedBox GenericASC::bounds() const
{
	Geometry::AlignedBox box = m_storedBounds;
	box.addBox(AnatomicalStructureCollection::bounds());
	return box;
}

std::unique_ptr<AnatomicalStructure> GenericASC::cloneImpl() const
{
	std::unique_ptr<AnatomicalStructure> copy = AnatomicalStructure::cloneImpl();
	auto* collection = dynamic_cast<GenericASC*>(copy.get());
	if (!collection)
		return copy;
	collection->AnatomicalStructure::setMatrixToWorld(AnatomicalStructure::matrixToWorld(), true);
	for (const Entry& entry : m_entries)
	{
		// A structure that cannot be copied fails the copy of the collection.
		std::unique_ptr<AnatomicalStructure> structure = entry.structure->clone();
		if (!structure)
			return nullptr;
		collection->addAnatomicalStructure(entry.structure->identifier(), std::move(structure));
	}
	collection->components().assign(components());
	return copy;
}
}
