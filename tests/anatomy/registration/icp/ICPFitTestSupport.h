/*
 * Sets up fits whose pairing is known in advance, so that a solver can be tested without any
 * nearest-point search. The constructor fills parallel lists of source sets, target sets and unit
 * weights, plus the flat list of index pairs. solve() hands them with a new workspace to one
 * solverPass and returns the matrix it wrote.
 */
#pragma once

#include "ICPTestData.h"
#include "anatomy/registration/icp/ICPTransformSolvers.h"
#include "anatomy/registration/icp/ICPUtils.h"

#include <memory>
#include <vector>

namespace Kestrion::ICPTest
{
using namespace ASCRegistrationMethods::ICPUtils;

/// Pairs of point sets (source j of set i with target j of set i) with their pair list.
struct PairSets
{
	std::vector<PointsWithMetadata> sources;
	std::vector<PointsWithMetadata> targets;
	std::vector<std::vector<double>> weights;
	std::vector<PairIndex> list;

	// Each from[i] needs a to[i] with at least as many points. Sets of two and one points give the
	// pairs (0,0), (0,1), (1,0).
	PairSets(const std::vector<Points>& from, const std::vector<Points>& to)
	{
		for (size_t i = 0; i < from.size(); ++i)
		{
			sources.emplace_back(AnatomyPlugin::ContentType::PointClouds, "s", "k", from[i]);
			targets.emplace_back(AnatomyPlugin::ContentType::PointClouds, "s", "k", to[i]);
			weights.emplace_back(from[i].size(), 1.0);
			for (size_t j = 0; j < from[i].size(); ++j)
				list.push_back({static_cast<int>(i), static_cast<int>(j)});
		}
	}
	PairSets(const Points& from, const Points& to)
		: PairSets(std::vector<Points>{from}, std::vector<Points>{to})
	{
	}

	PairedPointsWithMetadataVector view() const { return PairedPointsWithMetadataVector(sources, targets, weights); }
	std::vector<double> unitSetWeights() const { return std::vector<double>(sources.size(), 1.0); }

	/// One solver pass of the model from `current`.
	Eigen::Matrix4d solve(DeformationModel model, bool robust = false, const Eigen::Matrix4d& current = Eigen::Matrix4d::Identity()) const
	{
		FitWorkspace workspace;
		Eigen::Matrix4d out;
		solverPass(model, view(), current, list, out, unitSetWeights(), robust, workspace);
		return out;
	}
};
}
