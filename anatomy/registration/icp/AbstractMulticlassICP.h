#pragma once

#include "anatomy/registration/icp/AffineLinearFit.h"
#include "anatomy/registration/icp/ICP.h"
#include "anatomy/registration/icp/ICPUtils.h"
#include "host/core/Configurable.h"
#include "host/core/Parameter.h"
#include "host/lib/math/NearestNeighborSearch.h"

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Kestrion
{
class Progress;
}

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
/// The iterative-closest-point loop over many pairs of point sets at once (fixed set i belongs
/// with moving set i; points are matched only within their own pair). Each step matches the sets
/// under the current transform and lets the fit compute a new absolute transform from the
/// untransformed moving points; the loop stops when two successive steps change the transform by
/// less than 0.01 (Frobenius norm) or after "maxIterations" steps, then moves every moving point
/// by the final transform.
///
/// The robust fits take small steps while the residuals are large, so the loop extrapolates: a
/// step may start further along the path the plain steps take, where an Anderson combination of
/// the last steps reaches, and such a start is kept only when its pairs fit no worse than those of
/// the plain step it replaces (`SafeguardedExtrapolation`). The steps themselves, their fixed
/// points and so the answer are the plain loop's; while it extrapolates, the loop stops only once
/// the plain step from its start is a hundredth of the plain loop's limit, as long as its steps
/// still shrink.
///
/// `Fit` is `AffineLinearFit<N>` (one transform) or `PerObjectAffineLinearFit<N>` (one per set).
/// The fit and both lists are borrowed; the lists must hold the same number of sets, each with at
/// least one point, and must not change during `run`.
template <class Fit>
class AbstractMulticlassICP : public Configurable
{
public:
	using Transform = typename Fit::Transform;

	AbstractMulticlassICP(Fit& fit, const std::vector<PointsWithMetadata>& fixedSets, std::vector<PointsWithMetadata>& movingSets);
	~AbstractMulticlassICP() override;
	AbstractMulticlassICP(const AbstractMulticlassICP&) = delete;
	AbstractMulticlassICP& operator=(const AbstractMulticlassICP&) = delete;

	/// The whole loop: the moving points are overwritten with their registered positions, and
	/// what the loop found is handed back. A fit that fails stops the loop at the transform it
	/// had. A refused search, a cancel through the progress or a transform that cannot be inverted
	/// (it would flatten the moving points) leaves the moving points as they were. Reports one step
	/// per iteration and polls the cancel request once per iteration.
	MulticlassICPResult run();
	/// Indexes every set of both sides and sizes the buffers; `run` calls it first. False when a
	/// search refused its points (a non-finite coordinate, too many points).
	bool buildSearches();
	/// One iteration from the current transform(s): the new absolute transform(s).
	Transform step(const Transform& T);

	/// The transform applied by the last `run`.
	const Transform& transform() const { return m_transform; }
	/// What the last `run` found.
	const MulticlassICPResult& result() const { return m_result; }
	/// Steps taken by the last `run` (the dropped step of a converged run included).
	int iterations() const { return m_result.iterations; }
	bool converged() const { return m_result.converged; }

	/// Where `run` reports its iterations and polls the cancel request; not owned, may be null.
	void setProgress(Progress* progress) { m_progress = progress; }
	/// Off: `run` takes exactly "maxIterations" steps whatever the changes (for measurements).
	void setStopWhenConverged(bool stop) { m_stopWhenConverged = stop; }
	/// Off: every step starts from the last step's result (the plain fixed-point loop, with its
	/// own stop). On by default.
	void setAccelerated(bool accelerated) { m_accelerated = accelerated; }
	/// Steps whose extrapolated start was dropped in the last `run`.
	int rejectedExtrapolations() const { return m_rejected; }
	/// Called by `run` after every step with the step's number (from 1) and its transform, so
	/// that a measurement can follow the loop; false ends the run with that step's transform, as
	/// a limit would. None by default.
	void setStepObserver(std::function<bool(int, const Transform&)> observer) { m_observer = std::move(observer); }
	/// The pairs of the last step, per set: moving point, fixed point, weight.
	const PairedPointsWithMetadataVector& lastPairs() const { return m_pairs; }
	const std::vector<PairIndex>& lastPairList() const { return m_pairList; }

