#include "anatomy/deformation/ApplyScaledIso3.h"

#include "anatomy/deformationvalues/DeformationLog.h"
#include "anatomy/similarity/ScaledIso3.h"
#include "host/core/Log.h"
#include "host/lib/image/AffineInverse.h"
#include "host/lib/image/ImageDescriptorWorld.h"
#include "host/lib/image/SharedImageSet.h"

#include <vector>

namespace Kestrion
{
bool applyScaledIso3(const ImageDescriptorWorld& in, const ScaledIso3& s, ImageDescriptorWorld& out, bool scaleSpacing)
{
	const Eigen::Matrix4d m = in.matrixToWorld();
	if (!scaleSpacing)
		return out.setMatrixToWorld(s.toMatrix() * m);

	Eigen::Matrix4d moved = m;
	moved.topLeftCorner<3, 3>() = s.effectiveOrthogonal() * m.topLeftCorner<3, 3>();
	moved.topRightCorner<3, 1>() = s * Eigen::Vector3d(m.topRightCorner<3, 1>());
	// Both on a copy first: a spacing the scale cannot make (0, negative, infinite) must not
	// leave `out` with the new matrix and the old spacing.
	ImageDescriptorWorld result = out;
	if (!result.setMatrixToWorld(moved) || !result.setSpacing(s.effectiveScale() * out.spacing(), out.isMetric()))
		return false;
	out = result;
	return true;
}

bool applyScaledIso3(const SharedImageSet& in, const ScaledIso3& s, SharedImageSet& out, const Eigen::Matrix4d* reference)
{
	if (out.size() != in.size())
	{
		Log::logf(Log::Error, deformationLogCategory, "Input and output sizes ({} vs {}) need to match for applyScaledIso3",
				  out.size(), in.size());
		return false;
	}
	if (in.empty())
		return false;

	const Eigen::Matrix4d w = reference ? Eigen::Matrix4d(*reference * in.matrixFromWorld()) : Eigen::Matrix4d::Identity();
	const Eigen::Matrix4d moved = s.toMatrix() * w;
	// Every placement from the set as it was, and all of them checked before the first is written:
	// a frame the move cannot take leaves every frame where it was, and a frame held twice (or
	// shared by `in` and `out`) is not moved again from where the first write put it.
	std::vector<Eigen::Matrix4d> placements(static_cast<std::size_t>(in.size()));
	for (int n = 0; n < in.size(); ++n)
	{
		Eigen::Matrix4d& placement = placements[static_cast<std::size_t>(n)];
		placement = moved * in.get(n)->matrixToWorld();
		if (Eigen::Matrix4d inverse; !invertAffineMatrix(placement, inverse))
		{
			Log::logf(Log::Error, deformationLogCategory, "applyScaledIso3: the move makes frame {} degenerate; no frame was moved", n);
			return false;
		}
	}
	for (int n = in.size() - 1; n >= 0; --n)
		out.get(n)->setMatrixToWorld(placements[static_cast<std::size_t>(n)]);
	out.signalTransformationChanged.emitSignal(&out);
	return true;
}
}
