#include "anatomy/registration/ASImageBasedRefine.h"

#include "anatomy/deformation/ApplyScaledIso3.h"
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/imagemath/Builders.h"
#include "anatomy/imagemath/ModuleExpressions.h"
#include "anatomy/keys/AnatomyKeys.h"
#include "anatomy/processing/BoundingGrid.h"
#include "anatomy/processing/DistanceImage.h"
#include "anatomy/processing/ImageHelpers.h"
#include "anatomy/processing/MaskAnatomicalStructure.h"
#include "anatomy/registration/DisplacementToDeformation.h"
#include "anatomy/registration/MotionToDeformation.h"
#include "anatomy/registration/SettingsOutOfRange.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/StructureDeletionWatch.h"
#include "host/core/AlignedBox.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/String.h"
#include "host/lib/data/OwningDataList.h"
#include "host/lib/display/GlDenseDeformation.h"
#include "host/lib/image/AffineInverse.h"
#include "host/lib/image/FloatVolume.h"
#include "host/lib/image/ImageDescriptorWorld.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/reg/DISAFeaturesAlgorithm.h"
#include "host/reg/DemonsImageRegistration.h"
#include "host/reg/LinearImageRegistration.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Kestrion::AnatomicalStructureRegistrations
{
namespace
{
const char* const category = "AnatomyPlugin.ASImageBasedRefine";
const std::string combinedWithDistanceVolume = "combinedWithDistanceVolume";
const std::string cropInMovingImage = "cropInMovingImage";

bool holdsMesh(const AnatomicalStructure& structure)
{
	for (const auto& [key, entry] : structure.meshes().entries)
		if (entry.isValid() && entry.value())
			return true;
	return false;
}

/// True when a receiver of the progress deleted either structure while `step` (said, as the
/// refinement's failure) or the user cancelled `task` (the user's choice, not said).
bool stoppedWhile(const StructureDeletionWatch& watch, const Progress::Task& task, const std::string& identifier, const char* step)
{
	if (watch.deleted())
		Log::log(Log::Error, category, "Failed to refine " + identifier + ": a structure was deleted while " + step);
	return watch.deleted() || task.wasCanceled();
}

/// The linear part of a first guess; the identity for none.
ScaledIso3 firstGuess(const AnatomicalStructureDeformation* initial)
{
	return initial ? initial->linearPart() : ScaledIso3::identity();
}

/// The image set of a cache entry; null when the structure holds none.
const SharedImageSet* cached(const AnatomicalStructure& structure, const std::string& key)
{
	if (!structure.images().contains(key))
		return nullptr;
	return structure.images().at(key).value().get();
}

/// Stores a set under a key of the structure's image store; a null set removes the key.
void store(AnatomicalStructure& structure, const std::string& key, std::unique_ptr<SharedImageSet> set)
{
	if (!set)
	{
		if (structure.images().contains(key))
			structure.images().take(key);
		return;
	}
	structure.images()[key].set(std::move(set));
}

/// The cache entry attribute "combinedWithDistanceVolume" equals `flag`.
bool combinedAs(const AnatomicalStructure& structure, bool flag)
{
	bool value = false;
	return structure.images().at(Keys::DISADescriptor.str()).attributes().param(combinedWithDistanceVolume, value) && value == flag;
}

/// Where a crop lies in the frame of the images it was sampled from.
Eigen::Matrix4d placementIn(const SharedImageSet& images, const SharedImageSet& crop)
{
	return images.matrixToWorld().inverse() * crop.matrixToWorld();
}

/// The moving crop lies where it was sampled from the moving images: neither the structure that
/// holds it (which carries it along) nor the images moved since.
bool stillWhereSampled(const AnatomicalStructure& moving, const SharedImageSet& movingImages)
{
	const auto& entry = moving.images().at(Keys::Crop.str());
	Eigen::Matrix4d sampledAt;
	if (!entry.value() || !entry.attributes().param(cropInMovingImage, sampledAt))
		return false;
	const Eigen::Matrix4d now = placementIn(movingImages, *entry.value());
	return now.allFinite() && (now - sampledAt).cwiseAbs().maxCoeff() <= 1e-6 * (1.0 + sampledAt.cwiseAbs().maxCoeff());
}

/// A cached crop holds what this run samples: the same grids, placed alike, with the same values.
/// Only this tells crops of other images, or of another first guess, from this run's.
bool sameCrop(const SharedImageSet& cachedCrop, const SharedImageSet& fresh)
{
	if (cachedCrop.size() != fresh.size())
		return false;
	const int layout = ImageDescriptorWorld::CompareDimensions | ImageDescriptorWorld::CompareSpacing | ImageDescriptorWorld::CompareMatrix;
	for (int i = 0; i < fresh.size(); ++i)
	{
		if (!cachedCrop.get(i)->descriptorWorld().isApprox(fresh.get(i)->descriptorWorld(), layout))
			return false;
		const std::optional<FloatVolume> a = FloatVolume::fromImage(*cachedCrop.get(i)), b = FloatVolume::fromImage(*fresh.get(i));
		if (!a || !b || a->channels != b->channels || a->values != b->values)
			return false;
	}
	return true;
}

/// Whether the grid's voxels reach the images at all: a crop resampled wholly outside them holds
/// only the zeros put there, which say nothing of the structure.
bool reaches(const SharedImageSet& images, const ImageDescriptorWorld& grid)
{
	const Eigen::Vector3d last = (grid.dimensions() - Eigen::Vector3i::Ones()).cast<double>();
	const Geometry::AlignedBox voxels = Geometry::AlignedBox(Eigen::Vector3d::Zero(), last).transformed(grid.pixelToWorldMatrix());
	return !voxels.intersection(images.bounds()).isEmpty();
}

/// The host's similarity of an affine refinement.
ParametricImageRegistration::Similarity hostSimilarity(ASImageBasedRefine::AlignmentMethod method)
{
	switch (method)
	{
	case ASImageBasedRefine::LNCC: return ParametricImageRegistration::LocalNormalizedCrossCorrelation;
	case ASImageBasedRefine::LC2: return ParametricImageRegistration::LocalLinearCombination;
	default: return ParametricImageRegistration::NormalizedCrossCorrelation;
	}
}

/// The sum of the costs of the fixed and moving descriptors compared channel by channel, each
/// the weighted mean squared difference; empty when they cannot be compared.
std::optional<double> descriptorCost(const SharedImageSet& fixed, const SharedImageSet& moving, const std::shared_ptr<const SharedImage>& movingWeight)
{
	if (fixed.size() != moving.size() || fixed.empty())
		return std::nullopt;
	double total = 0.0;
	for (int i = 0; i < fixed.size(); ++i)
	{
		SharedImageSet fixedChannel, movingChannel;
		fixedChannel.add(fixed.getShared(i));
		movingChannel.add(moving.getShared(i));
		LinearImageRegistration comparison(&fixedChannel, &movingChannel);
		comparison.p_similarity = ParametricImageRegistration::SumOfSquaredDifferences;
		comparison.setWeights(nullptr, movingWeight);
		const std::optional<double> cost = comparison.evaluate();
		if (!cost)
			return std::nullopt;
		total += *cost;
	}
	return total;
}

/// An affine refinement weighs by the moving structure's weight, or failing that by the fixed one's.
void giveWeights(ParametricImageRegistration& registration, const SharedImageSet* movingWeight, const SharedImageSet* fixedWeight)
{
	if (movingWeight)
		registration.setWeights(nullptr, movingWeight->getShared(-1));
	else if (fixedWeight)
		registration.setWeights(fixedWeight->getShared(-1), nullptr);
}

/// The number of resolution levels for demons on two descriptor images: from the smaller of
/// their smallest edges, ⌊log₂ n⌋ − 3 clamped to [2, 3].
int demonsLevels(const SharedImage& a, const SharedImage& b)
{
	const auto levels = [](const SharedImage& image) {
		const int n = image.descriptor().dimensions().minCoeff();
		return static_cast<int>(std::floor(std::log2(std::max(2, n))));
	};
	return std::clamp(std::min(levels(a), levels(b)) - 3, 2, 3);
}
}

ASImageBasedRefine::ASImageBasedRefine(SharedImageSet& fixedImages, SharedImageSet& movingImages)
	: similarityMeasure("similarityMeasure", DISA, this)
	, cropResolution("cropResolution", 1.0, this)
	, cropMargin("cropMargin", 10.0, this)
	, weightMargin("weightMargin", 2.0, this)
	, weightDecay("weightDecay", 2.0, this)
	, useDistanceVolumesAsTargetChannel("useDistanceVolumesAsTargetChannel", true, this)
{
	m_fixedImages = &fixedImages;
	m_movingImages = &movingImages;
	similarityMeasure.setType(8);
	similarityMeasure.setAttribute("values", "DISA,LNCC,NONE,LC2,NCC");
	cropResolution.setAttribute("suffix", " mm");
	cropMargin.setAttribute("suffix", " mm");
	// A spacing or a decay of 0 divides by zero; a negative margin turns weights inside out.
	cropResolution.setRange({0.0, maxCropResolution, true, false});
	cropMargin.setRange(ParameterRange<double>::closed(0.0, maxCropMargin));
	weightMargin.setRange(ParameterRange<double>::atLeast(0.0));
	// Below a micrometre −1 / decay may overflow, and exp(−inf · 0) makes the weights inside NaN.
	weightDecay.setRange(ParameterRange<double>::atLeast(minWeightDecay));
	similarityMeasure.setDescription("How the crops are registered: DISA demons on modality-independent descriptors, NONE keeps the "
									 "earlier estimate, LNCC, LC2 and NCC an affine registration with that similarity");
	cropResolution.setDescription("Voxel size of the crops around the structure");
	cropMargin.setDescription("Margin of the crops around the structure's meshes");
	weightMargin.setDescription("Distance outside the surface up to which a voxel weighs fully, in mm");
	weightDecay.setDescription("Length in mm over which a voxel's weight then falls off exponentially");
	useDistanceVolumesAsTargetChannel.setDescription("DISA only: add a channel of the distance to the structure's surface to each "
													 "descriptor");
}

ASImageBasedRefine::ASImageBasedRefine(const ASImageBasedRefine& other)
	: AnatomicalStructureRegistration(other)
	, similarityMeasure(other.similarityMeasure, this)
	, cropResolution(other.cropResolution, this)
	, cropMargin(other.cropMargin, this)
	, weightMargin(other.weightMargin, this)
	, weightDecay(other.weightDecay, this)
	, useDistanceVolumesAsTargetChannel(other.useDistanceVolumesAsTargetChannel, this)
{
	m_fixedImages = other.m_fixedImages.get();
	m_movingImages = other.m_movingImages.get();
}

ASImageBasedRefine::ASImageBasedRefine(ASImageBasedRefine&& other)
	: ASImageBasedRefine(static_cast<const ASImageBasedRefine&>(other))
{
}

ASImageBasedRefine::~ASImageBasedRefine() = default;

const char* ASImageBasedRefine::deletedImageSet() const
{
	return !m_fixedImages ? "fixed" : !m_movingImages ? "moving" : nullptr;
}

bool ASImageBasedRefine::imagesDeleted(const std::string& identifier) const
{
	const char* const gone = deletedImageSet();
	if (gone)
		Log::logf(Log::Error, category, "Failed to refine {}: the {} image set was deleted", identifier, gone);
	return gone != nullptr;
}

bool ASImageBasedRefine::settingsAccepted() const
{
	const std::string refused = AnatomyPluginUtils::settingsOutOfRange(*this);
	if (!refused.empty())
		Log::log(Log::Error, category, "Failed to refine: settings outside their range: " + refused);
	return refused.empty();
}

AnatomicalStructureRegistration::RegistrationType ASImageBasedRefine::registrationType() const
{
	return Deformable;
}

bool ASImageBasedRefine::canRegister(const StructurePair& structures) const
{
	const auto& [fixed, moving, rigid, initial] = structures;
	const std::string crop = Keys::Crop.str(), descriptor = Keys::DISADescriptor.str();
	if (!fixed.images().contains(crop) || !moving.images().contains(crop))
		return false;
	return similarityMeasure.value() != DISA || (fixed.images().contains(descriptor) && moving.images().contains(descriptor));
}

bool ASImageBasedRefine::computeCropsAndDISA(AnatomicalStructure& fixed, AnatomicalStructure& moving,
	const AnatomicalStructureDeformation* initial) const
{
	using AnatomyPlugin::ContentType;
	const std::string cropKey = Keys::Crop.str(), descriptorKey = Keys::DISADescriptor.str();
	if (!settingsAccepted())
		return false;
	// Storing a cache announces it: a receiver may delete either structure, and nothing of either
	// may be read after that.
	const StructureDeletionWatch watch(fixed, moving);
	const std::string identifier = moving.identifier();
	const auto deleted = [&identifier] {
		Log::log(Log::Error, category, "Failed to refine " + identifier + ": a structure was deleted while its crops were stored");
		return false;
	};
	if (imagesDeleted(identifier))
		return false;
	const ScaledIso3 t = firstGuess(initial);
	const bool withDistance = useDistanceVolumesAsTargetChannel.value() && holdsMesh(fixed) && holdsMesh(moving);

	// Settings in their ranges still make a crop past the grid limit around a large structure:
	// the grid's own message cannot say which of them to change.
	bool pastLimit = false;
	const auto cropGrid = [&](const AnatomicalStructure& structure) {
		std::optional<ImageDescriptorWorld> made = AnatomyPluginUtils::boundingImageDescriptorWorld(structure, cropResolution.value(),
			cropMargin.value(), std::nullopt, {ContentType::Meshes});
		if (!made && structure.bounds(Eigen::Matrix4d::Identity(), {ContentType::Meshes}).isValid())
			pastLimit = true;
		return made;
	};
	std::optional<ImageDescriptorWorld> grid;
	if (holdsMesh(moving))
		grid = cropGrid(moving);
	if (!grid && holdsMesh(fixed))
	{
		// The fixed structure's box lies in the fixed frame: carried back by T⁻¹ it covers the
		// same anatomy in the moving frame, where every crop grid lives.
		grid = cropGrid(fixed);
		if (grid && !applyScaledIso3(*grid, t.inverse(), *grid, false))
			grid.reset();
	}
	if (!grid)
	{
		if (pastLimit)
			Log::logf(Log::Error, category,
				"Failed to refine {}: its crop at cropResolution {} mm and cropMargin {} mm exceeds the limit of {} voxels; a larger "
				"cropResolution or a smaller cropMargin makes it fit",
				identifier, cropResolution.value(), cropMargin.value(), AnatomyPluginUtils::maxBoundingGridVoxels);
		Log::log(Log::Error, category, "Failed to estimate the domain of the moving image");
		return false;
	}

	// The moving structure's distance image on the crop grid must be had: the weights of the
	// registration come from it. Measuring a large structure takes long, so it reports; a receiver
	// of the progress may cancel, or delete either structure or an image set.
	const bool measured = !holdsMesh(moving) || AnatomyPluginUtils::distanceImage(moving, *grid, progress());
	if (watch.deleted())
	{
		Log::log(Log::Error, category, "Failed to refine " + identifier + ": a structure was deleted while its distance image was computed");
		return false;
	}
	if (!measured || imagesDeleted(identifier))
		return false;

	const auto outside = [&identifier](const char* side) {
		Log::logf(Log::Error, category, "Failed to refine {}: its crop lies outside the {} image set", identifier, side);
		return false;
	};
	if (!reaches(*m_movingImages, *grid))
		return outside("moving");
	// Resampling a large volume takes long: a cancel there ends the work, with no failure and
	// nothing stored. A receiver of the progress may delete an image set or either structure.
	Progress::Task cropping(progress(), 2, "Resampling crops");
	const auto stopped = [&] {
		if (watch.deleted())
			Log::log(Log::Error, category, "Failed to refine " + identifier + ": a structure was deleted while its crops were resampled");
		return watch.deleted() || imagesDeleted(identifier) || cropping.wasCanceled();
	};
	std::unique_ptr<SharedImageSet> movingCrop = AnatomyPluginUtils::resampleTo(*m_movingImages, *grid, progress());
	if (stopped())
		return false;
	cropping.incrementStep();
	std::unique_ptr<SharedImageSet> fixedCrop;
	if (std::unique_ptr<SharedImageSet> moved = m_fixedImages->clone(CloneOptions::MemoryOnly))
		if (applyScaledIso3(*moved, t.inverse(), *moved, nullptr))
		{
			// Where the first guess puts the fixed images, seen from the moving frame.
			if (!reaches(*moved, *grid))
				return outside("fixed");
			fixedCrop = AnatomyPluginUtils::resampleTo(*moved, *grid, progress());
			if (stopped())
				return false;
		}
	cropping.incrementStep();
	if (!fixedCrop)
	{
		Log::log(Log::Error, category, "Failed to resample fixed image");
		return false;
	}
	if (!movingCrop)
	{
		Log::log(Log::Error, category, "Failed to resample moving image");
		return false;
	}

	if (const SharedImageSet* crop = cached(moving, cropKey))
	{
		const int flags = ImageDescriptorWorld::CompareDimensions | ImageDescriptorWorld::CompareSpacing | ImageDescriptorWorld::CompareMatrix;
		const bool sameGrid = !crop->empty() && crop->get(0)->descriptorWorld().isApprox(*grid, flags);
		// The fixed crop is kept where the first guess puts it.
		const auto sameFixedCrop = [&] {
			std::unique_ptr<SharedImageSet> placed = fixedCrop->clone(CloneOptions::MemoryOnly);
			const SharedImageSet* kept = cached(fixed, cropKey);
			return kept && placed && applyScaledIso3(*placed, t, *placed, nullptr) && sameCrop(*kept, *placed);
		};
		if (sameGrid && stillWhereSampled(moving, *m_movingImages) && fixed.images().contains(cropKey) && moving.images().contains(descriptorKey) &&
			fixed.images().contains(descriptorKey) && combinedAs(moving, withDistance) && combinedAs(fixed, withDistance) &&
			sameCrop(*crop, *movingCrop) && sameFixedCrop())
		{
			Log::log(Log::Info, category, "Re-using old crops and descriptors");
			return true;
		}
		Log::log(Log::Info, category, "Recomputing crops and descriptors since settings changed");
		for (AnatomicalStructure* structure : {&moving, &fixed})
			for (const std::string& key : {cropKey, descriptorKey})
			{
				store(*structure, key, nullptr);
				if (watch.deleted())
					return deleted();
			}
		// A receiver of the removals may have deleted an image set the crops are sampled from.
		if (imagesDeleted(identifier))
			return false;
	}

	Progress::Task task(progress(), 2, "Computing descriptors");
	if (similarityMeasure.value() == DISA)
	{
		std::unique_ptr<SharedImageSet> fixedDescriptor = computeDISADescriptor(*fixedCrop);
		std::unique_ptr<SharedImageSet> movingDescriptor = computeDISADescriptor(*movingCrop);
		if (!fixedDescriptor || !movingDescriptor)
		{
			Log::log(Log::Error, category, "Failed to compute descriptors");
			return false;
		}
		task.incrementStep();
		applyScaledIso3(*fixedDescriptor, t, *fixedDescriptor, nullptr);
		// Both are measured before either is stored: a cancel or a deletion there stores nothing.
		const char* const measuring = "its distance image was computed";
		std::unique_ptr<SharedImageSet> fixedCombined = addDistanceChannel(*fixedDescriptor, fixed, withDistance);
		if (stoppedWhile(watch, task, identifier, measuring))
			return false;
		std::unique_ptr<SharedImageSet> movingCombined = addDistanceChannel(*movingDescriptor, moving, withDistance);
		if (stoppedWhile(watch, task, identifier, measuring))
			return false;
		const bool fixedStored = fixedCombined != nullptr;
		store(fixed, descriptorKey, std::move(fixedCombined));
		if (watch.deleted())
			return deleted();
		const bool movingStored = movingCombined != nullptr;
		store(moving, descriptorKey, std::move(movingCombined));
		if (watch.deleted())
			return deleted();
		if (!fixedStored || !movingStored)
		{
			Log::log(Log::Error, category, "Failed to compute distance volumes");
			return false;
		}
		for (AnatomicalStructure* structure : {&fixed, &moving})
		{
			auto& entry = structure->images().at(descriptorKey);
			entry.modify([&entry, withDistance] { entry.attributes().setParam(combinedWithDistanceVolume, withDistance); });
			if (watch.deleted())
				return deleted();
		}
		task.incrementStep();
	}

	applyScaledIso3(*fixedCrop, t, *fixedCrop, nullptr);
	store(fixed, cropKey, std::move(fixedCrop));
	if (watch.deleted())
		return deleted();
	store(moving, cropKey, std::move(movingCrop));
	if (watch.deleted())
		return deleted();
	// Gone since the progress reports and announcements above: the crop stays unplaced, so that
	// it is made anew next time.
	if (imagesDeleted(identifier))
		return false;
	// The crop moves with its structure, the grid with it: only this tells a moved structure.
	auto& movingEntry = moving.images().at(cropKey);
	const Eigen::Matrix4d sampledAt = placementIn(*m_movingImages, *movingEntry.value());
	movingEntry.modifyAttributes([&sampledAt](Properties& attributes) { attributes.setParam(cropInMovingImage, sampledAt); });
	return watch.deleted() ? deleted() : true;
}

std::unique_ptr<SharedImageSet> ASImageBasedRefine::computeDISADescriptor(SharedImageSet& crop) const
{
	DISAFeaturesAlgorithm features(&crop);
	features.compute();
	if (features.status() != Algorithm::Success)
		return nullptr;
	return features.takeOutput().extractFirstImage(Data::UnknownKind, Data::NoModality);
}

std::unique_ptr<SharedImageSet> ASImageBasedRefine::addDistanceChannel(SharedImageSet& descriptor, const AnatomicalStructure& structure,
	bool withDistance) const
{
	if (descriptor.empty())
		return nullptr;
	std::vector<std::unique_ptr<SharedImage>> channels = splitChannels(*descriptor.get(0));
	if (channels.empty())
		return nullptr;
	std::unique_ptr<SharedImageSet> result = descriptor.clone(CloneOptions::NoImages);
	if (!result)
		return nullptr;
	for (std::unique_ptr<SharedImage>& channel : channels)
		result->add(std::move(channel));
	if (!withDistance || !holdsMesh(structure))
		return result;

	// Measuring a large structure takes long, so it reports: a receiver of the progress may cancel
	// or delete the structure, which the caller tells; neither is a failure here.
	const StructureDeletionWatch watch(structure);
	Progress::Task measuring(progress(), 1, "Computing distance channel");
	std::unique_ptr<SharedImage> distance = AnatomyPluginUtils::distanceImage(structure, result->get(0)->descriptorWorld(), progress());
	if (!distance)
	{
		if (!watch.deleted() && !measuring.wasCanceled())
			Log::log(Log::Error, category, "Failed to compute distance image for combining with DISA descriptor");
		return nullptr;
	}
	measuring.incrementStep();
	SharedImageSet distances;
	distances.add(std::move(distance));
	using namespace ImageMath;
	using namespace ImageMath::Expressions;
	SetLeaf leaf(distances);
	leaf = -min(max(SetLeaf(distances), 0), 4.0) / 4.0 + 1.0;
	result->add(distances.getShared(-1));
	return result;
}

std::unique_ptr<SharedImageSet> ASImageBasedRefine::computeWeightImage(const AnatomicalStructure& structure) const
{
	if (!holdsMesh(structure) || !parametersOutOfRange().empty())
		return nullptr;
	const std::optional<ImageDescriptorWorld> grid = AnatomyPluginUtils::boundingImageDescriptorWorld(structure, cropResolution.value(),
		cropMargin.value(), std::nullopt, {AnatomyPlugin::ContentType::Meshes});
	if (!grid)
		return nullptr;
	std::unique_ptr<SharedImage> distance = AnatomyPluginUtils::distanceImage(structure, *grid, progress());
	if (!distance)
		return nullptr;
	auto set = std::make_unique<SharedImageSet>();
	set->add(std::move(distance));
	using namespace ImageMath;
	using namespace ImageMath::Expressions;
	const ImageLeaf d(*set->get(0));
	ImageLeaf{*set->get(0)} = exp((-1.0 / weightDecay.value()) * select((d - weightMargin.value()) > 0.0, d, 0.0));
	return set;
}

std::optional<AnatomicalStructureDeformation> ASImageBasedRefine::computeRegistration(const StructurePair& structures) const
{
	Refinement refinement = refine(structures);
	if (refinement.keptFirstGuess)
		Log::logf(Log::Warning, category,
			"Keeping the first guess of {}: the images agree less where the registration ended (cost {} against {})",
			structures.moving.identifier(), String::number(*refinement.refinedCost), String::number(*refinement.firstGuessCost));
	return std::move(refinement.deformation);
}

ASImageBasedRefine::Refinement ASImageBasedRefine::refine(const StructurePair& structures) const
{
	const auto& [fixed, moving, rigid, initial] = structures;
	Refinement refinement;
	if (!settingsAccepted())
		return refinement;
	const ScaledIso3 t = firstGuess(initial);
	// The caches are the refinement's own: the fixed structure receives them as well.
	const StructureDeletionWatch watch(fixed, moving);
	// Caches left from an earlier call hold what that call sampled: where this one cannot make
	// them (it said why), they are no crops of this structure.
	const bool prepared = computeCropsAndDISA(const_cast<AnatomicalStructure&>(fixed), moving, initial);
	// Caches stored before an image set went are no result of these images.
	if (!prepared || watch.deleted() || !m_fixedImages || !m_movingImages || !canRegister(structures))
		return refinement;
	// The image registrations report progress: a receiver may delete either structure, and
	// nothing of either is read after that.
	const std::string identifier = moving.identifier();
	const auto structureDeleted = [&watch, &identifier] {
		if (watch.deleted())
			Log::log(Log::Error, category, "Failed to refine " + identifier + ": a structure was deleted during the image registration");
		return watch.deleted();
	};

	const std::string cropKey = Keys::Crop.str(), descriptorKey = Keys::DISADescriptor.str();
	std::unique_ptr<SharedImageSet> fixedCrop = cached(fixed, cropKey)->clone(CloneOptions::MemoryOnly);
	std::unique_ptr<SharedImageSet> movingCrop = cached(moving, cropKey)->clone(CloneOptions::MemoryOnly);
	if (!fixedCrop || !movingCrop || fixedCrop->empty() || movingCrop->empty())
		return refinement;
	std::unique_ptr<SharedImageSet> fixedDescriptor, movingDescriptor;
	if (cached(fixed, descriptorKey) && cached(moving, descriptorKey))
	{
		fixedDescriptor = cached(fixed, descriptorKey)->clone(CloneOptions::MemoryOnly);
		movingDescriptor = cached(moving, descriptorKey)->clone(CloneOptions::MemoryOnly);
	}
	// Measuring a large structure for its weight or its mask takes long, so it reports: a receiver
	// of the progress may cancel, which ends the work with no failure, or delete either structure,
	// which ends it with the reason.
	std::unique_ptr<SharedImageSet> movingWeight, fixedWeight;
	{
		Progress::Task weighing(progress(), 2, "Computing weights");
		movingWeight = computeWeightImage(moving);
		if (stoppedWhile(watch, weighing, identifier, "its weight image was computed"))
			return refinement;
		weighing.incrementStep();
		fixedWeight = computeWeightImage(fixed);
		if (stoppedWhile(watch, weighing, identifier, "its weight image was computed"))
			return refinement;
		weighing.incrementStep();
	}
	const auto maskFixedCrop = [&](double threshold) {
		Progress::Task masking(progress(), 1, "Masking crop");
		// Through the pair: a C++17 lambda cannot capture the structured binding.
		AnatomicalStructureProcessing::MaskAnatomicalStructure::mask(*fixedCrop, structures.fixed, threshold, progress());
		if (stoppedWhile(watch, masking, identifier, "its crop was masked"))
			return false;
		masking.incrementStep();
		return true;
	};

	// Where the moving images lay before anything moved them: every pose below is a motion from there.
	const Eigen::Matrix4d before = movingCrop->matrixToWorld();
	const Eigen::Matrix4d descriptorBefore = movingDescriptor ? movingDescriptor->matrixToWorld() : Eigen::Matrix4d::Identity();
	const Eigen::Matrix4d weightBefore = movingWeight ? movingWeight->matrixToWorld() : Eigen::Matrix4d::Identity();
	const auto placeAt = [&](const Eigen::Matrix4d& motion) {
		movingCrop->setMatrix(motion * before);
		if (movingDescriptor)
			movingDescriptor->setMatrix(motion * descriptorBefore);
		if (movingWeight)
			movingWeight->setMatrix(motion * weightBefore);
	};
	const Eigen::Matrix4d guess = t.toMatrix();
	placeAt(guess);

	switch (similarityMeasure.value())
	{
	case DISA:
	{
		if (!movingWeight || !fixedDescriptor || !movingDescriptor || fixedDescriptor->empty() || movingDescriptor->empty())
			return refinement;
		// The descriptors of the fixed image are warped onto those of the moving one; the field
		// lives on the fixed descriptor's grid, a little wider so that the fit sees its border.
		DemonsImageRegistration demons(movingDescriptor.get(), fixedDescriptor.get(), true);
		ImageDescriptorWorld grid = fixedDescriptor->get(0)->descriptorWorld();
		ImageDescriptor layout(PixelType::Float, grid.dimensions() + Eigen::Vector3i::Constant(10), 3);
		layout.setSpacing(grid.spacing(), true);
		auto deformation = std::make_shared<GlDenseDeformation>(layout);
		deformation->displacementField().setMatrixToWorld(grid.matrixToWorld());
		fixedDescriptor->setDeformation(deformation, -1);
		Properties settings;
		settings.setParam("numLevels", demonsLevels(*fixedDescriptor->get(0), *movingDescriptor->get(0)));
		demons.configure(&settings);
		demons.setProgress(progress());
		demons.compute();
		// The host has said why it failed; a pose it did not find must not pass for a result.
		if (structureDeleted() || demons.status() != Algorithm::Success)
			return refinement;
		const std::optional<Eigen::Matrix4d> a = displacementToDeformation(deformation->displacementField(), *movingWeight->get(0));
		if (!a)
		{
			Log::log(Log::Error, category, "Failed to refine " + moving.identifier() +
				": the structure's weight leaves the affine fit of the displacement field undetermined");
			return refinement;
		}
		const Eigen::Matrix4d m = *a + Eigen::Vector4d(1, 1, 1, 0).asDiagonal().toDenseMatrix();
		const Eigen::Matrix4d moved = m * movingCrop->get(0)->matrixToWorld();
		// A fit that folds space is no pose: the crop would refuse it and stay at the first guess.
		if (Eigen::Matrix4d inverse; !invertAffineMatrix(moved, inverse))
		{
			Log::log(Log::Error, category, "Failed to refine " + moving.identifier() +
				": the affine fit of the displacement field cannot be inverted");
			return refinement;
		}
		movingCrop->setMatrixToWorld(moved);
		break;
	}
	case LNCC:
	case LC2:
	case NCC:
	{
		LinearImageRegistration registration(fixedCrop.get(), movingCrop.get());
		registration.setProgress(progress());
		if (!maskFixedCrop(10.0))
			return refinement;
		registration.setAffine(true);
		registration.p_similarity = hostSimilarity(similarityMeasure.value());
		giveWeights(registration, movingWeight.get(), fixedWeight.get());
		registration.compute();
		if (structureDeleted() || registration.status() != Algorithm::Success)
			return refinement;
		if (!maskFixedCrop(-2.0))
			return refinement;
		registration.compute();
		if (structureDeleted() || registration.status() != Algorithm::Success)
			return refinement;
		break;
	}
	case NONE:
		break;
	}

	Eigen::Matrix4d d = movingCrop->get(0)->matrixToWorld() * before.inverse();
	if (similarityMeasure.value() != NONE)
	{
		// The registration must not leave the images agreeing less than the first guess did, by
		// its own measure: the descriptors' squared differences for DISA, and for the others the
		// similarity over the fixed structure and 10 mm around it, where the first pass compares
		// (inside alone, a structure of one intensity says nothing).
		const auto cost = [&]() -> std::optional<double> {
			if (similarityMeasure.value() == DISA)
				return descriptorCost(*fixedDescriptor, *movingDescriptor, movingWeight->getShared(0));
			LinearImageRegistration comparison(fixedCrop.get(), movingCrop.get());
			comparison.p_similarity = hostSimilarity(similarityMeasure.value());
			giveWeights(comparison, movingWeight.get(), fixedWeight.get());
			return comparison.evaluate();
		};
		if (similarityMeasure.value() != DISA && !maskFixedCrop(10.0))
			return refinement;
		placeAt(d);
		refinement.refinedCost = cost();
		placeAt(guess);
		refinement.firstGuessCost = cost();
		if (refinement.refinedCost && refinement.firstGuessCost && *refinement.refinedCost > *refinement.firstGuessCost)
		{
			refinement.keptFirstGuess = true;
			d = guess;
		}
	}

	refinement.deformation = motionToDeformation(moving, d, rigid);
	return refinement;
}
}
