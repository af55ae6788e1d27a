#include "anatomy/processing/GenericASCFromMultiLabelMap.h"

#include "anatomy/keys/AnatomyKeys.h"
#include "anatomy/processing/LabelDesignation.h"
#include "anatomy/processing/MeshDisplacements.h"
#include "anatomy/processing/WatchedStoreSet.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/StructureDeletionWatch.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/String.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/seg/LabelToMeshAlgorithm.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <map>

namespace Kestrion::AnatomicalStructureProcessing
{
namespace
{
void logError(const std::string& text)
{
	Log::log(Log::Error, "", text);
}

/// The decimal integer at the start of the text, after blanks and an optional sign, as a
/// standard conversion reads it; empty when there is none or it does not fit an `int`.
std::optional<int> leadingInt(const std::string& text)
{
	std::size_t at = 0;
	while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
		++at;
	if (at < text.size() && text[at] == '+' && at + 1 < text.size() && text[at + 1] != '-')
		++at;
	int value = 0;
	const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
	if (error != std::errc())
		return std::nullopt;
	return value;
}

std::string defaultIdentifier(int value)
{
	return "Anatomical Structure " + std::to_string(value);
}
}

GenericASCFromMultiLabelMap::GenericASCFromMultiLabelMap(const SharedImageSet& labelMap, AnatomicalStructureCollection* target, Labels labels)
	: m_labelMap(&labelMap)
	, m_target(target)
	, m_labels(labels)
	, m_targetGiven(target != nullptr)
{
	// The host may delete an input while it keeps the algorithm.
	labelMap.signalDeleted.connect(this, [this](const Data*) {
		m_labelMap = nullptr;
		if (!m_deleted)
			m_deleted = "the label map";
	});
	if (target)
		target->Data::signalDeleted.connect(this, [this, target](const Data*) {
			if (m_target != target)
				return;
			// Still a caller's target: a run must not quietly fill a new collection instead.
			m_target = nullptr;
			if (!m_deleted)
				m_deleted = "the target collection";
		});
	addMissing.setDescription("Also add an empty structure for every label that gave no mesh, the background among them");
}

GenericASCFromMultiLabelMap::~GenericASCFromMultiLabelMap() = default;

bool GenericASCFromMultiLabelMap::createCompatible(const DataList& data, Algorithm** out)
{
	if (data.size() < 1 || data.size() > 2 || data.getImages(Data::UnknownKind, Data::LabelMapModality).size() != 1)
		return false;
	const std::vector<AnatomicalStructureCollection*> collections = data.getAll<AnatomicalStructureCollection>();
	if (collections.size() > 1)
		return false;
	const SharedImageSet* labelMap = data.getImage(Data::UnknownKind, Data::LabelMapModality);
	if (labelMap->empty() || labelMap->get(0)->descriptor().pixelType() != PixelType::UnsignedByte)
		return false;
	if (out)
		*out = new GenericASCFromMultiLabelMap(*labelMap, collections.empty() ? nullptr : collections.front(), std::nullopt);
	return true;
}

void GenericASCFromMultiLabelMap::compute()
{
	setStatus(Success);
	if (m_deleted)
	{
		logError("Failed to make structures from the label map: " + *m_deleted + " was deleted");
		return setStatus(Failed);
	}
	// The surfaces come from one frame, the focused one or else the first: with several frames and
	// none focused, say that the others are left out rather than drop them without a word.
	if (const int frames = m_labelMap->size(); frames > 1 && (m_labelMap->focus() < 0 || m_labelMap->focus() >= frames))
		Log::log(Log::Warning, "", fmt::format("The label map holds {} frames and none is focused: structures are made from the first frame "
							   "only",
			frames));
	// A collection handed out by `takeOutput` belongs to the caller now: start a new one.
	if (!m_target || (m_targetCreated && !m_created))
	{
		m_created = std::make_unique<GenericASC>(false);
		m_target = m_created.get();
		m_targetCreated = true;
	}
	const LabelDataComponent* own = m_labelMap->components().get<LabelDataComponent>();
	const LabelDataComponent* component = m_labels ? &m_labels->get() : own;
	if (!component)
	{
		logError("LabelDataComponent not found");
		return setStatus(Failed);
	}
	std::map<int, LabelDataComponent::LabelConfig> configs;
	std::map<std::string, Eigen::Vector4f> colors;
	std::vector<unsigned char> values;
	for (const auto& [value, config] : component->labelConfigs())
	{
		// The map holds 8-bit values: any other would be narrowed onto another label.
		if (value < 0 || value > 255)
		{
			Log::logf(Log::Warning, "", "Skipping label {} ({}): label map values lie in 0..255", value, config.name);
			continue;
		}
		configs.emplace(value, config);
		if (config.name == "Background")
			continue;
		if (colors.count(config.name))
		{
			logError("Label name is not unique: " + config.name);
			return setStatus(Failed);
		}
		colors.emplace(config.name, config.color.cast<float>());
		values.push_back(static_cast<unsigned char>(value));
	}

	// Filing is announced, and a receiver may delete the label map, and its labels with it: the
	// names that give each mesh its value are read now.
	std::vector<std::pair<int, std::string>> ownNames;
	if (own)
		for (const auto& [v, config] : own->labelConfigs())
			ownNames.emplace_back(v, config.name);

	std::vector<std::unique_ptr<Mesh>> meshes;
	if (!values.empty())
	{
		// Opened to tell the user's cancel from surfaces that cannot be made.
		Progress::Task task(progress(), 1, "Making structures from the label map");
		LabelToMeshAlgorithm surfaces(m_labelMap, nullptr);
		surfaces.setProgress(progress());
		surfaces.multiLabel.setValue(true);
		surfaces.labels.setValue(values);
		surfaces.compute();
		if (surfaces.status() != Success)
		{
			// A cancel is the user's choice, not an error.
			if (task.wasCanceled())
				Log::log(Log::Info, "", "Conversion of the label map to structures cancelled");
			else
				logError("Failed to convert label map to mesh");
			return setStatus(Failed);
		}
		task.incrementStep();
		meshes = surfaces.takeOutput().extractAllOf<Mesh>();
	}

	// A mesh skipped or filed under a default name is an error: the run goes on with the others
	// and fails at the end.
	bool incomplete = false;
	// The label that filled each (identifier, mesh key) in this run: a later label of the same
	// place would replace a mesh this run made.
	std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> filled;
	// Every structure and mesh filed is announced, and a receiver may delete the caller's target.
	const auto targetGone = [this] {
		if (m_target)
			return false;
		logError("Failed to make structures from the label map: " + m_deleted.value_or("the target collection") + " was deleted");
		setStatus(Failed);
		return true;
	};
	for (std::unique_ptr<Mesh>& mesh : meshes)
	{
		if (targetGone())
			return;
		if (!mesh)
		{
			logError("Mesh is null");
			incomplete = true;
			continue;
		}
		std::optional<int> value;
		for (const auto& [v, name] : ownNames)
			if (name == mesh->name())
			{
				if (v >= 0)
					value = v;
				break;
			}
		if (!value)
		{
			const std::string tail = mesh->name().size() > 5 ? mesh->name().substr(5) : std::string();
			value = leadingInt(tail);
			if (!value)
			{
				logError("Failed to convert mesh name to int: " + tail);
				incomplete = true;
				continue;
			}
		}
		if (*value < 0 || *value > 255)
		{
			Log::logf(Log::Warning, "", "Skipping mesh {}: its label value {} lies outside 0..255", mesh->name(), *value);
			continue;
		}

		std::string identifier = defaultIdentifier(*value);
		std::optional<std::string> key;
		const auto held = configs.find(*value);
		const LabelDataComponent::LabelConfig config = held != configs.end() ? held->second : LabelDataComponent::LabelConfig{};
		const std::optional<LabelDesignation> designation = designateLabel(config.name);
		if (!designation)
		{
			logError("Unsupported empty label name in label config");
			incomplete = true;
		}
		else
		{
			if (String::split(config.name, "/", String::SkipEmptyParts).size() > 2)
				Log::log(Log::Warning, "", "More than one '/' in label config name, concatenating all except last into identifier");
			identifier = designation->identifier;
			key = designation->key;
		}

		AnatomicalStructure* structure = m_target->anatomicalStructureByIdentifier(identifier);
		if (!structure)
		{
			auto created = std::make_unique<GenericAnatomicalStructure>();
			created->setIdentifier(identifier);
			const bool added = m_target->addAnatomicalStructure(std::move(created));
			if (targetGone())
				return;
			// A receiver of the addition may have taken the structure out again: refused all the same.
			structure = added ? m_target->anatomicalStructureByIdentifier(identifier) : nullptr;
			if (!structure)
			{
				logError("Failed to add new anatomical structure with identifier" + identifier);
				return setStatus(Failed);
			}
		}
		auto& store = structure->meshes();
		if (!key)
			key = store.size() == 1 && !filled.count({identifier, store.entries.begin()->first}) ? store.entries.begin()->first
																								 : Keys::Segmentation.str();
		if (const auto earlier = filled.find({identifier, *key}); earlier != filled.end())
		{
			logError(fmt::format("Labels {} ({}) and {} ({}) both name the mesh {} of {}: the mesh of label {} was skipped", earlier->second.first,
				earlier->second.second, *value, config.name, *key, identifier, *value));
			incomplete = true;
			continue;
		}
		// A stored deformation with one displacement per vertex of the mesh (shape model modes, a
		// registration result) fits that mesh only: the label's surface has other vertices.
		if (store.contains(*key))
			if (const std::string displaced = deformationDisplacingMesh(*structure, *key); !displaced.empty())
			{
				logError(fmt::format("The structure {} holds the deformation {} with per-vertex displacements of the mesh {}, which the mesh "
									 "of label {} ({}) would no longer fit: the mesh of label {} was skipped",
					identifier, displaced, *key, *value, config.name, *value));
				incomplete = true;
				continue;
			}
		filled[{identifier, *key}] = {*value, config.name};
		// Filing is announced, and a receiver may delete the structure, or the target with it.
		const StructureDeletionWatch structureWatch(*structure);
		auto* entry = setInWatchedStore(store, *key, std::move(mesh), structureWatch.deleted());
		if (structureWatch.deleted())
		{
			if (targetGone())
				return;
			logError(fmt::format("The structure {} was deleted while the mesh of label {} ({}) was filed in it", identifier, *value, config.name));
			incomplete = true;
			continue;
		}
		if (entry && !entry->attributes().hasParam("color"))
			if (const auto color = colors.find(config.name); color != colors.end())
				entry->modifyAttributes([&](Properties& attributes) { attributes.setParam("color", Eigen::Vector4d(color->second.cast<double>())); });
	}

	if (addMissing.value())
		for (const auto& [value, config] : configs)
		{
			// Every label leaves a structure named by its full text, "A/K" included; an empty
			// name gets the identifier a mesh of that label gets.
			const std::string identifier = config.name.empty() ? defaultIdentifier(value) : config.name;
			if (targetGone())
				return;
			if (!m_target->anatomicalStructureByIdentifier(identifier))
			{
				auto created = std::make_unique<GenericAnatomicalStructure>();
				created->setIdentifier(identifier);
				if (!m_target->addAnatomicalStructure(std::move(created)))
				{
					logError("Failed to add new anatomical structure with identifier" + identifier);
					incomplete = true;
				}
			}
		}
	// The last structure or colour filed is announced too.
	if (targetGone())
		return;
	if (incomplete)
		setStatus(Failed);
}

Algorithm::Outcome GenericASCFromMultiLabelMap::outcome() const
{
	return m_targetGiven ? Outcome::ChangedInputs : Outcome::Output;
}

DataList GenericASCFromMultiLabelMap::changedInputs() const
{
	return m_targetGiven ? DataList{m_target} : DataList{};
}

DataList GenericASCFromMultiLabelMap::usedInputs() const
{
	// The label map is only read; the list holds data the caller may change.
	DataList used{const_cast<SharedImageSet*>(m_labelMap)};
	if (m_targetGiven)
		used.add(m_target);
	return used;
}

OwningDataList GenericASCFromMultiLabelMap::outputPrototypes() const
{
	OwningDataList prototypes;
	if (outcome() == Outcome::Output)
		prototypes.add(std::make_unique<GenericASC>(false));
	return prototypes;
}

OwningDataList GenericASCFromMultiLabelMap::takeOutput()
{
	OwningDataList list;
	if (m_created)
		list.add(std::move(m_created));
	return list;
}
}
