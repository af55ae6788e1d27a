#include "anatomy/processing/ConvertToMultiLabelMap.h"

#include "anatomy/imagemath/ModuleExpressions.h"
#include "anatomy/structures/ASCSet.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/String.h"
#include "host/lib/algorithm/MeshToLabelMapAlgorithm.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/mesh/Mesh.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion::AnatomicalStructureProcessing
{
namespace
{
/// A label name split at "/": an identifier alone, or an identifier and a mesh key.
std::vector<std::string> nameParts(const std::string& name)
{
	return String::split(name, "/", String::SkipEmptyParts);
}

struct Label
{
	int value;
	std::vector<std::string> parts;
};

/// The first label, by ascending value, that covers the mesh under `key` of structure `id`.
const Label* labelFor(const std::vector<Label>& labels, const std::string& id, const std::string& key)
{
	for (const Label& label : labels)
		if ((label.parts.size() == 1 && label.parts[0] == id) || (label.parts.size() >= 2 && label.parts[0] == id && label.parts[1] == key))
			return &label;
	return nullptr;
}

/// The voxels of the frame that the mesh may cover: its world box on the frame's voxel grid,
/// widened by a voxel. Empty when the box misses the grid.
std::optional<std::pair<Eigen::Vector3i, Eigen::Vector3i>> meshBox(const Mesh& mesh, const SharedImage& frame)
{
	const Geometry::AlignedBox bounds = mesh.bounds();
	if (!bounds.isValid())
		return std::nullopt;
	const Geometry::AlignedBox voxels = bounds.transformed(frame.descriptorWorld().worldToPixelMatrix());
	const Eigen::Vector3i dims = frame.descriptor().dimensions();
	Eigen::Vector3i lo, hi;
	for (int a = 0; a < 3; ++a)
	{
		const double from = std::max(std::floor(voxels.min()[a]) - 1.0, 0.0);
		const double to = std::min(std::ceil(voxels.max()[a]) + 1.0, double(dims[a] - 1));
		if (!(from <= to))
			return std::nullopt;
		lo[a] = static_cast<int>(from);
		hi[a] = static_cast<int>(to);
	}
	return std::make_pair(lo, hi);
}

/// A memory image of the box of the frame, placed where the box lies.
std::shared_ptr<SharedImage> boxImage(const SharedImage& frame, const Eigen::Vector3i& lo, const Eigen::Vector3i& hi)
{
	ImageDescriptor layout(PixelType::UnsignedByte, hi - lo + Eigen::Vector3i::Ones(), 1);
	layout.setSpacing(frame.descriptor().spacing(), frame.descriptor().isMetric());
	auto box = std::make_shared<SharedImage>(layout);
	Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
	shift.topRightCorner<3, 1>() = frame.descriptor().pixelToImage(0.5 * (lo + hi).cast<double>());
	box->setMatrixToWorld(frame.matrixToWorld() * shift);
	return box;
}

/// Copies the box between the label image and its box image, row by row.
void copyBox(TypedImage<unsigned char>& labels, TypedImage<unsigned char>& box, const Eigen::Vector3i& lo, bool intoBox)
{
	const Eigen::Vector3i size = box.descriptor().dimensions();
	for (int z = 0; z < size.z(); ++z)
		for (int y = 0; y < size.y(); ++y)
		{
			unsigned char* inLabels = &labels.at(lo.x(), lo.y() + y, lo.z() + z);
			unsigned char* inBox = &box.at(0, y, z);
			std::memcpy(intoBox ? inBox : inLabels, intoBox ? inLabels : inBox, static_cast<std::size_t>(size.x()));
		}
}

/// Paints `value` where the mask exceeds one half, within the box of the label image.
bool mergeMaskIntoLabelMap(const SharedImage& mask, int value, SharedImage& labelImage, const Eigen::Vector3i& lo, const Eigen::Vector3i& hi)
{
	using namespace ImageMath;
	using namespace ImageMath::Expressions;
	const std::shared_ptr<SharedImage> box = boxImage(labelImage, lo, hi);
	auto* labels = dynamic_cast<TypedImage<unsigned char>*>(labelImage.mem());
	auto* boxed = dynamic_cast<TypedImage<unsigned char>*>(box->mem());
	if (!labels || !boxed)
		return false;
	copyBox(*labels, *boxed, lo, true);
	box->setDirtyMem();
	const LabelPaint paint =
		select(resample(ConstImageLeaf(mask), mask.descriptorWorld(), box->descriptorWorld()) > 0.5, static_cast<float>(value), ImageLeaf(*box));
	if (!ImageLeaf{*box}.assign(paint))
		return false;
	boxed = dynamic_cast<TypedImage<unsigned char>*>(box->mem());
	labels = dynamic_cast<TypedImage<unsigned char>*>(labelImage.mem());
	if (!labels || !boxed)
		return false;
	copyBox(*labels, *boxed, lo, false);
	labelImage.setDirtyMem();
	return true;
}

/// Why the frame cannot lend its grid to a label map; empty when it can. A descriptor without
/// elements (no channels, an empty axis) or with counts past any image's limits would have the
/// label map allocate what no image of the reference can hold.
std::string unusableGrid(const SharedImage* frame)
{
	if (!frame)
		return "it is missing";
	return frame->descriptor().allocationError();
}

const LabelDataComponent* labelsOf(const Data* data)
{
	return data ? data->components().get<LabelDataComponent>() : nullptr;
}
}

ConvertToMultiLabelMap::ConvertToMultiLabelMap(const SharedImageSet& reference, const AnatomicalStructureCollection& collection, Labels labels)
	: m_collection(&collection)
	, m_reference(&reference)
	, m_referenceLabels(labels)
{
	if (!m_referenceLabels)
		if (const LabelDataComponent* attached = labelsOf(&collection))
		{
			m_referenceLabels = std::cref(*attached);
			followLabels(collection);
		}
	watch(reference, "the reference image set");
	watch(collection, "the collection");
	reference.signalDeleted.connect(this, [this](const Data*) { m_reference = nullptr; });
}

ConvertToMultiLabelMap::ConvertToMultiLabelMap(const SharedImageSet& reference, const ASCSet& set, Labels labels)
	: m_set(&set)
	, m_reference(&reference)
	, m_referenceLabels(labels)
{
	if (!m_referenceLabels && set.size() > 0)
		if (const LabelDataComponent* attached = labelsOf(set.get(0)))
		{
			m_referenceLabels = std::cref(*attached);
			followLabels(*set.get(0));
			// Replacing the set's collections deletes them, and the labels with them.
			watch(*set.get(0), "collection 0 of the set, whose labels were to be used");
		}
	watch(reference, "the reference image set");
	watch(set, "the set");
	reference.signalDeleted.connect(this, [this](const Data*) { m_reference = nullptr; });
}

void ConvertToMultiLabelMap::watch(const Data& input, const std::string& what)
{
	// The host may delete an input while it keeps the algorithm.
	input.signalDeleted.connect(this, [this, what](const Data*) {
		if (!m_deleted)
			m_deleted = what;
	});
}

void ConvertToMultiLabelMap::followLabels(const Data& owner)
{
	// The owner may drop or replace its labels before the run: use those it holds then, and
	// generate labels once it holds none.
	const DataComponentList& components = owner.components();
	components.signalChanged.connect(this, [this, &components] {
		const LabelDataComponent* attached = components.get<LabelDataComponent>();
		m_referenceLabels = attached ? Labels(std::cref(*attached)) : std::nullopt;
	});
}

ConvertToMultiLabelMap::~ConvertToMultiLabelMap() = default;

bool ConvertToMultiLabelMap::createCompatible(const DataList& data, Algorithm** out)
{
	if (data.size() != 2)
		return false;
	const SharedImageSet* reference = data.getImage(Data::UnknownKind, Data::NoModality);
	const auto* collection = data.getFirst<AnatomicalStructureCollection>();
	const auto* set = data.getFirst<ASCSet>();
	if (!reference || (!collection && !set))
		return false;
	if (out)
		*out = collection ? new ConvertToMultiLabelMap(*reference, *collection, std::nullopt)
						  : new ConvertToMultiLabelMap(*reference, *set, std::nullopt);
	return true;
}

void ConvertToMultiLabelMap::compute()
{
	setStatus(Success);
	const auto stop = [this](const std::string& error) {
		Log::log(Log::Error, "", error);
		setStatus(Failed);
	};
	// A cancel is the user's choice, not an error.
	const auto cancelled = [this] {
		Log::log(Log::Info, "", "Conversion to a label map cancelled");
		setStatus(Failed);
	};
	m_output.reset();
	if (m_deleted)
		return stop("Failed to convert to a label map: " + *m_deleted + " was deleted");
	// A receiver of the progress may take frames out of the reference or put others in: the run
	// holds the frames it checked.
	std::vector<std::shared_ptr<const SharedImage>> referenceFrames;
	for (int i = 0; i < m_reference->size(); ++i)
		referenceFrames.push_back(m_reference->getShared(i));
	const int frames = static_cast<int>(referenceFrames.size());
	for (int i = 0; i < frames; ++i)
		if (const std::string unusable = unusableGrid(referenceFrames[static_cast<std::size_t>(i)].get()); !unusable.empty())
			return stop(fmt::format("Frame {} of the reference image set cannot give the label map its grid: {}", i, unusable));
	m_output = m_reference->clone(CloneOptions::NoImages);
	if (!m_output)
		return stop("Failed to copy the reference image set");
	LabelDataComponent* component = m_output->components().get<LabelDataComponent>();
	if (!component)
		component = m_output->components().add(std::make_unique<LabelDataComponent>(nullptr));
	const auto collectionOf = [&](int frame) -> const AnatomicalStructureCollection* { return m_set ? m_set->get(frame) : m_collection; };
	// One collection per frame: those past the reference's last frame have no grid to be painted
	// on, and must not go without a word.
	if (const int collections = m_set ? m_set->size() : 0; collections > frames)
		Log::log(Log::Warning, "",
			fmt::format("The set holds {} collections and the reference image set {} frame{}: {} no frame and {} not converted", collections,
				frames, frames == 1 ? "" : "s",
				collections - frames == 1 ? fmt::format("collection {} has", frames) : fmt::format("collections {} to {} have", frames, collections - 1),
				collections - frames == 1 ? "is" : "are"));

	std::map<std::string, int> names;
	if (!m_referenceLabels)
	{
		std::map<std::string, int> previous;
		for (const auto& [value, config] : component->labelConfigs())
			previous[config.name] = value;
		component->setLabelConfig(0, {"Background", Eigen::Vector4d::Zero()});
		int v = 0;
		for (int i = 0; i < (m_set ? frames : 1); ++i)
		{
			const AnatomicalStructureCollection* collection = collectionOf(i);
			for (int s = 0; collection && s < collection->numAnatomicalStructures(); ++s)
			{
				const AnatomicalStructure& structure = collection->anatomicalStructure(s);
				const std::string id = structure.identifier();
				if (names.count(id))
					continue;
				// The map holds 8-bit values: a 256th label would wrap onto label 0.
				if (++v > 255)
					return stop(fmt::format("Too many labels for an 8-bit label map: {} would get the value {}", id, v));
				names[id] = v;
				Eigen::Vector4d color = component->hasLabelConfig(v) ? component->labelConfig(v).color
																	 : LabelDataComponent::defaultLabelConfig(v % 256).color;
				const auto& meshes = structure.meshes().entries;
				if (!meshes.empty() && meshes.begin()->second.value())
				{
					const Eigen::Vector4f vertexColor = meshes.begin()->second.value()->vertexColor(0);
					// A damaged colour keeps the label's own.
					if ((vertexColor.array() > 0.0f).any() && vertexColor.allFinite())
						color = vertexColor.cast<double>();
				}
				component->setLabelConfig(v, {id, color});
				if (const auto found = previous.find(id); found != previous.end() && found->second != v)
					Log::logf(Log::Warning, "ConvertToMultiLabelMap",
						"Auto-generated label value {} for {} conflicts with value from reference image LabelDataComponent ({})", v, id, found->second);
			}
		}
	}
	else
	{
		const LabelDataComponent& given = m_referenceLabels->get();
		for (const auto& [value, config] : given.labelConfigs())
		{
			if (value < 0 || value > 255)
				return stop(fmt::format("Label value {} of '{}' does not fit the 8-bit label map (0 to 255)", value, config.name));
			component->setLabelConfig(value, config);
			if (!names.emplace(config.name, value).second)
				return stop("Inconsistent LabelDataComponent: duplicate label name '" + config.name + "'.");
		}
		for (const auto& [value, config] : given.labelConfigs())
		{
			const std::vector<std::string> parts = nameParts(config.name);
			if (parts.size() > 1 && names.count(parts[0]))
				return stop("Inconsistent LabelDataComponent: label name '" + config.name + "' conflicts with existing label '" + parts[0] + "'.");
		}
	}
	// Looked up in ascending value order, so that an ambiguous name always resolves alike.
	std::map<int, std::string> byValue;
	for (const auto& [name, value] : names)
		byValue.emplace(value, name);
	std::vector<Label> labels;
	for (const auto& [value, name] : byValue)
		labels.push_back({value, nameParts(name)});

	// Receivers of the progress may delete an input, or take out a structure still to be painted:
	// the structures of a frame are watched from its start, and the inputs read again only while
	// none is deleted.
	const auto inputDeleted = [&] {
		stop("Failed to convert to a label map: " + *m_deleted + " was deleted");
	};
	for (int i = 0; i < frames; ++i)
	{
		if (m_deleted)
			return inputDeleted();
		const SharedImage& frame = *referenceFrames[static_cast<std::size_t>(i)];
		ImageDescriptor layout = frame.descriptor();
		layout.setPixelType(PixelType::UnsignedByte);
		layout.setChannels(1);
		layout.setShiftScale(0.0, 1.0);
		auto labelImage = std::make_shared<SharedImage>(layout);
		labelImage->setMatrix(frame.matrix());
		m_output->add(labelImage);
		m_output->setModality(Data::LabelMapModality);
		const AnatomicalStructureCollection* collection = collectionOf(i);
		if (!collection)
		{
			Log::logf(Log::Warning, "", "No anatomical structure collection for frame {}: it stays background", i);
			continue;
		}
		SignalReceiver watcher;
		std::vector<std::pair<const AnatomicalStructure*, std::shared_ptr<bool>>> structures;
		for (int s = 0; s < collection->numAnatomicalStructures(); ++s)
		{
			structures.emplace_back(&collection->anatomicalStructure(s), std::make_shared<bool>(false));
			structures.back().first->signalDeleted.connect(&watcher, [gone = structures.back().second] { *gone = true; });
		}
		Progress::Task task(progress(), static_cast<int>(structures.size()), fmt::format("Painting frame {} of {}", i + 1, frames));
		for (const auto& [structure, gone] : structures)
		{
			if (m_deleted)
				return inputDeleted();
			if (*gone)
			{
				task.incrementStep();
				continue;
			}
			const std::string id = structure->identifier();
			// A receiver may also take a mesh out of the structure: the walk goes by the keys, and
			// looks each mesh up again.
			const auto meshAt = [structure = structure](const std::string& key) -> std::optional<const Mesh*> {
				const auto& entries = structure->meshes().entries;
				const auto found = entries.find(key);
				return found == entries.end() ? std::nullopt : std::optional<const Mesh*>(found->second.value().get());
			};
			std::vector<std::string> keys;
			for (const auto& [key, entry] : structure->meshes().entries)
				keys.push_back(key);
			for (const std::string& key : keys)
			{
				if (task.wasCanceled())
					return cancelled();
				const std::optional<const Mesh*> held = meshAt(key);
				if (!held)
					continue;
				const Label* label = labelFor(labels, id, key);
				if (!label)
				{
					Log::log(Log::Detail, "", "Skipping mesh " + id + "/" + key + " as it is not in the label data component.");
					continue;
				}
				const Mesh* mesh = *held;
				const auto box = mesh ? meshBox(*mesh, *labelImage) : std::nullopt;
				// A mesh beyond the grid paints nothing; one without a place fails like the rasteriser.
				if (mesh && !box && mesh->bounds().isValid())
					continue;
				std::unique_ptr<SharedImageSet> mask;
				if (box)
				{
					SharedImageSet grid;
					grid.add(boxImage(*labelImage, box->first, box->second));
					MeshToLabelMapAlgorithm rasteriser(mesh, &grid);
					rasteriser.setProgress(progress());
					rasteriser.compute();
					mask = rasteriser.takeOutput().extractFirst<SharedImageSet>();
				}
				// Its meshes are not read again once the structure is gone, and a mesh taken out
				// meanwhile is not painted.
				if (m_deleted || *gone)
					break;
				if (meshAt(key) != held)
					continue;
				// The rasteriser gives no mask when cancelled: that is the user's cancel, not a bad mesh.
				if (!mask && task.wasCanceled())
					return cancelled();
				if (!mask)
					return stop("Failed to extract mesh");
				if (!mergeMaskIntoLabelMap(*mask->get(-1), label->value, *labelImage, box->first, box->second))
					return stop("Failed to paint mesh " + id + "/" + key);
			}
			task.incrementStep();
		}
	}
	if (m_deleted)
		return inputDeleted();
}

OwningDataList ConvertToMultiLabelMap::outputPrototypes() const
{
	OwningDataList prototypes;
	std::unique_ptr<SharedImageSet> labels = m_reference ? m_reference->clone(CloneOptions::NoImages) : std::make_unique<SharedImageSet>();
	if (labels)
		labels->setModality(Data::LabelMapModality);
	prototypes.add(std::move(labels));
	return prototypes;
}

OwningDataList ConvertToMultiLabelMap::takeOutput()
{
	OwningDataList list;
	if (m_output)
		list.add(std::move(m_output));
	return list;
}
}