	Parameter<double> maxIterations{"maxIterations", 100.0, this};
	Parameter<ICP::CorrespondenceDirection> correspondenceDirection{"correspondenceDirection", ICP::ProjectOntoFixed, this};

private:
	void stepInto(const Transform& T, Transform& out);
	/// Matches the sets under `T` into the pair buffers; false when a search is refused.
	bool match(const Transform& T);
	/// Fits the matched pairs from `T` into `out`, with the residuals under `T` where measured; a
	/// failure sets `m_fitFailed`.
	void fitInto(const Transform& T, Transform& out, const MeasuredResiduals* measured);
	/// Indexes every set of one side, once; false when a search refused its points.
	bool indexSide(bool fixedSide);
	void project(size_t set, bool ontoFixed);
	/// Forgets the held sources of `set` when pairs written from `first` on overwrite them.
	void releaseSources(size_t set, size_t first);
	/// Per set, the RMS distance of the (moved) moving points to their nearest fixed points.
	std::vector<double> nearestFixedDistances(const Transform& T);
	/// Residuals of the last step's pairs under the transforms they were matched with.
	void measureResiduals();
	/// The energy that judges an extrapolated start: Σ w·r²/(1 + (r/scale)²) over the pairs of the
	/// last step, w the set weight alone (no crowding weight), r the measured residual, or with
	/// `under` the residual under those transforms; least squares for a scale that is 0 or not
	/// finite.
	double judgedEnergy(double scale, const Transform* under);

	Fit* m_fit;
	const std::vector<PointsWithMetadata>* m_fixedSets;
	std::vector<PointsWithMetadata>* m_movingSets;
	std::vector<std::unique_ptr<NearestNeighborSearch>> m_fixedSearches;
	std::vector<std::unique_ptr<NearestNeighborSearch>> m_movingSearches;
	/// Per set and side, the points as queries: copied once in a spatially coherent order (the
	/// steps map them by transforms close to rigid, which keeps them coherent, so the searches
	/// read memory in order), with the place of every point in that copy.
	struct Queries
	{
		std::vector<Eigen::Vector3d> points;
		std::vector<int> rank;
	};
	std::vector<Queries> m_movingQueries;
	std::vector<Queries> m_fixedQueries;
	/// Per set and direction, the index of the nearest point of every query (in the queries'
	/// spatial order); kept from step to step as the next search's starting guesses.
	std::vector<std::vector<int>> m_nearestFixed;
	std::vector<std::vector<int>> m_nearestMoving;
	/// With those matches, how far each query may move before it needs a search again.
	std::vector<NearestNeighborSearch::Track> m_fixedTracks;
	std::vector<NearestNeighborSearch::Track> m_movingTracks;
	/// The pairs of the current step per set: moving point, fixed point, weight.
	std::vector<PointsWithMetadata> m_sources;
	std::vector<PointsWithMetadata> m_targets;
	std::vector<std::vector<double>> m_weights;
	PairedPointsWithMetadataVector m_pairs;
	std::vector<PairIndex> m_pairList;
	/// The pairs per set that `m_pairList` was made for.
	std::vector<size_t> m_pairListCounts;
	std::vector<int> m_hits;
	/// The forward and inverse transform of every set in the current step.
	std::vector<Eigen::Matrix4d> m_forward;
	std::vector<Eigen::Matrix4d> m_inverse;
	Transform m_transform;
	MulticlassICPResult m_result;
	Progress* m_progress = nullptr;
	bool m_stopWhenConverged = true;
	bool m_accelerated = true;
	int m_rejected = 0;
	std::vector<double> m_residuals;
	/// The residuals `measureResiduals` took last: `m_residuals`, or a single set's residuals taken
	/// with its pairs.
	const std::vector<double>* m_measured = &m_residuals;
	/// While a run extrapolates (it measures every step's residuals), the pairs' residuals under
	/// the step's transforms are taken per set as the pairs are written, in the same loop.
	bool m_residualsWithPairs = false;
	std::vector<std::vector<double>> m_setResiduals;
	/// Pairs written per set in the step being matched.
	std::vector<size_t> m_filled;
	/// Per set, where the pair buffer holds the moving points in stored order as sources (written
	/// by a step onto the fixed side in which every query made a pair), or `noSources`.
	static constexpr size_t noSources = static_cast<size_t>(-1);
	std::vector<size_t> m_heldSources;
	std::vector<double> m_partialSums;
	FitWorkspace m_workspace;
	std::function<bool(int, const Transform&)> m_observer;
	bool m_fitFailed = false;
	bool m_searchRefused = false;
	bool m_fixedRefused = false;
	bool m_movingRefused = false;
};

extern template class AbstractMulticlassICP<AffineLinearFit<Translation>>;
extern template class AbstractMulticlassICP<AffineLinearFit<Rigid>>;
extern template class AbstractMulticlassICP<AffineLinearFit<RigidScaling>>;
extern template class AbstractMulticlassICP<AffineLinearFit<VolumePreserving>>;
extern template class AbstractMulticlassICP<AffineLinearFit<FullAffine>>;
extern template class AbstractMulticlassICP<PerObjectAffineLinearFit<Translation>>;
extern template class AbstractMulticlassICP<PerObjectAffineLinearFit<Rigid>>;
extern template class AbstractMulticlassICP<PerObjectAffineLinearFit<RigidScaling>>;
extern template class AbstractMulticlassICP<PerObjectAffineLinearFit<VolumePreserving>>;
extern template class AbstractMulticlassICP<PerObjectAffineLinearFit<FullAffine>>;
}
