#pragma once

#include "anatomy/registration/icp/ICPUtils.h"

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <vector>

// Weighted closed-form transform estimation for the ICP fits. A solver pass maps the untransformed
// sources (first list) onto the targets (second list); the current transform only measures the
// residuals for the robust weights.

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
/// Weighted sums of the point pairs taken relative to a reference pair (refSource, refTarget),
/// which keeps the centred second moments accurate far from the origin. Sums with one reference
/// add up.
struct WeightedMoments
{
	double weight = 0.0;
	Eigen::Vector3d source = Eigen::Vector3d::Zero();
	Eigen::Vector3d target = Eigen::Vector3d::Zero();
	Eigen::Matrix3d sourceSource = Eigen::Matrix3d::Zero();
	Eigen::Matrix3d targetTarget = Eigen::Matrix3d::Zero();
	Eigen::Matrix3d targetSource = Eigen::Matrix3d::Zero();

	/// Adds a pair of offsets from the reference with weight w. Without `spreads`, only the sums a
	/// translation or rotation reads: `sourceSource` and `targetTarget` stay as they are.
	template <bool spreads = true>
	void add(double w, const Eigen::Vector3d& m, const Eigen::Vector3d& f)
	{
		weight += w;
		const Eigen::Vector3d wm = w * m;
		const Eigen::Vector3d wf = w * f;
		source += wm;
		target += wf;
		if constexpr (spreads)
		{
			sourceSource.noalias() += wm * m.transpose();
			targetTarget.noalias() += wf * f.transpose();
		}
		targetSource.noalias() += wf * m.transpose();
	}
	WeightedMoments& operator+=(const WeightedMoments& other);
	/// Every sum multiplied by a factor.
	WeightedMoments scaled(double factor) const;
};

/// The weighted sums of one solution, with the reference they were taken from and the number of
/// listed pairs. FullAffine solves with the squared weights (`squared`); its fall-back, like
/// every other model, with the plain ones.
struct SolverInput
{
	WeightedMoments moments;
	WeightedMoments squared;
	Eigen::Vector3d refSource = Eigen::Vector3d::Zero();
	Eigen::Vector3d refTarget = Eigen::Vector3d::Zero();
	size_t pairCount = 0;
};

/// Scratch of the fits, kept between iterations so that they do not allocate.
struct FitWorkspace
{
	std::vector<double> residuals;
	std::vector<double> grouped;
	std::vector<double> medians;
	std::vector<double> selection;
	std::vector<double> sliceLows;
	std::vector<double> sliceHighs;
	std::vector<std::uint32_t> binCounts;
	/// The last median of many values, and the margin around it (relative) tried first for the next.
	double lastMedian = 0.0;
	double medianMargin = 0.1;
	std::vector<int> groupOffsets;
	std::vector<int> groupCursors;
	std::vector<WeightedMoments> partials;
	std::vector<WeightedMoments> setMoments;
	std::vector<WeightedMoments> setSquared;
};

/// The transform of `model` from the sums, or `current` when they hold no positive finite weight
/// or the solution is not finite (such a pass has no defined result).
Eigen::Matrix4d solveTransform(DeformationModel model, const SolverInput& input, const Eigen::Matrix4d& current);

/// The median of the values: the middle one, or the mean of the two middle ones; reorders them
/// (partial selection, no full sort). The list must not be empty.
double medianValue(double* begin, double* end);
double medianValue(std::vector<double>& values);

/// The median of the per-set medians of the residuals (entry k belongs to pairList[k]): every
/// set with pairs counts once, however many pairs it has. 0 for an empty list.
double medianOfSetMedians(const std::vector<PairIndex>& pairList, const std::vector<double>& residuals, int setCount,
						  FitWorkspace& workspace);

/// The scale of the robust reweighting: 1.4826 × `medianOfSetMedians` of the residuals (a
/// standard deviation from a median absolute residual).
double robustScale(const std::vector<PairIndex>& pairList, const std::vector<double>& residuals, int setCount, FitWorkspace& workspace);

/// The Geman–McClure energy of one pair, w·r²/(1 + (r·inverseScale)²), and the inverse scale it
/// takes: 0 (least squares) for a scale that is 0 or not finite.
inline double robustEnergyTerm(double w, double r, double inverseScale)
{
	const double ratio = r * inverseScale;
	return w * r * r / (1.0 + ratio * ratio);
}
inline double inverseEnergyScale(double scale)
{
	return scale > 0.0 && std::isfinite(scale) ? 1.0 / scale : 0.0;
}

/// Residuals of listed pairs under a transform, measured by the caller, with their `robustScale`.
struct MeasuredResiduals
{
	const std::vector<double>* residuals = nullptr;
	double scale = 0.0;
};

/// One solver pass of `model`: combined weights c × setWeights[set], Geman–McClure reweighting
/// from the residuals under `current` when `robust`, then the closed-form solution written to
/// `out` (which may be `current`). `setWeights` must hold an entry per set of the pairs. With
/// `measured` (the residuals under `current`, one per listed pair), the pass takes those and
/// their scale instead of measuring them again.
/// Returns true.
bool solverPass(DeformationModel model, const PairedPointsWithMetadataVector& pairs, const Eigen::Matrix4d& current,
				const std::vector<PairIndex>& pairList, Eigen::Matrix4d& out, const std::vector<double>& setWeights, bool robust,
				FitWorkspace& workspace, const MeasuredResiduals* measured = nullptr);

/// The per-set sums of the pairs under plain weights c × setWeights[set] (and their squares when
/// `withSquared`), all taken relative to the first listed pair, into `workspace.setMoments` (and
/// `setSquared`), one entry per set; fills the reference and pair count of `input`.
void accumulateSetMoments(const PairedPointsWithMetadataVector& pairs, const std::vector<PairIndex>& pairList,
						  const std::vector<double>& setWeights, bool withSquared, SolverInput& input, FitWorkspace& workspace);
}
