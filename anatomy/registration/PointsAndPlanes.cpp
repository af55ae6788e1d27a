/*
 * Fits one similarity that carries a moving structure onto its fixed counterpart. The shared
 * finite keypoints are paired and fitted as far as the mode allows, and the fit is recentred at
 * the moving keypoints' mean. In RotationWithPlanes, when planes are shared too, their normals
 * then replace the rotation and their distances the scale, in place, while centre and translation
 * stay. Planes alone are therefore not enough: without a common keypoint there is no result.
 */
#include "anatomy/registration/PointsAndPlanes.h"

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/objectpoints/CommonEntries.h"
#include "anatomy/pointsets/FitScaledIso3.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "host/core/Log.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <set>
#include <utility>
#include <vector>

namespace Kestrion::AnatomicalStructureRegistrations
{
namespace
{
using Pairs = std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>>;

/// The length of the plane's normal. (n, d) and (k·n, k·d) are one plane: a stable norm keeps
/// that so where |n|² overflows or underflows.
double normalLength(const Eigen::Vector4d& plane)
{
	return plane.head<3>().stableNorm();
}

/// The vector from p to its orthogonal projection onto the plane (n, d); n is not zero.
Eigen::Vector3d offsetToPlane(const Eigen::Vector4d& plane, const Eigen::Vector3d& p)
{
	// Dividing all four coefficients makes the bracket below a signed distance. For the plane (0,
	// 0, 2, -6) and p at the origin, unit is (0, 0, 1, -3), the distance -3 and the offset (0, 0,
	// 3).
	const Eigen::Vector4d unit = plane / normalLength(plane);
	return -(unit.head<3>().dot(p) + unit[3]) * unit.head<3>();
}

Eigen::Vector3d unitNormal(const Eigen::Vector4d& plane)
{
	const double length = normalLength(plane);
	const Eigen::Vector3d n = plane.head<3>();
	// A zero normal comes back as it is, since dividing it by its length would give NaN.
	return length > 0.0 ? Eigen::Vector3d(n / length) : n;
}

/// Rotation (and, unless rigid, scale) of `linear` from the common planes; its translation and
/// centre, from the keypoints, stay.
void fitFromPlanes(const AnatomicalStructure& fixed, const AnatomicalStructure& moving, const std::vector<std::string>& keys,
				   bool rigid, const Eigen::Vector3d& anchor, ScaledIso3& linear)
{
	// The keypoints' scale has to go first: left in, it would also stretch the offsets b measured
	// below. A rigid fit ends with this 1.
	linear.scale() = 1.0;
	Pairs normals;
	normals.reserve(keys.size());
	for (const std::string& key : keys)
		normals.emplace_back(unitNormal(moving.planes().at(key).value()), unitNormal(fixed.planes().at(key).value()));
	// Only the rotation is used, as unit normals tell nothing of size or place. Their signs count
	// here: (n, d) and (-n, -d) are one plane but opposite directions.
	linear.orthogonal() = AnatomyPluginUtils::fitScaledIso3(normals, true, false).orthogonal();
	if (rigid)
		return;

	// With unit scale about the anchor, the carried moving planes lie at offsets b from it where
	// the fixed planes lie at a: the least-squares scale maps every b onto its a.
	const Eigen::Matrix4d carry = linear.toMatrix().inverse().transpose();
	double sumB = 0.0;
	double sumAB = 0.0;
	for (const std::string& key : keys)
	{
		const Eigen::Vector3d a = offsetToPlane(fixed.planes().at(key).value(), anchor);
		// Plane coefficients move by the inverse transpose of the matrix that moves points, which
		// is what `carry` holds.
		const Eigen::Vector3d b = offsetToPlane(carry * moving.planes().at(key).value(), anchor);
		sumB += b.squaredNorm();
		sumAB += a.dot(b);
	}
	// Moving planes that all pass through the anchor make sumB zero, and planes carried to the
	// wrong side of it can make sumAB negative. Neither gives a usable scale, so it stays 1 beside
	// the planes' rotation.
	if (sumB < 1e-6 || sumAB < 1e-6)
	{
		if (Log::admits(Log::Warning, ""))
			Log::log(Log::Warning, "", "Singular transformation encountered");
		return;
	}
	// Minimises the sum of |s·b - a|². A single plane with b = (0, 0, 2) and a = (0, 0, 3) gives 6
	// / 4 = 1.5.
	linear.scale() = sumAB / sumB;
}
}

PointsAndPlanes::PointsAndPlanes(Mode mode)
	: p_mode("mode", RotationWithPlanes, this)
{
	p_mode = mode;
	p_mode.setType(8);
	p_mode.setAttribute("values", "OnlyTranslation,RotationWithoutPlanes,RotationWithPlanes");
	p_mode.setDescription("What the shared keypoints and planes determine: the translation alone, also rotation and scale from the "
						  "keypoints, or from the planes where both structures have some");
}

PointsAndPlanes::PointsAndPlanes(const PointsAndPlanes& other)
	: AnatomicalStructureRegistration(other)
	, p_mode(other.p_mode, this)
{
}

PointsAndPlanes& PointsAndPlanes::operator=(const PointsAndPlanes& other)
{
	AnatomicalStructureRegistration::operator=(other);
	p_mode = other.p_mode;
	return *this;
}

PointsAndPlanes::~PointsAndPlanes() = default;

bool PointsAndPlanes::canRegister(const StructurePair& structures) const
{
	const auto& [fixed, moving, rigid, initial] = structures;
	return !AnatomyPluginUtils::commonFiniteKeypoints(fixed, moving).empty();
}

std::string PointsAndPlanes::name() const
{
	// Follows the setting, not the data: "Points and Planes" is also the name when no plane is
	// shared.
	switch (p_mode.value())
	{
	case OnlyTranslation: return "Point Means";
	case RotationWithoutPlanes: return "Points";
	default: return "Points and Planes";
	}
}

AnatomicalStructureRegistration::RegistrationType PointsAndPlanes::registrationType() const
{
	return LocalLinear;
}

std::optional<AnatomicalStructureDeformation> PointsAndPlanes::computeRegistration(const StructurePair& structures) const
{
	const auto& [fixed, moving, rigid, initial] = structures;
	std::set<std::string> skipped;
	const std::vector<std::string> keys = AnatomyPluginUtils::commonFiniteKeypoints(fixed, moving, &skipped);
	AnatomyPluginUtils::warnSkippedEntries("", "keypoints", moving.identifier(), skipped);
	// Comes after the warning, so that unusable keypoints are reported even when none is left. The
	// mean and `pairs.front()` below need at least one pair.
	if (keys.empty())
		return std::nullopt;

	Pairs pairs;
	pairs.reserve(keys.size());
	Eigen::Vector3d center = Eigen::Vector3d::Zero();
	for (const std::string& key : keys)
	{
		pairs.emplace_back(moving.keypoints().at(key).value(), fixed.keypoints().at(key).value());
		center += pairs.back().first;
	}
	center /= static_cast<double>(pairs.size());

	const Mode mode = p_mode.value();
	bool spread = false;
	for (const auto& pair : pairs)
		spread = spread || (pair.second - pairs.front().second).norm() > 1e-6;
	// Fixed keypoints on one spot would draw the least-squares scale to 0 and collapse the
	// structure, so the spread is measured on the fixed side.
	const bool scaling = !rigid && mode != OnlyTranslation && pairs.size() >= 2 && spread;

	ScaledIso3 fit = AnatomyPluginUtils::fitScaledIso3(pairs, scaling, true);
	if (mode == OnlyTranslation)
		fit.orthogonal() = Eigen::Matrix3d::Identity();
	fit.recenter(center);
	AnatomicalStructureDeformation result(fit);
	if (mode != RotationWithPlanes)
		return result;

	std::set<std::string> skippedPlanes;
	const std::vector<std::string> planeKeys = AnatomyPluginUtils::commonFinitePlanes(fixed, moving, &skippedPlanes);
	AnatomyPluginUtils::warnSkippedEntries("", "planes", moving.identifier(), skippedPlanes);
	if (planeKeys.empty())
		return result;
	// The anchor is where the centre lands, whatever the rotation and scale: centre (1, 0, 0) with
	// translation (4, 0, 0) gives (5, 0, 0). It thus holds still while the planes change both.
	const Eigen::Vector3d anchor = center + result.linearPart().translation();
	fitFromPlanes(fixed, moving, planeKeys, rigid, anchor, result.linearPart());
	return result;
}
}
