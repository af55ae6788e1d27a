#include "anatomy/deformation/ApplyScaledIso3.h"

#include "anatomy/deformationvalues/DeformationLog.h"
#include "anatomy/similarity/ScaledIso3.h"
#include "host/core/Log.h"
#include "host/lib/image/ImageDescriptorWorld.h"
#include "host/lib/image/SharedImageSet.h"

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
	const Eigen::Vector3d spacing = s.effectiveScale() * out.spacing();
	const bool matrixSet = out.setMatrixToWorld(moved);
	const bool spacingSet = out.setSpacing(spacing, out.isMetric());
	return matrixSet && spacingSet;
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
	bool result = true;
	for (int n = in.size() - 1; n >= 0; --n)
		result = out.get(n)->setMatrixToWorld(moved * in.get(n)->matrixToWorld()) && result;
	out.signalTransformationChanged.emitSignal(&out);
	return result;
}
}
