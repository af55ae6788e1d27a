// The reference for the ICP figures: Open3D's point-to-point ICP, built in only when the library
// is installed (Debian's libopen3d-dev); without it the comparison is skipped.

#include "IcpFiles.h"

#ifdef KESTRION_WITH_OPEN3D
#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>
#endif

#include <chrono>
#include <cmath>

namespace Kestrion::Bench
{
#ifdef KESTRION_WITH_OPEN3D
std::string referenceName()
{
	return "Open3D point-to-point";
}

std::optional<IcpRun> runReference(const Points& fixed, const Points& moving, int iterations)
{
	namespace reg = open3d::pipelines::registration;
	open3d::geometry::PointCloud target;
	target.points_ = fixed;
	open3d::geometry::PointCloud source;
	source.points_ = moving;
	// A match distance far beyond the start's offsets: every point finds its pair, as in the
	// project's loop, which rejects none.
	constexpr double matchDistance = 50.0;
	const auto start = std::chrono::steady_clock::now();
	const reg::RegistrationResult result = reg::RegistrationICP(source, target, matchDistance, Eigen::Matrix4d::Identity(),
																reg::TransformationEstimationPointToPoint(false),
																reg::ICPConvergenceCriteria(1e-6, 1e-6, iterations));
	IcpRun run;
	run.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	run.transform = result.transformation_;
	Points moved = moving;
	for (auto& p : moved)
		p = run.transform.topLeftCorner<3, 3>() * p + run.transform.topRightCorner<3, 1>();
	run.rmsNearest = rmsNearest(fixed, moved);
	return run;
}
#else
std::string referenceName()
{
	return {};
}

std::optional<IcpRun> runReference(const Points&, const Points&, int)
{
	return std::nullopt;
}
#endif
}
