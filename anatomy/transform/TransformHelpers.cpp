#include "anatomy/transform/TransformHelpers.h"

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/transform/CentredSimilarity.h"
#include "anatomy/transform/OwnerMatrix.h"
#include "host/core/Log.h"
#include "host/graph/Graph.h"
#include "host/lib/image/AffineInverse.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"

#include <Eigen/Geometry>
#include <vector>

namespace Kestrion::TransformHelpers
{
namespace
{
const char* const kCategory = "AnatomyPlugin.TransformHelpers";

Eigen::Vector3d mapPoint(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
{
	// The affine part of the product: no division by the fourth component.
	return (m * p.homogeneous()).head<3>();
}

/// Whether a finite value stayed finite: a finite matrix can still overflow a far value, and a
/// value carried to infinity could never be brought back.
template <typename In, typename Out>
bool keptFinite(const In& in, const Out& out)
{
	return !in.allFinite() || out.allFinite();
}

bool mapPoint(const std::optional<Eigen::Matrix4d>& m, const Eigen::Vector3d& in, Eigen::Vector3d& out)
{
	if (!m)
		return false;
	const Eigen::Vector3d mapped = mapPoint(*m, in);
	if (!keptFinite(in, mapped))
		return false;
	out = mapped;
	return true;
}

bool mapSpline(const std::optional<Eigen::Matrix4d>& m, const Spline& in, Spline& out)
{
	if (!m)
		return false;
	std::vector<Eigen::Vector3d> points;
	points.reserve(in.getPoints().size());
	for (const Eigen::Vector3d& p : in.getPoints())
	{
		points.push_back(mapPoint(*m, p));
		if (!keptFinite(p, points.back()))
			return false;
	}
	// setPoints refuses a NaN point itself (with its own message); the owner was fine.
	out.setPoints(points);
	return true;
}

/// The similarity nearest to M, with a warning when M is none. Both directions take it (its
/// inverse going to local): the nearest similarity of inverse(M) is another one whenever M is no
/// similarity, and a conversion there and back would move the deformation.
std::optional<ScaledIso3> ownerSimilarity(const Eigen::Matrix4d& m)
{
	bool exact = true;
	const std::optional<ScaledIso3> s = centredSimilarity(m, exact);
	if (!s)
		return std::nullopt;
	if (!exact)
		Log::log(Log::Warning, kCategory,
				 "Owner matrix is not a similarity; the deformation is converted with the nearest similarity");
	return s;
}

/// Re-expresses `in` for the frame change `s` (to the frame whose coordinates are s · x).
bool mapDeformation(const ScaledIso3& s, const AnatomicalStructureDeformation& in, AnatomicalStructureDeformation& out)
{
	if (!s.allFinite())
		return false;
	const AnatomicalStructureDeformation neutral(ScaledIso3::identity());
	AnatomicalStructureDeformation mapped;
	if (!applyDeformation(in, s, neutral, mapped) || !keptFinite(in, mapped))
		return false;
	out = std::move(mapped);
	return true;
}

/// `invertible`: the object refuses a placement it cannot invert (an image set, with an error of
/// its own), which must then be reported here rather than taken for done.
bool setObjectMatrix(const Eigen::Matrix4d& local, const Eigen::Matrix4d* owner, Data& object, bool invertible = false)
{
	const auto m = ownerMatrix(owner);
	if (!m)
		return false;
	// Keep the argument apart from anything the object's listeners may overwrite during the call.
	const Eigen::Matrix4d world = owner ? Eigen::Matrix4d(*m * local) : local;
	if (!keptFinite(local, world))
		return false;
	if (Eigen::Matrix4d inverse; invertible && !invertAffineMatrix(world, inverse))
		return false;
	object.setMatrixToWorld(world);
	return true;
}

bool objectLocalMatrix(const Data& object, const Eigen::Matrix4d* owner, Eigen::Matrix4d& local)
{
	if (!owner)
	{
		local = object.matrixToWorld();
		return true;
	}
	const auto inverse = inverseOwnerMatrix(owner);
	if (!inverse)
		return false;
	const Eigen::Matrix4d mapped = *inverse * object.matrixToWorld();
	if (!keptFinite(object.matrixToWorld(), mapped))
		return false;
	local = mapped;
	return true;
}
}

bool localToWorld(const Eigen::Vector3d& local, const Eigen::Matrix4d* owner, Eigen::Vector3d& world)
{
	return mapPoint(ownerMatrix(owner), local, world);
}

bool worldToLocal(const Eigen::Vector3d& world, const Eigen::Matrix4d* owner, Eigen::Vector3d& local)
{
	return mapPoint(inverseOwnerMatrix(owner), world, local);
}

bool localToWorld(const Eigen::Vector4d& local, const Eigen::Matrix4d* owner, Eigen::Vector4d& world)
{
	const auto inverse = inverseOwnerMatrix(owner);
	if (!inverse)
		return false;
	const Eigen::Vector4d mapped = inverse->transpose() * local;
	if (!keptFinite(local, mapped))
		return false;
	world = mapped;
	return true;
}

bool worldToLocal(const Eigen::Vector4d& world, const Eigen::Matrix4d* owner, Eigen::Vector4d& local)
{
	const auto m = ownerMatrix(owner);
	// Mᵀ·π itself is finite for a singular M, but the plane could not be brought back: refuse
	// like every other worldToLocal.
	if (!m || !inverseOwnerMatrix(owner))
		return false;
	const Eigen::Vector4d mapped = m->transpose() * world;
	if (!keptFinite(world, mapped))
		return false;
	local = mapped;
	return true;
}

bool localToWorld(const Spline& local, const Eigen::Matrix4d* owner, Spline& world)
{
	return mapSpline(ownerMatrix(owner), local, world);
}

bool worldToLocal(const Spline& world, const Eigen::Matrix4d* owner, Spline& local)
{
	return mapSpline(inverseOwnerMatrix(owner), world, local);
}

bool localToWorld(const AnatomicalStructureDeformation& local, const Eigen::Matrix4d* owner,
				  AnatomicalStructureDeformation& world)
{
	if (!owner)
	{
		world = local;
		return true;
	}
	// S comes from M, but conjugating by it needs S⁻¹: a singular M is refused.
	if (!inverseOwnerMatrix(owner))
		return false;
	const std::optional<ScaledIso3> s = ownerSimilarity(*owner);
	return s && mapDeformation(*s, local, world);
}

bool worldToLocal(const AnatomicalStructureDeformation& world, const Eigen::Matrix4d* owner,
				  AnatomicalStructureDeformation& local)
{
	if (!owner)
	{
		local = world;
		return true;
	}
	if (!inverseOwnerMatrix(owner))
		return false;
	const std::optional<ScaledIso3> s = ownerSimilarity(*owner);
	return s && mapDeformation(s->inverse(), world, local);
}

bool localToWorld(const Eigen::Matrix4d& local, const Eigen::Matrix4d* owner, Graph& object)
{
	return setObjectMatrix(local, owner, object);
}

bool localToWorld(const Eigen::Matrix4d& local, const Eigen::Matrix4d* owner, Mesh& object)
{
	return setObjectMatrix(local, owner, object);
}

bool localToWorld(const Eigen::Matrix4d& local, const Eigen::Matrix4d* owner, PointCloud& object)
{
	return setObjectMatrix(local, owner, object);
}

bool localToWorld(const Eigen::Matrix4d& local, const Eigen::Matrix4d* owner, SharedImageSet& object)
{
	return setObjectMatrix(local, owner, object, true);
}

bool worldToLocal(const Graph& object, const Eigen::Matrix4d* owner, Eigen::Matrix4d& local)
{
	return objectLocalMatrix(object, owner, local);
}

bool worldToLocal(const Mesh& object, const Eigen::Matrix4d* owner, Eigen::Matrix4d& local)
{
	return objectLocalMatrix(object, owner, local);
}

bool worldToLocal(const PointCloud& object, const Eigen::Matrix4d* owner, Eigen::Matrix4d& local)
{
	return objectLocalMatrix(object, owner, local);
}

bool worldToLocal(const SharedImageSet& object, const Eigen::Matrix4d* owner, Eigen::Matrix4d& local)
{
	return objectLocalMatrix(object, owner, local);
}
}
