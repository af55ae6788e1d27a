#include "anatomy/registration/RegistrationSummary.h"

#include "anatomy/pointsets/FitScaledIso3.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/String.h"

#include <Eigen/Geometry>

#include <cmath>
#include <map>

namespace Kestrion
{
namespace
{
using Points = std::vector<Eigen::Vector3d>;

std::optional<StructureRegistrationSummary::Similarity> similarityBetween(const AnatomicalStructure& before, const AnatomicalStructure& after)
{
	Points from;
	Points to;
	AnatomyPluginUtils::commonPoints(before, after, from, to);
	if (from.empty())
		return std::nullopt;
	const auto n = static_cast<Eigen::Index>(from.size());
	const Eigen::Map<const Eigen::Matrix3Xd> source(from.front().data(), 3, n);
	const Eigen::Map<const Eigen::Matrix3Xd> target(to.front().data(), 3, n);
	StructureRegistrationSummary::Similarity similarity;
	const Eigen::Vector3d sourceMean = source.rowwise().mean();
	const Eigen::Vector3d targetMean = target.rowwise().mean();
	similarity.translation = targetMean - sourceMean;
	const Eigen::Matrix3Xd centredSource = source.colwise() - sourceMean;
	const Eigen::Matrix3Xd centredTarget = target.colwise() - targetMean;
	const double spread = centredSource.squaredNorm();
	// One point, or points on one spot, carry no rotation or scale (nor do spreads past the
	// largest double); two points fix their line's turn and scale as any points on one line do.
	if (n < 2 || !(spread > 0.0) || !std::isfinite(spread) || !std::isfinite(centredTarget.squaredNorm()))
		return similarity;
	// Points on one line fix no turn about it: this fit turns them only as far as their line turns.
	const Eigen::Matrix3d rotation = AnatomyPluginUtils::fitScaledIso3View(source, target, false, true).orthogonal();
	// The least-squares scale under that rotation.
	const double scale = centredTarget.cwiseProduct(rotation * centredSource).sum() / spread;
	if (!(scale > 0.0) || !std::isfinite(scale) || !rotation.allFinite())
		return similarity;
	similarity.scale = scale;
	similarity.rotationDegrees = Eigen::AngleAxisd(rotation).angle() * 180.0 / M_PI;
	return similarity;
}

/// The structure of `collection` that is the `occurrence`-th (from 0) to bear `identifier`; null
/// when there are fewer. Structures that share an identifier are told apart by their order.
const AnatomicalStructure* namesake(const AnatomicalStructureCollection& collection, const std::string& identifier, int occurrence)
{
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		if (const AnatomicalStructure& structure = collection.anatomicalStructure(i); structure.identifier() == identifier && occurrence-- == 0)
			return &structure;
	return nullptr;
}
}

std::vector<StructureRegistrationSummary> summarizeRegistration(const AnatomicalStructureCollection& before,
																const AnatomicalStructureCollection& registered,
																const AnatomicalStructureCollection& fixed,
																const std::map<std::string, std::string>& methods)
{
	std::vector<StructureRegistrationSummary> summaries;
	std::map<std::string, int> seen;
	for (int i = 0; i < registered.numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& structure = registered.anatomicalStructure(i);
		StructureRegistrationSummary summary;
		summary.identifier = structure.identifier();
		if (const auto method = methods.find(summary.identifier); method != methods.end())
			summary.method = method->second;
		const int occurrence = seen[summary.identifier]++;
		if (const AnatomicalStructure* original = namesake(before, summary.identifier, occurrence))
			summary.similarity = similarityBetween(*original, structure);
		if (const AnatomicalStructure* counterpart = namesake(fixed, summary.identifier, occurrence))
			summary.residual = AnatomyPluginUtils::registrationResidual(structure, *counterpart);
		summaries.push_back(std::move(summary));
	}
	return summaries;
}

std::string summaryLine(const StructureRegistrationSummary& summary)
{
	std::string line = summary.identifier + ": " + (summary.method.empty() ? "not moved by any method" : summary.method);
	if (const auto& s = summary.similarity)
	{
		const double size = s->translation.cwiseAbs().maxCoeff();
		line += "; rotation " + String::number(s->rotationDegrees, 1e3) + " deg, translation (" + String::number(s->translation.x(), size) +
				", " + String::number(s->translation.y(), size) + ", " + String::number(s->translation.z(), size) + ") mm, scale " +
				String::number(s->scale);
	}
	if (const auto& r = summary.residual)
		line += "; residual " + String::number(r->rms) + " mm RMS over " + std::to_string(r->points) + " points";
	else
		line += "; no points in common with the fixed structure";
	return line;
}
}
