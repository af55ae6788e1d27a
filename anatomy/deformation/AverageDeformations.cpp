/*
 * Averages several deformations into one at nested levels: a collection structure by structure, a
 * structure object by object, an object point by point. The public entry points validate the
 * weights once and pass them down unchanged, so index i has to mean the same input throughout. The
 * linear parts are averaged first; a structure's object parts are then expressed relative to that
 * average before their displacements are summed. Where reference geometry with a matching point
 * count exists, the sum is split again into a fitted similarity and the displacements left over.
 */
#include "anatomy/deformation/AverageDeformations.h"

#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/deformationvalues/DeformationLog.h"
#include "anatomy/pointsets/FitScaledIso3.h"
#include "anatomy/pointsets/ObjectPoints.h"
#include "anatomy/similarity/AverageScaledIso3.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"

#include <Eigen/Geometry>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace Kestrion
{
namespace
{
using Weights = std::optional<std::vector<double>>;
using PointwiseMap = AnatomicalStructureDeformation::PointwiseMap;

/// Weights that can be read for n inputs: none, or at least n finite ones (extra ones are ignored).
Weights checkedWeights(Weights weights, std::size_t n)
{
	// A list that is too short is dropped as a whole: two weights for three inputs make each input
	// count 1/3, rather than mixing the given weights with a default.
	if (weights && weights->size() < n)
	{
		Log::logf(Log::Error, deformationLogCategory, "averageDeformations: {} weights for {} deformations; using equal weights",
				  weights->size(), n);
		return std::nullopt;
	}
	// Every average would be NaN; the keypoint displacements would silently vanish.
	if (weights && !std::all_of(weights->begin(), weights->begin() + static_cast<std::ptrdiff_t>(n), [](double w) { return std::isfinite(w); }))
	{
		Log::logf(Log::Error, deformationLogCategory, "averageDeformations: the weights are not all finite ({}); using equal weights",
				  fmt::join(weights->begin(), weights->begin() + static_cast<std::ptrdiff_t>(n), ", "));
		return std::nullopt;
	}
	return weights;
}

// The share of input i. Given weights are not normalised here, so in averagePointwise the weights
// {1, 1} yield the sum of two displacement lists, while no weights yield their mean. Requires i <
// n, which also keeps the division away from zero.
double weightOf(const Weights& weights, std::size_t i, std::size_t n)
{
	return weights ? (*weights)[i] : 1.0 / static_cast<double>(n);
}

// The accessor is a parameter so that the same code serves inputs held by value and inputs held by
// pointer. The order of the inputs is kept, because the weights are matched to them by index.
template <typename Deformation, typename LinearOf>
ScaledIso3 averageLinearParts(const std::vector<Deformation>& deformations, const Weights& weights, LinearOf linearOf)
{
	std::vector<ScaledIso3> linearParts;
	linearParts.reserve(deformations.size());
	for (const auto& deformation : deformations)
		linearParts.push_back(linearOf(deformation));
	return averageScaledIso3(linearParts, weights);
}

/// The world points of the geometry's object; empty when none is named.
std::vector<Eigen::Vector3d> geometryPoints(const DeformationGeometry& geometry)
{
	std::vector<Eigen::Vector3d> points;
	std::visit(
		[&points](const auto& object) {
			// The monostate alternative cannot be tested or dereferenced like a pointer, so its
			// branch has to be discarded at compile time. A typed null pointer is skipped at run
			// time and also leaves the list empty.
			if constexpr (!std::is_same_v<std::decay_t<decltype(object)>, std::monostate>)
				if (object)
					AnatomyPluginUtils::appendObjectPoints(*object, points);
		},
		geometry);
	return points;
}

/// Re-fits (L, d) against the object's points X: Y = L(X + d) is what the average moves X to;
/// L' is the similarity closest to it and d' = L'⁻¹(Y) − X what remains, so L'(X + d') = Y.
AnatomicalStructurePointwiseDeformation refit(const ScaledIso3& linear, const std::vector<Eigen::Vector3d>& displacements,
											  const std::vector<Eigen::Vector3d>& points)
{
	const Eigen::Index n = static_cast<Eigen::Index>(points.size());
	Eigen::Matrix3Xd x(3, n);
	Eigen::Matrix3Xd y(3, n);
	const Eigen::Matrix4d l = linear.toMatrix();
	for (Eigen::Index j = 0; j < n; ++j)
	{
		const std::size_t k = static_cast<std::size_t>(j);
		x.col(j) = points[k];
		y.col(j) = (l * Eigen::Vector3d(points[k] + displacements[k]).homogeneous()).hnormalized();
	}
	// The similarity takes over whatever part of the displacements it can express. If L is the
	// identity and every point is displaced by the same t, then Y = X + t, the fit is that
	// translation, and the remaining displacements are zero up to rounding.
	const ScaledIso3 fitted = AnatomyPluginUtils::fitScaledIso3View(x, y, true, true);
	const Eigen::Matrix4d inverse = fitted.inverse().toMatrix();
	std::vector<Eigen::Vector3d> remaining(points.size());
	for (Eigen::Index j = 0; j < n; ++j)
		remaining[static_cast<std::size_t>(j)] = (inverse * y.col(j).homogeneous()).hnormalized() - x.col(j);
	return AnatomicalStructurePointwiseDeformation(fitted, std::move(remaining));
}

// Averages one object: the linear parts go through averageLinearParts, the displacement lists are
// summed with their weights, and the two are re-fitted when the geometry allows it. Without usable
// geometry the linear average and the raw sum are returned side by side.
AnatomicalStructurePointwiseDeformation averagePointwise(const std::vector<AnatomicalStructurePointwiseDeformation>& deformations,
														  const Weights& weights, const DeformationGeometry& geometry)
{
	const std::size_t n = deformations.size();
	const ScaledIso3 linear = averageLinearParts(deformations, weights, [](const auto& d) { return d.linearPart(); });

	// Stays empty until an input with displacements turns up, so that purely linear inputs give a
	// purely linear result instead of a list of zeros.
	std::optional<std::vector<Eigen::Vector3d>> sum;
	for (std::size_t i = 0; i < n; ++i)
	{
		const auto& displacements = deformations[i].nonlinearPart();
		if (!displacements)
			continue;
		if (!sum)
			sum.emplace();
		// The sum only grows, and new entries start at zero, so a shorter list counts as unmoved
		// beyond its end. With equal weights and lists of 2 and 3 points, the third point gets
		// half of the second input's displacement.
		if (sum->size() < displacements->size())
			sum->resize(displacements->size(), Eigen::Vector3d::Zero());
		const double factor = weightOf(weights, i, n);
		for (std::size_t j = 0; j < displacements->size(); ++j)
			(*sum)[j] += factor * (*displacements)[j];
	}
	if (!sum)
		return AnatomicalStructurePointwiseDeformation(linear);

	// Only a geometry that pairs one point with each displacement can be re-fitted.
	const std::vector<Eigen::Vector3d> points = geometryPoints(geometry);
	if (!points.empty() && points.size() == sum->size())
		return refit(linear, *sum, points);
	return AnatomicalStructurePointwiseDeformation(linear, std::move(sum));
}

/// The reference's object under the key, in the variant alternative of its kind (null when none).
template <typename T>
DeformationGeometry referenceObject(const AnatomicalStructure* reference, KeyValueStore<std::unique_ptr<T>> const* store,
									const std::string& key)
{
	// Even when it stays null, the pointer selects the alternative for T, and geometryPoints then
	// finds no points. The pointer is borrowed from the reference, which has to outlive its use.
	const T* object = nullptr;
	// The store pointer is read only when there is a reference; averageStructure passes both as
	// null or neither.
	if (reference && store->contains(key))
		object = store->at(key).value().get();
	return DeformationGeometry(object);
}

// Averages the parts of one object kind; mapOf selects that kind's map. Every input contributes
// one entry per key, present or not, so that the list stays aligned with the weights.
template <typename T>
void averageParts(const std::vector<AnatomicalStructureDeformation>& deformations, const Weights& weights,
				  const ScaledIso3& averageInverse, PointwiseMap const& (AnatomicalStructureDeformation::*mapOf)() const,
				  const KeyValueStore<std::unique_ptr<T>>* referenceStore, const AnatomicalStructure* reference,
				  PointwiseMap& result)
{
	// The set merges keys shared by several inputs and gives a sorted order that does not depend
	// on the order of the inputs.
	std::set<std::string> keys;
	for (const auto& deformation : deformations)
		for (const auto& entry : (deformation.*mapOf)())
			keys.insert(entry.first);
	for (const std::string& key : keys)
	{
		std::vector<AnatomicalStructurePointwiseDeformation> parts;
		parts.reserve(deformations.size());
		for (const auto& deformation : deformations)
		{
			// The averaged linear part L is stored separately in the result, so each part has to
			// carry only its input's deviation from L. If L shifts by 4 and this input's linear
			// part by 6, its part gains a shift of 2. If they are equal, the part is unchanged up
			// to rounding.
			const PointwiseMap& map = (deformation.*mapOf)();
			const auto part = map.find(key);
			// An input without the part moves the object by the averaged linear part.
			if (part == map.end())
				parts.emplace_back();
			else
				parts.push_back((averageInverse * deformation.linearPart()) * part->second);
		}
		result.insert_or_assign(key, averagePointwise(parts, weights, referenceObject(reference, referenceStore, key)));
	}
}

AnatomicalStructureDeformation averageStructure(const std::vector<AnatomicalStructureDeformation>& deformations,
												const Weights& weights, const AnatomicalStructure* reference)
{
	const std::size_t n = deformations.size();
	const ScaledIso3 linear = averageLinearParts(deformations, weights, [](const auto& d) { return d.linearPart(); });
	AnatomicalStructureDeformation result(linear);
	const ScaledIso3 inverse = linear.inverse();
	using D = AnatomicalStructureDeformation;
	// The kinds are averaged separately because each has its own key space and its own reference
	// store: a mesh and a spline under the same key are different objects.
	averageParts(deformations, weights, inverse, &D::meshDeformations, reference ? &reference->meshes() : nullptr, reference,
				 result.meshDeformations());
	averageParts(deformations, weights, inverse, &D::pointCloudDeformations, reference ? &reference->pointclouds() : nullptr,
				 reference, result.pointCloudDeformations());
	averageParts(deformations, weights, inverse, &D::graphDeformations, reference ? &reference->graphs() : nullptr, reference,
				 result.graphDeformations());
	averageParts(deformations, weights, inverse, &D::splineDeformations, reference ? &reference->splines() : nullptr,
				 reference, result.splineDeformations());

	std::set<std::string> keys;
	// The total runs over all inputs, including those without a given keypoint. With two equally
	// weighted inputs of which one holds the key with displacement 4, the result is 2.
	double totalWeight = 0.0;
	for (std::size_t i = 0; i < n; ++i)
	{
		totalWeight += weightOf(weights, i, n);
		for (const auto& entry : deformations[i].keypointDeformations())
			keys.insert(entry.first);
	}
	for (const std::string& key : keys)
	{
		Eigen::Vector3d position = Eigen::Vector3d::Zero();
		Eigen::Vector3d displacement = Eigen::Vector3d::Zero();
		int count = 0;
		for (std::size_t i = 0; i < n; ++i)
		{
			const auto& pairs = deformations[i].keypointDeformations();
			const auto pair = pairs.find(key);
			if (pair == pairs.end())
				continue;
			position += pair->second.first;
			// Weights that sum to zero leave no displacement to share out.
			if (totalWeight != 0.0 && std::isfinite(totalWeight))
				displacement += (weightOf(weights, i, n) / totalWeight) * pair->second.second;
			++count;
		}
		// Each key came from at least one input, so count is at least 1. The position is divided
		// by the number of holders alone and ignores the weights, unlike the displacement.
		result.keypointDeformations().insert_or_assign(key, std::make_pair(Eigen::Vector3d(position / count), displacement));
	}
	return result;
}
}

AnatomicalStructurePointwiseDeformation averageDeformations(const std::vector<AnatomicalStructurePointwiseDeformation>& deformations,
															std::optional<std::vector<double>> weights,
															DeformationGeometry geometry)
{
	return averagePointwise(deformations, checkedWeights(std::move(weights), deformations.size()), geometry);
}

AnatomicalStructureDeformation averageDeformations(const std::vector<AnatomicalStructureDeformation>& deformations,
												   std::optional<std::vector<double>> weights,
												   const AnatomicalStructure* reference)
{
	return averageStructure(deformations, checkedWeights(std::move(weights), deformations.size()), reference);
}

// The pointers are borrowed for the duration of the call and must not be null. The result owns its
// own parts.
ASCDeformation averageDeformations(const std::vector<const ASCDeformation*>& deformations,
								   std::optional<std::vector<double>> weights, const AnatomicalStructureCollection* reference)
{
	if (deformations.empty())
	{
		Log::log(Log::Warning, deformationLogCategory, "Attempted to average zero deformations, returning identity");
		return ASCDeformation();
	}
	const Weights checked = checkedWeights(std::move(weights), deformations.size());
	ASCDeformation result(averageLinearParts(deformations, checked, [](const ASCDeformation* d) { return d->linearPart(); }));

	std::set<std::string> identifiers;
	for (const ASCDeformation* deformation : deformations)
		for (const auto& entry : deformation->deformations())
			identifiers.insert(entry.first);

	// The first structure of each identifier, found in one pass.
	std::unordered_map<std::string, const AnatomicalStructure*> structures;
	if (reference)
		for (int i = 0; i < reference->numAnatomicalStructures(); ++i)
		{
			const AnatomicalStructure& structure = reference->anatomicalStructure(i);
			// emplace leaves an existing entry alone, so a later structure with the same
			// identifier does not displace the first.
			structures.emplace(structure.identifier(), &structure);
		}

	for (const std::string& identifier : identifiers)
	{
		// Holds exactly one entry per input, with a default deformation for an input that lacks
		// the identifier. The weights checked against the number of inputs therefore fit every
		// structure.
		std::vector<AnatomicalStructureDeformation> entries;
		entries.reserve(deformations.size());
		for (const ASCDeformation* deformation : deformations)
		{
			const auto entry = deformation->deformations().find(identifier);
			if (entry == deformation->deformations().end())
				entries.emplace_back();
			else
				entries.push_back(entry->second);
		}
		const auto structure = structures.find(identifier);
		// An identifier that the reference lacks is still averaged; its null structure merely
		// means that no object is re-fitted.
		result.deformations().insert_or_assign(
			identifier, averageStructure(entries, checked, structure != structures.end() ? structure->second : nullptr));
	}
	return result;
}

// Forwards addresses instead of copying whole deformations; they stay valid because the vector
// outlives the call.
ASCDeformation averageDeformations(const std::vector<ASCDeformation>& deformations, std::optional<std::vector<double>> weights,
								   const AnatomicalStructureCollection* reference)
{
	std::vector<const ASCDeformation*> pointers;
	pointers.reserve(deformations.size());
	for (const ASCDeformation& deformation : deformations)
		pointers.push_back(&deformation);
	return averageDeformations(pointers, std::move(weights), reference);
}
}
