#pragma once

#include "anatomy/registration/icp/ICPTransformSolvers.h"
#include "anatomy/registration/icp/ICPUtils.h"
#include "host/core/Configurable.h"
#include "host/core/Parameter.h"

#include <Eigen/Core>

#include <vector>

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
/// One transform of deformation model N for all point sets together, from the weighted pairs of
/// an ICP step. With `robust`, a first solution is followed by a second whose pairs are
/// reweighted from their residuals under the first.
template <int N>
class AffineLinearFit
{
public:
	using Transform = Eigen::Matrix4d;

	/// `objectCount` weights of 1.0, robust.
	explicit AffineLinearFit(int objectCount = 0);

	/// Fits the listed pairs, starting from `T`, into `out` (which may be `T`). False, with an
	/// error and `out` = `T`, when `weights` has fewer entries than the pairs have sets. With
	/// `measured`, the residuals of the listed pairs under `T` and their robust scale, the first
	/// pass takes those rather than measuring them again.
	bool fit(const PairedPointsWithMetadataVector& pairs, const Eigen::Matrix4d& T, const std::vector<PairIndex>& pairList,
			 Eigen::Matrix4d& out, const MeasuredResiduals* measured = nullptr);

	/// One weight per point set, multiplied into every pair of that set.
	std::vector<double> weights;
	bool robust = true;

private:
	FitWorkspace m_workspace;
};

/// One transform of model N per point set (object). Object i is fitted to the pairs of every set:
/// its own with their set weight, the others' with their set weight times "outsideInfluence" (0:
/// the object alone, 1: the weights of the global fit). With "robust", object i's residuals are
/// measured under its own current transform, over the pairs of all sets.
template <int N>
class PerObjectAffineLinearFit : public Configurable
{
public:
	using Transform = std::vector<Eigen::Matrix4d>;

	/// "weights" gets `objectCount` entries of 1.0.
	explicit PerObjectAffineLinearFit(int objectCount);
	~PerObjectAffineLinearFit() override;
	PerObjectAffineLinearFit(const PerObjectAffineLinearFit&) = delete;
	PerObjectAffineLinearFit& operator=(const PerObjectAffineLinearFit&) = delete;

	/// Fits every object of the pairs into `out`, resized first to one transform per set (new
	/// entries identity), so `T` and `out` may be one list and an empty list starts every object
	/// from identity. A missing entry of a separate `T` starts from identity. False, with an error
	/// and nothing written, when "weights" has fewer entries than the pairs have sets.
	bool fit(const PairedPointsWithMetadataVector& pairs, const Transform& T, const std::vector<PairIndex>& pairList, Transform& out);

	/// The object count given at construction: the loop starts from this many identities.
	int objectCount() const { return m_objectCount; }

	Parameter<double> outsideInfluence{"outsideInfluence", 1.0, this};
	Parameter<bool> robust{"robust", true, this};
	Parameter<std::vector<double>> weights{"weights", {}, this};
	/// After a call: the result of the last object.
	Eigen::Matrix4d workingTransform = Eigen::Matrix4d::Identity();
	/// After a call: the settings used for the last object.
	AffineLinearFit<N> objectFit;

private:
	int m_objectCount;
	FitWorkspace m_workspace;
	std::vector<AffineLinearFit<N>> m_threadFits;
};

extern template class AffineLinearFit<Translation>;
extern template class AffineLinearFit<Rigid>;
extern template class AffineLinearFit<RigidScaling>;
extern template class AffineLinearFit<VolumePreserving>;
extern template class AffineLinearFit<FullAffine>;
extern template class PerObjectAffineLinearFit<Translation>;
extern template class PerObjectAffineLinearFit<Rigid>;
extern template class PerObjectAffineLinearFit<RigidScaling>;
extern template class PerObjectAffineLinearFit<VolumePreserving>;
extern template class PerObjectAffineLinearFit<FullAffine>;
}
