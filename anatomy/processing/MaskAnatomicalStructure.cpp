#include "anatomy/processing/MaskAnatomicalStructure.h"

#include "anatomy/imagemath/ModuleExpressions.h"
#include "anatomy/objectpoints/ImageCenter.h"
#include "anatomy/processing/BoundingGrid.h"
#include "anatomy/processing/DistanceImage.h"
#include "anatomy/processing/SettingsCheck.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/GenericASC.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/lib/algorithm/MeshToLabelMapAlgorithm.h"
#include "host/lib/image/ExplicitIntensityMask.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

namespace Kestrion::AnatomicalStructureProcessing
{
namespace
{
/// The structure's first mesh rasterised by the host, as an image set.
std::unique_ptr<SharedImageSet> rasterisedMask(const AnatomicalStructure& structure, Progress* progress)
{
	const auto& meshes = structure.meshes();
	if (meshes.empty() || !meshes.entries.begin()->second.value())
		return nullptr;
	// The rasteriser works on a copy of the mesh: a receiver of its progress may delete it.
	MeshToLabelMapAlgorithm rasteriser(meshes.entries.begin()->second.value().get(), nullptr);
	rasteriser.setProgress(progress);
	rasteriser.compute();
	return rasteriser.takeOutput().extractFirst<SharedImageSet>();
}
}

MaskAnatomicalStructure::MaskAnatomicalStructure(SharedImageSet& images, const AnatomicalStructureCollection& collection)
	: m_images(&images)
	, m_collection(&collection)
{
	// The host may delete either input while it keeps the algorithm.
	images.signalDeleted.connect(this, [this](const Data*) { m_images = nullptr; });
	collection.Data::signalDeleted.connect(this, [this](const Data*) { m_collection = nullptr; });
	identifier.setType(9);
	threshold.setAttribute("suffix", "mm");
	identifier.setDescription("Identifier of the structure whose first mesh makes the mask");
	threshold.setDescription("Keeps what lies at most this signed distance from the structure's surface, in mm: negative "
							 "inside, positive outside; 0 keeps the rasterised mesh");
	threshold.setRange(ParameterRange<double>::finite());
	std::string values;
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		values += (i ? "," : "") + collection.anatomicalStructure(i).identifier();
	identifier.setAttribute("values", values);
	if (collection.numAnatomicalStructures() > 0)
		identifier.setValue(collection.anatomicalStructure(0).identifier());
}

MaskAnatomicalStructure::~MaskAnatomicalStructure() = default;

bool MaskAnatomicalStructure::createCompatible(const DataList& data, Algorithm** out)
{
	if (data.size() != 2)
		return false;
	SharedImageSet* images = data.getImage(Data::UnknownKind, Data::NoModality);
	const std::vector<AnatomicalStructureCollection*> collections = data.getAll<AnatomicalStructureCollection>();
	if (!images || collections.empty())
		return false;
	if (out)
		*out = new MaskAnatomicalStructure(*images, *collections.front());
	return true;
}

std::string MaskAnatomicalStructure::inputsDescription()
{
	return "one image set and one anatomical structure collection";
}

namespace
{
/// An empty image set and collection that live as long as the algorithm on them.
struct SpecimenMaskInputs
{
	SharedImageSet images;
	GenericASC collection;
};

class SpecimenMask : private SpecimenMaskInputs, public MaskAnatomicalStructure
{
public:
	SpecimenMask()
		: MaskAnatomicalStructure(SpecimenMaskInputs::images, SpecimenMaskInputs::collection)
	{
	}
};
}

std::unique_ptr<Algorithm> MaskAnatomicalStructure::createSpecimen()
{
	return std::make_unique<SpecimenMask>();
}

DataList MaskAnatomicalStructure::changedInputs() const
{
	return {m_images};
}

void MaskAnatomicalStructure::compute()
{
	setStatus(Failed);
	if (AnatomicalStructureProcessing::refuseSettingsOutOfRange(*this))
		return;
	if (!m_images || !m_collection)
	{
		Log::log(Log::Error, "", m_images ? "Failed to mask: the collection was deleted" : "Failed to mask: the image set was deleted");
		return;
	}
	// `mask` attaches nothing to an empty set and returns null: say why the run fails.
	if (m_images->empty())
	{
		Log::log(Log::Error, "", "No image to mask");
		return;
	}
	const AnatomicalStructure* structure = m_collection->anatomicalStructureByIdentifier(identifier.value());
	if (!structure)
	{
		Log::log(Log::Error, "", "Could not find anatomical structure with given identifier");
		return;
	}
	if (structure->meshes().empty())
		Log::log(Log::Error, "", "Could not find mesh");
	if (structure->meshes().size() > 1)
		Log::log(Log::Warning, "", "Found more than one mesh, using first one");
	// A finite threshold far past the meshes widens the grid beyond its limit: `mask` would fail
	// without naming the setting to change.
	if (threshold.value() > 0.0 && structure->bounds(Eigen::Matrix4d::Identity(), {AnatomyPlugin::ContentType::Meshes}).isValid() &&
		!AnatomyPluginUtils::boundingImageDescriptorWorld(*structure, 1.0, threshold.value(), std::nullopt,
			{AnatomyPlugin::ContentType::Meshes}))
	{
		Log::log(Log::Error, "",
			fmt::format("Failed to mask: a threshold of {} mm reaches too far around structure '{}' for the limit of {} voxels at 1 mm; a "
						"smaller threshold makes it fit",
				threshold.value(), structure->identifier(), AnatomyPluginUtils::maxBoundingGridVoxels));
		return;
	}
	// A receiver of the progress may delete the structure; `mask` then says so.
	SignalReceiver watcher;
	bool structureGone = false;
	structure->signalDeleted.connect(&watcher, [&structureGone] { structureGone = true; });
	const SharedImage* made = mask(*m_images, *structure, threshold.value(), progress());
	setStatus(made ? Success : Failed);
	if (structureGone || !m_images)
		return;
	// `mask` builds no grid around meshes without a vertex and says nothing: say why the run fails.
	if (!made && threshold.value() != 0.0 && !structure->meshes().empty() &&
		!structure->bounds(Eigen::Matrix4d::Identity(), {AnatomyPlugin::ContentType::Meshes}).isValid())
		Log::log(Log::Error, "", "Failed to compute mask: the meshes of structure '" + structure->identifier() + "' hold no vertex");
	// An empty mask can be the right answer (a structure thinner than twice a negative threshold),
	// but mostly it is a threshold given in other units: say so rather than mask out everything
	// unnoticed.
	const double keptBelow = std::nextafter(0.5, 0.0);
	if (made && !(AnatomyPluginUtils::centerOfMass(*made, keptBelow).second > 0.0))
		Log::log(Log::Warning, "AnatomyPlugin.MaskAnatomicalStructure",
			fmt::format("The mask of structure '{}' is empty, so it masks out every voxel: no point lies at a signed distance of "
						"at most {} mm from its surface (negative inside)",
				structure->identifier(), threshold.value()));
}

SharedImage* MaskAnatomicalStructure::mask(SharedImageSet& images, const AnatomicalStructure& structure, double threshold)
{
	return mask(images, structure, threshold, nullptr);
}

SharedImage* MaskAnatomicalStructure::mask(SharedImageSet& images, const AnatomicalStructure& structure, double threshold, Progress* progress)
{
	using namespace ImageMath;
	using namespace ImageMath::Expressions;
	// A NaN would pass as "not 0" and become a NaN margin.
	if (std::isnan(threshold))
	{
		Log::log(Log::Error, "", "Failed to compute mask: the threshold is not a number");
		return nullptr;
	}
	// Rasterising or measuring a large structure takes long: receivers of its progress may cancel,
	// or delete the images or the structure.
	Progress::Task task(progress, 1, "Masking images");
	SignalReceiver watcher;
	bool imagesGone = false;
	bool structureGone = false;
	images.signalDeleted.connect(&watcher, [&imagesGone](const Data*) { imagesGone = true; });
	structure.signalDeleted.connect(&watcher, [&structureGone] { structureGone = true; });
	// Checked once the mask is made, before any image is masked.
	const auto stopped = [&] {
		if (imagesGone || structureGone)
			Log::log(Log::Error, "", imagesGone ? "Failed to mask: the image set was deleted" : "Failed to mask: the structure was deleted");
		else if (task.wasCanceled())
			Log::log(Log::Info, "", "Masking cancelled: no image was masked");
		else
			return false;
		return true;
	};
	std::unique_ptr<SharedImageSet> maskSet;
	if (threshold == 0.0)
		maskSet = rasterisedMask(structure, progress);
	else
	{
		const auto grid = AnatomyPluginUtils::boundingImageDescriptorWorld(structure, 1.0, threshold < 0.0 ? 0.0 : threshold, std::nullopt,
			{AnatomyPlugin::ContentType::Meshes});
		if (!grid)
			return nullptr;
		std::unique_ptr<SharedImage> distances = AnatomyPluginUtils::distanceImage(structure, *grid, progress);
		if (stopped())
			return nullptr;
		if (distances)
		{
			const DistanceMask inside = cast<float>(ImageLeaf(*distances) <= threshold);
			if (ImageLeaf{*distances}.assign(inside))
			{
				maskSet = std::make_unique<SharedImageSet>();
				maskSet->add(std::shared_ptr<SharedImage>(std::move(distances)));
			}
		}
	}
	if (stopped())
		return nullptr;
	if (!maskSet || maskSet->empty())
	{
		Log::log(Log::Error, "", "Failed to compute mask");
		return nullptr;
	}
	// Every copy is made before any is attached: images masked anew up to a copy that does not
	// fit would have lost their own masks to a failed run.
	std::vector<std::shared_ptr<ExplicitIntensityMask>> masks;
	SharedImage* last = nullptr;
	for (int i = 0; i < images.size(); ++i)
	{
		std::unique_ptr<SharedImage> copy = maskSet->get(0)->clone(CloneOptions::MemoryOnly);
		if (!copy)
		{
			Log::log(Log::Error, "", "Failed to compute mask");
			return nullptr;
		}
		last = copy.get();
		// Each mask keeps the grid of the image it masks: frames of a set may lie on different grids.
		masks.push_back(std::make_shared<ExplicitIntensityMask>(*images.get(i), std::move(copy)));
		masks.back()->setIntensityRange(0.5f, 1.0f);
	}
	for (int i = 0; i < images.size(); ++i)
		images.setMask(masks[static_cast<std::size_t>(i)], i);
	return last;
}
}
