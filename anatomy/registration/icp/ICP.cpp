#include "anatomy/registration/icp/ICP.h"

#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/objectpoints/ObjectPointVectors.h"
#include "anatomy/pointsets/OnOneLine.h"
#include "anatomy/registration/SettingsOutOfRange.h"
#include "anatomy/registration/icp/AbstractMulticlassICP.h"
#include "anatomy/registration/icp/AffineLinearFit.h"
#include "anatomy/registration/icp/ICPPointSets.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/transform/CentredSimilarity.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/String.h"
#include "host/lib/mesh/AffineMap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace Kestrion::ASCRegistrationMethods
{
namespace
{
using namespace ICPUtils;
using AnatomyPlugin::ContentType;

// The ICP logs under no category of its own.
const char* const category = "";

struct LoopSettings
{
	Progress* progress;
	int maxIterations;
	ICP::CorrespondenceDirection direction;
	std::vector<double> setWeights;
	bool global;
	double outsideInfluence;
};

std::vector<Eigen::Matrix4d> perSet(const Eigen::Matrix4d& T, size_t sets)
{
	return std::vector<Eigen::Matrix4d>(sets, T);
}

std::vector<Eigen::Matrix4d> perSet(const std::vector<Eigen::Matrix4d>& T, size_t)
{
	return T;
}

template <class Fit>
MulticlassICPResult runLoop(Fit& fit, const std::vector<PointsWithMetadata>& fixedSets, std::vector<PointsWithMetadata>& movingSets,
							const LoopSettings& settings, std::vector<Eigen::Matrix4d>& transforms)
{
	AbstractMulticlassICP<Fit> icp(fit, fixedSets, movingSets);
	icp.correspondenceDirection = settings.direction;
	icp.maxIterations = static_cast<double>(settings.maxIterations);
	icp.setProgress(settings.progress);
	const MulticlassICPResult result = icp.run();
	transforms = perSet(icp.transform(), movingSets.size());
	return result;
}

/// Registers the moving sets in place: one robust transform of model N for all sets, or one per
/// set with the other sets' pairs weighing the outside influence. Hands back what the loop found
/// and the transform that moved each set.
template <int N>
MulticlassICPResult runMulticlassICP(const std::vector<PointsWithMetadata>& fixedSets, std::vector<PointsWithMetadata>& movingSets,
									 const LoopSettings& settings, std::vector<Eigen::Matrix4d>& transforms)
{
	const int count = static_cast<int>(settings.setWeights.size());
	if (settings.global)
	{
		AffineLinearFit<N> fit(count);
		fit.weights = settings.setWeights;
		fit.robust = true;
		return runLoop(fit, fixedSets, movingSets, settings, transforms);
	}
	PerObjectAffineLinearFit<N> fit(count);
	fit.outsideInfluence = settings.outsideInfluence;
	fit.weights = settings.setWeights;
	return runLoop(fit, fixedSets, movingSets, settings, transforms);
}

/// Removes the points with a non-finite coordinate (a search cannot index them); returns how many.
size_t removeNonFinite(std::vector<Eigen::Vector3d>& points)
{
	const size_t before = points.size();
	points.erase(std::remove_if(points.begin(), points.end(), [](const Eigen::Vector3d& p) { return !p.allFinite(); }), points.end());
	return before - points.size();
}

/// Per structure, how the loop went: "ICP, converged after 12 iterations, 0.35 mm RMS to the
/// fixed points", the distance over all of the structure's sets.
void describeRun(const MulticlassICPResult& result, const std::vector<PointsWithMetadata>& movingSets,
				 std::map<std::string, std::string>& registered)
{
	std::map<std::string, std::pair<double, size_t>> squares;
	for (size_t s = 0; s < movingSets.size() && s < result.finalDistances.size(); ++s)
	{
		auto& [sum, count] = squares[movingSets[s].identifier];
		const double rms = result.finalDistances[s];
		sum += rms * rms * static_cast<double>(movingSets[s].points.size());
		count += movingSets[s].points.size();
	}
	const std::string loop = result.converged ? fmt::format("converged after {} iterations", result.iterations)
											  : fmt::format("stopped after {} iterations without converging", result.iterations);
	for (const auto& [identifier, sums] : squares)
		registered[identifier] = "ICP, " + loop + ", " +
								 String::number(std::sqrt(sums.first / static_cast<double>(std::max<size_t>(sums.second, 1)))) +
								 " mm RMS to the fixed points";
}

/// The part under the similarity nearest to T, with displacements for the rest, for an object
/// whose points lie on one line: its own fit knows no turn about the line and would take the
/// smallest one, which the structure's common part then averages in. Nothing when T has none.
std::optional<AnatomicalStructurePointwiseDeformation> partOnALine(const std::vector<Eigen::Vector3d>& before,
																   const std::vector<Eigen::Vector3d>& after, const Eigen::Matrix4d& T)
{
	// A mirroring T has no similarity of this kind.
	if (!(T.topLeftCorner<3, 3>().determinant() > 0.0))
		return std::nullopt;
	bool exact = true;
	const std::optional<ScaledIso3> similarity = TransformHelpers::centredSimilarity(T, exact);
	if (!similarity || !similarity->inverse().allFinite())
		return std::nullopt;
	const ScaledIso3 inverse = similarity->inverse();
	std::vector<Eigen::Vector3d> displacements(before.size());
	double largest = 0.0;
	for (size_t i = 0; i < before.size(); ++i)
	{
		displacements[i] = inverse * after[i] - before[i];
		largest = std::max(largest, displacements[i].norm());
	}
	// The tolerance the fitted parts keep displacements above.
	if (largest > 1e-5)
		return AnatomicalStructurePointwiseDeformation(*similarity, std::move(displacements));
	return AnatomicalStructurePointwiseDeformation(*similarity);
}

/// Adds the deformation that moves the object of that key and type by T.
void addObjectDeformation(const AnatomicalStructure& structure, AnatomicalStructureDeformation& deformation, const std::string& key,
						  ContentType type, const Eigen::Matrix4d& T)
{
	const std::vector<Eigen::Vector3d> before = AnatomyPluginUtils::getObjectAsVector(structure, key, type);
	if (before.empty())
		return;
	const AffineMap map(T);
	std::vector<Eigen::Vector3d> after;
	after.reserve(before.size());
	for (const auto& p : before)
		after.push_back(map(p));
	AnatomicalStructureDeformation::PointwiseMap* parts = deformation.pointwiseParts(type);
	if (parts && AnatomyPluginUtils::onOneLine(before))
		if (std::optional<AnatomicalStructurePointwiseDeformation> part = partOnALine(before, after, T))
		{
			parts->insert_or_assign(key, std::move(*part));
			return;
		}
	deformation.emplacePointwiseDeformation(key, type, before, after);
}

/// An object a registered structure moves, with the set whose transform moves it.
struct MovedObject
{
	std::string key;
	ContentType type;
	size_t set;
};

/// Per identifier, the objects the registered sets move: a structure registered through one set
/// has every object under that set's key moved; one registered through several sets has each
/// set's own object moved.
std::map<std::string, std::vector<MovedObject>> movedObjects(const std::vector<PointsWithMetadata>& sets)
{
	std::map<std::string, std::vector<size_t>> groups;
	for (size_t i = 0; i < sets.size(); ++i)
		groups[sets[i].identifier].push_back(i);
	std::map<std::string, std::vector<MovedObject>> moved;
	for (const auto& [identifier, members] : groups)
	{
		std::vector<MovedObject>& objects = moved[identifier];
		if (members.size() == 1)
			for (ContentType type : {ContentType::Meshes, ContentType::PointClouds, ContentType::Keypoints, ContentType::Splines, ContentType::Graphs})
				objects.push_back({sets[members.front()].key, type, members.front()});
		else
			for (size_t set : members)
				objects.push_back({sets[set].key, sets[set].contentType, set});
	}
	return moved;
}

/// Turns the transform of every set into a collection deformation of the moved objects.
ASCDeformation deformationFromTransforms(const AnatomicalStructureCollection& moving, const std::vector<PointsWithMetadata>& sets,
										 const std::vector<Eigen::Matrix4d>& transforms)
{
	ASCDeformation result(ScaledIso3::identity());
	for (const auto& [identifier, objects] : movedObjects(sets))
	{
		const AnatomicalStructure* structure = moving.anatomicalStructureByIdentifier(identifier);
		if (!structure)
			continue;
		AnatomicalStructureDeformation deformation{ScaledIso3(std::nullopt)};
		for (const MovedObject& object : objects)
			addObjectDeformation(*structure, deformation, object.key, object.type, transforms[object.set]);
		deformation.factorOutCommonLinearPart(false);
		result.deformations()[identifier] = deformation;
	}
	result.factorOutCommonLinearPart(true, false, nullptr);
	return result;
}

const char* objectKind(ContentType type)
{
	switch (type)
	{
	case ContentType::Meshes: return "mesh";
	case ContentType::PointClouds: return "point cloud";
	case ContentType::Keypoints: return "keypoint";
	case ContentType::Splines: return "spline";
	default: return "graph";
	}
}

/// "the point cloud 'body' of L1" for the first object the sets would move that holds a point
/// with a non-finite coordinate (no deformation can move such a point); empty when there is none.
std::string unmovableObject(const AnatomicalStructureCollection& moving, const std::vector<PointsWithMetadata>& sets)
{
	for (const auto& [identifier, objects] : movedObjects(sets))
	{
		const AnatomicalStructure* structure = moving.anatomicalStructureByIdentifier(identifier);
		if (!structure)
			continue;
		for (const MovedObject& object : objects)
		{
			const std::vector<Eigen::Vector3d> points = AnatomyPluginUtils::getObjectAsVector(*structure, object.key, object.type);
			if (!std::all_of(points.begin(), points.end(), [](const Eigen::Vector3d& p) { return p.allFinite(); }))
				return fmt::format("the {} '{}' of {}", objectKind(object.type), object.key, identifier);
		}
	}
	return {};
}

bool allFinite(const std::vector<PointsWithMetadata>& sets)
{
	for (const auto& set : sets)
		for (const auto& p : set.points)
			if (!p.allFinite())
				return false;
	return true;
}
}

ICP::ICP()
{
	// The texts are stored settings: keep them exactly, spacing included.
	pointsetMode.setAttribute("values", "SinglePointSetPerStructure, Everything");
	pointsetMode.setType(PropertiesDetail::Enumeration);
	deformationModel.setAttribute("values", "Translation,Rigid,RigidScaling,VolumePreserving,FullAffine");
	deformationModel.setType(PropertiesDetail::Enumeration);
	correspondenceDirection.setAttribute("values", "ProjectOntoFixed, ProjectOntoMoving,Symmetric");
	correspondenceDirection.setType(PropertiesDetail::Enumeration);
	// No step runs below one iteration; an interdependence outside [0, 1] weighs the other sets'
	// pairs above a set's own or below nothing.
	maxIterations.setRange(ParameterRange<int>::atLeast(1));
	minObjectInterdependence.setRange(ParameterRange<double>::closed(0.0, 1.0));
	pointsetMode.setDescription("Which point sets of a structure pair take part: the first shared key's only, or every one");
	deformationModel.setDescription("What the fit may do: translate, turn, also scale, also shear at constant volume, or any affine map");
	correspondenceDirection.setDescription("How points are paired: moving onto fixed, fixed onto moving, or both ways");
	maxIterations.setDescription("Most steps of the loop, which stops earlier once the transform settles");
	minObjectInterdependence.setDescription("1 moves all structures by one fit; below 1 each structure gets a fit of its own, in "
											"which the other structures' pairs weigh this much");
}

ICP::~ICP() = default;

bool ICP::computeRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving)
{
	m_lastResult = MulticlassICPResult();
	// Settings that cannot run are refused before anything is touched.
	const int model = deformationModel.value();
	if (model < Translation || model > FullAffine)
	{
		Log::logf(Log::Error, category, "Failed to run ICP: the deformation model {} is not one of 0 to 4.", model);
		return false;
	}
	const int direction = correspondenceDirection.value();
	if (direction < ProjectOntoFixed || direction > Symmetric)
	{
		Log::logf(Log::Error, category, "Failed to run ICP: the correspondence direction {} is not one of 0 to 2.", direction);
		return false;
	}
	if (const std::string refused = AnatomyPluginUtils::settingsOutOfRange(*this); !refused.empty())
	{
		Log::log(Log::Error, category, "Failed to run ICP: settings outside their range: " + refused);
		return false;
	}
	const double interdependence = minObjectInterdependence.value();

	std::vector<PointsWithMetadata> movingSets;
	std::vector<PointsWithMetadata> fixedSets;
	size_t movingPoints = 0;
	size_t nonFinite = 0;
	const bool onlyFirst = pointsetMode.value() == SinglePointSetPerStructure;
	for (const ASCDeformation::ASCorrespondence& pair : ASCDeformation::getCorrespondingStructures(moving, fixed, false))
	{
		if (!pair.oneToOne)
			continue;
		const AnatomicalStructure& movingStructure = moving.anatomicalStructure(pair.firstIndex);
		bool contributes = true;
		if (movingStructure.attributes().param(ASCDeformation::contributesToRegistrationString, contributes) && !contributes)
			continue;
		const std::string identifier = movingStructure.identifier();
		const AnatomicalStructure& fixedStructure = fixed.anatomicalStructure(pair.secondIndex);
		const auto movingKeys = collectPointSetKeys(movingStructure, onlyFirst);
		const auto fixedKeys = collectPointSetKeys(fixedStructure, onlyFirst);
		for (const auto& [key, movingType] : movingKeys)
		{
			const auto fixedKey = fixedKeys.find(key);
			if (fixedKey == fixedKeys.end())
				continue;
			std::vector<Eigen::Vector3d> movingPointsOfSet = pointSetPoints(movingStructure, key, movingType);
			std::vector<Eigen::Vector3d> fixedPointsOfSet = pointSetPoints(fixedStructure, key, fixedKey->second);
			nonFinite += removeNonFinite(movingPointsOfSet) + removeNonFinite(fixedPointsOfSet);
			if (movingPointsOfSet.empty() || fixedPointsOfSet.empty())
			{
				Log::log(Log::Warning, category, "Skipping empty point set for " + identifier + " " + key);
				continue;
			}
			movingPoints += movingPointsOfSet.size();
			movingSets.emplace_back(movingType, identifier, key, std::move(movingPointsOfSet));
			// The fixed record names the moving side: only its points come from the fixed structure.
			fixedSets.emplace_back(movingType, identifier, key, std::move(fixedPointsOfSet));
		}
	}
	// Such an object would stay where it is while the rest moves: refused before any work.
	if (const std::string unmovable = unmovableObject(moving, movingSets); !unmovable.empty())
	{
		Log::log(Log::Error, category,
				 "Failed to run ICP: " + unmovable +
					 " holds a point with a non-finite coordinate and cannot be moved; the moving collection is left as it was.");
		return false;
	}
	if (nonFinite > 0)
		Log::logf(Log::Warning, category, "Leaving {} point(s) with a non-finite coordinate out of the ICP point sets.", nonFinite);
	if (movingPoints == 0)
	{
		Log::log(Log::Error, category, "No suitable point sets found for computing ICP correspondences.");
		return false;
	}

	const std::vector<double> setWeights(movingSets.size(), 1.0);
	const bool global = interdependence == 1.0;
	const auto icpDirection = static_cast<CorrespondenceDirection>(direction);
	const int iterations = maxIterations.value();
	const LoopSettings settings{progress(), iterations, icpDirection, setWeights, global, interdependence};
	MulticlassICPResult& result = m_lastResult;
	std::vector<Eigen::Matrix4d> transforms;
	switch (model)
	{
	case Translation:
		result = runMulticlassICP<Translation>(fixedSets, movingSets, settings, transforms);
		break;
	case Rigid:
		result = runMulticlassICP<Rigid>(fixedSets, movingSets, settings, transforms);
		break;
	case RigidScaling:
		result = runMulticlassICP<RigidScaling>(fixedSets, movingSets, settings, transforms);
		break;
	case VolumePreserving:
		result = runMulticlassICP<VolumePreserving>(fixedSets, movingSets, settings, transforms);
		break;
	default:
		result = runMulticlassICP<FullAffine>(fixedSets, movingSets, settings, transforms);
		break;
	}
	if (result.outcome == MulticlassICPResult::Canceled)
		return false;
	if (result.outcome == MulticlassICPResult::SearchRefused)
	{
		Log::log(Log::Error, category, "Failed to run ICP: a nearest-neighbour search refused the point sets; the moving collection is left as it was.");
		return false;
	}
	if (result.outcome == MulticlassICPResult::Collapsed)
	{
		Log::log(Log::Error, category,
				 "Failed to run ICP: the fit collapsed the moving point sets (a transform that cannot be inverted, as a scale of 0 "
				 "where every target is one point); the moving collection is left as it was.");
		return false;
	}

	// The objects move by the transforms that moved their sets. An affine map fitted to the
	// registered points instead cannot tell a flat set's stretch (it falls back to a similarity)
	// nor a line's turn about itself, and would move such objects elsewhere than registered.
	bool finite = allFinite(movingSets) && transforms.size() == movingSets.size();
	for (const Eigen::Matrix4d& T : transforms)
		finite = finite && T.allFinite();
	if (!finite)
	{
		Log::log(Log::Error, category, "Failed to run ICP: the registration gave non-finite positions; the moving collection is left as it was.");
		return false;
	}
	ASCDeformation deformation = deformationFromTransforms(moving, movingSets, transforms);
	if (global)
		deformation.clean(1e-6);
	if (!moveCollection(moving, deformation, name()))
		return false;
	std::map<std::string, std::string> registered;
	describeRun(result, movingSets, registered);
	for (auto& [identifier, how] : registered)
		noteRegistered(identifier, std::move(how));
	return true;
}
}
