#include "anatomy/deformationvalues/AnatomicalStructurePointwiseDeformation.h"

#include "anatomy/deformationvalues/DeformationLog.h"
#include "anatomy/pointsets/FitScaledIso3.h"
#include "anatomy/pointsets/ObjectPoints.h"
#include "host/core/Log.h"
#include "host/core/SignalReceiver.h"
#include "host/graph/Graph.h"
#include "host/lib/math/BalancedInverse.h"
#include "host/lib/mesh/AffineMap.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <utility>

namespace Kestrion
{
namespace
{
constexpr double objectTolerance = 1e-5;

/// The fitting constructor's work, over views of the points (nothing copied).
AnatomicalStructurePointwiseDeformation fitPoints(const Eigen::Ref<const Eigen::Matrix3Xd>& target,
												  const Eigen::Ref<const Eigen::Matrix3Xd>& source, bool rigid, double tolerance)
{
	const Eigen::Index n = target.cols();
	if (n == 0 || n != source.cols())
		return AnatomicalStructurePointwiseDeformation();
	const ScaledIso3 fit = AnatomyPluginUtils::fitScaledIso3View(source, target, !rigid, true);
	const Eigen::Matrix4d inverse = fit.inverse().toMatrix();

	std::vector<Eigen::Vector3d> displacements(static_cast<std::size_t>(n));
	double largest = 0.0;
	for (Eigen::Index i = 0; i < n; ++i)
	{
		Eigen::Vector3d& d = displacements[static_cast<std::size_t>(i)];
		d = (inverse * target.col(i).homogeneous()).hnormalized() - source.col(i);
		largest = std::max(largest, d.norm());
	}
	if (largest > tolerance)
		return AnatomicalStructurePointwiseDeformation(fit, std::move(displacements));
	return AnatomicalStructurePointwiseDeformation(fit);
}

template <typename Object>
AnatomicalStructurePointwiseDeformation fitObjects(const Object& target, const Object& source, bool rigid)
{
	std::vector<Eigen::Vector3d> targetPoints;
	std::vector<Eigen::Vector3d> sourcePoints;
	AnatomyPluginUtils::appendObjectPoints(target, targetPoints);
	AnatomyPluginUtils::appendObjectPoints(source, sourcePoints);
	if (targetPoints.empty() || targetPoints.size() != sourcePoints.size())
		return AnatomicalStructurePointwiseDeformation();
	return fitPoints(AnatomyPluginUtils::asMatrix(targetPoints), AnatomyPluginUtils::asMatrix(sourcePoints), rigid,
					 objectTolerance);
}

/// False (with an error) when P's displacements cannot be paired one to one with `count` points
/// or are not finite (the objects would refuse such points one by one, leaving them half moved).
bool displacementsFit(const AnatomicalStructurePointwiseDeformation& p, long long count)
{
	const auto& displacements = p.nonlinearPart();
	if (!displacements)
		return true;
	if (static_cast<long long>(displacements->size()) != count)
	{
		Log::logf(Log::Error, deformationLogCategory, "Failed to apply deformation: {} displacements for {} points",
				  displacements->size(), count);
		return false;
	}
	for (const Eigen::Vector3d& d : *displacements)
		if (!d.allFinite())
		{
			Log::log(Log::Error, deformationLogCategory, "Failed to apply deformation: non-finite displacements");
			return false;
		}
	return true;
}

/// N⁻¹·T: from world (after T) into the frame of the moved object; empty (error logged) when T is
/// not finite or the object's matrix cannot be inverted.
std::optional<Eigen::Matrix4d> movedFrame(const Eigen::Matrix4d& n, const ScaledIso3& t)
{
	// Balanced first: a matrix scaled past about 1e±100 is no nearer singular for its determinant.
	const std::optional<Eigen::Matrix4d> inverse = balancedInverse(n);
	const Eigen::Matrix4d q = inverse ? Eigen::Matrix4d(*inverse * t.toMatrix()) : Eigen::Matrix4d::Zero();
	if (!inverse || !q.allFinite())
	{
		Log::log(Log::Error, deformationLogCategory, "Failed to apply deformation: non-finite transform or singular object matrix");
		return std::nullopt;
	}
	return q;
}

Eigen::Vector3d displaced(const Eigen::Vector3d& x, const AnatomicalStructurePointwiseDeformation& p, std::size_t i)
{
	return p.nonlinearPart() ? Eigen::Vector3d(x + (*p.nonlinearPart())[i]) : x;
}

/// The world points displaced and brought into the moved frame q, all computed before anything is
/// written; empty (error logged) when one is not finite: the objects would refuse it alone and
/// be left half moved.
std::optional<std::vector<Eigen::Vector3d>> movedPoints(const std::vector<Eigen::Vector3d>& world, const Eigen::Matrix4d& q,
														const AnatomicalStructurePointwiseDeformation& p)
{
	std::vector<Eigen::Vector3d> moved;
	moved.reserve(world.size());
	for (std::size_t i = 0; i < world.size(); ++i)
	{
		moved.push_back((q * displaced(world[i], p, i).homogeneous()).hnormalized());
		if (!moved.back().allFinite())
		{
			Log::log(Log::Error, deformationLogCategory, "Failed to apply deformation: non-finite points");
			return std::nullopt;
		}
	}
	return moved;
}

/// Notes the destination's deletion: receivers of the signals an application sends (the object's
/// change, then its new placement) may take it out of its store, and it must not be touched after.
class DestinationWatch : public SignalReceiver
{
public:
	explicit DestinationWatch(const Data& destination)
	{
		destination.signalDeleted.connect(this, [this](const Data*) { m_deleted = true; });
	}
	/// True, with the error logged, once the destination is gone.
	bool deleted() const
	{
		if (m_deleted)
			Log::log(Log::Error, deformationLogCategory, "Failed to apply deformation: the object was deleted while it moved");
		return m_deleted;
	}

private:
	bool m_deleted = false;
};

/// Meshes and point clouds: world points moved by T, written in the frame of the moved matrix.
/// Returns the new matrix, or empty when nothing may be written.
template <typename Object, typename SetPoint>
std::optional<Eigen::Matrix4d> movePoints(const Object& source, const std::vector<Eigen::Vector3d>& localPoints,
										  const ScaledIso3& t, const AnatomicalStructurePointwiseDeformation& p,
										  Object& destination, SetPoint setPoint)
{
	const Eigen::Matrix4d sourceMatrix = source.matrixToWorld();
	const AffineMap sourceToWorld(sourceMatrix);
	const Eigen::Matrix4d n = applyDeformation(t, sourceMatrix);
	const auto q = movedFrame(n, t);
	if (!q)
		return std::nullopt;
	// All read before anything is written: source and destination may be one object.
	std::vector<Eigen::Vector3d> world;
	world.reserve(localPoints.size());
	for (const Eigen::Vector3d& local : localPoints)
		world.push_back(sourceToWorld(local));
	const auto moved = movedPoints(world, *q, p);
	if (!moved)
		return std::nullopt;
	destination.beginUpdate();
	for (std::size_t i = 0; i < moved->size(); ++i)
		setPoint(destination, static_cast<long long>(i), (*moved)[i]);
	destination.endUpdate();
	return n;
}
}

AnatomicalStructurePointwiseDeformation::AnatomicalStructurePointwiseDeformation()
	: m_linearPart(ScaledIso3::identity())
{
}

AnatomicalStructurePointwiseDeformation::AnatomicalStructurePointwiseDeformation(
	const ScaledIso3& linearPart, std::optional<std::vector<Eigen::Vector3d>> nonlinearPart)
	: m_linearPart(linearPart)
	, m_nonlinearPart(std::move(nonlinearPart))
{
}

AnatomicalStructurePointwiseDeformation::AnatomicalStructurePointwiseDeformation(const Eigen::Vector3d& center)
	: m_linearPart(center)
{
}

AnatomicalStructurePointwiseDeformation::AnatomicalStructurePointwiseDeformation(const Eigen::Matrix3Xd& target,
																				 const Eigen::Matrix3Xd& source, bool rigid,
																				 double tolerance)
	: AnatomicalStructurePointwiseDeformation(fitPoints(target, source, rigid, tolerance))
{
}

AnatomicalStructurePointwiseDeformation::AnatomicalStructurePointwiseDeformation(const Mesh& target, const Mesh& source,
																				 bool rigid)
	: AnatomicalStructurePointwiseDeformation(fitObjects(target, source, rigid))
{
}

AnatomicalStructurePointwiseDeformation::AnatomicalStructurePointwiseDeformation(const PointCloud& target,
																				 const PointCloud& source, bool rigid)
	: AnatomicalStructurePointwiseDeformation(fitObjects(target, source, rigid))
{
}

AnatomicalStructurePointwiseDeformation::AnatomicalStructurePointwiseDeformation(const Graph& target, const Graph& source,
																				 bool rigid)
	: AnatomicalStructurePointwiseDeformation(fitObjects(target, source, rigid))
{
}

AnatomicalStructurePointwiseDeformation::AnatomicalStructurePointwiseDeformation(const Spline& target, const Spline& source,
																				 bool rigid)
	: AnatomicalStructurePointwiseDeformation(fitObjects(target, source, rigid))
{
}

AnatomicalStructurePointwiseDeformation::AnatomicalStructurePointwiseDeformation(
	AnatomicalStructurePointwiseDeformation&& other) noexcept
	: m_linearPart(other.m_linearPart)
	, m_nonlinearPart(std::move(other.m_nonlinearPart))
{
	// A moved-from vector is only "valid but unspecified"; make the documented state explicit.
	if (other.m_nonlinearPart)
		other.m_nonlinearPart->clear();
}

AnatomicalStructurePointwiseDeformation& AnatomicalStructurePointwiseDeformation::operator=(
	AnatomicalStructurePointwiseDeformation&& other) noexcept
{
	if (this != &other)
	{
		m_linearPart = other.m_linearPart;
		m_nonlinearPart = std::move(other.m_nonlinearPart);
		if (other.m_nonlinearPart)
			other.m_nonlinearPart->clear();
	}
	return *this;
}

AnatomicalStructurePointwiseDeformation operator*(const ScaledIso3& s, const AnatomicalStructurePointwiseDeformation& p)
{
	AnatomicalStructurePointwiseDeformation result(p);
	result.linearPart() = s * p.linearPart();
	return result;
}

Eigen::Matrix4d applyDeformation(const ScaledIso3& s, const Eigen::Matrix4d& matrixToWorld)
{
	Eigen::Matrix4d result = matrixToWorld;
	if (!s.center())
	{
		result.topRightCorner<3, 1>() += s.translation();
		return result;
	}
	result.topLeftCorner<3, 3>() = s.orthogonal() * matrixToWorld.topLeftCorner<3, 3>();
	result.topRightCorner<3, 1>() = s * Eigen::Vector3d(matrixToWorld.topRightCorner<3, 1>());
	return result;
}

bool applyDeformation(const Mesh& source, const ScaledIso3& outer, const AnatomicalStructurePointwiseDeformation& p,
					  Mesh& destination)
{
	if (source.numberOfVertices() != destination.numberOfVertices() || !displacementsFit(p, source.numberOfVertices()))
		return false;
	const DestinationWatch watch(destination);
	const auto n = movePoints(source, source.vertices(), outer * p.linearPart(), p, destination,
							  [](Mesh& mesh, long long i, const Eigen::Vector3d& v) { mesh.setVertex(i, v); });
	if (!n || watch.deleted())
		return false;
	destination.beginUpdate();
	destination.setMatrixToWorld(*n);
	if (watch.deleted())
		return false;
	destination.computeFaceNormals();
	destination.computeVertexNormals();
	destination.endUpdate();
	return true;
}

bool applyDeformation(const Mesh& source, const AnatomicalStructurePointwiseDeformation& p, Mesh& destination)
{
	return applyDeformation(source, ScaledIso3::identity(), p, destination);
}

bool applyDeformation(const PointCloud& source, const AnatomicalStructurePointwiseDeformation& p, PointCloud& destination)
{
	if (source.size() != destination.size() || !displacementsFit(p, source.size()))
		return false;
	const DestinationWatch watch(destination);
	const auto n = movePoints(source, source.points(), p.linearPart(), p, destination,
							  [](PointCloud& cloud, long long i, const Eigen::Vector3d& v) { cloud.setPoint(i, v); });
	if (!n || watch.deleted())
		return false;
	destination.setMatrixToWorld(*n);
	return true;
}

bool applyDeformation(const Graph& source, const AnatomicalStructurePointwiseDeformation& p, Graph& destination)
{
	if (source.numNodes() != destination.numNodes() || !displacementsFit(p, source.numNodes()))
		return false;
	const Eigen::Matrix4d n = applyDeformation(p.linearPart(), source.matrixToWorld());
	const auto q = movedFrame(n, p.linearPart());
	if (!q)
		return false;
	std::vector<Eigen::Vector3d> world;
	AnatomyPluginUtils::appendObjectPoints(source, world);
	const auto moved = movedPoints(world, *q, p);
	if (!moved)
		return false;
	const DestinationWatch watch(destination);
	std::size_t k = 0;
	destination.editEachNode([&](Graph::Index, Graph::NodeInfo& node) {
		if (k < moved->size())
			node.position = (*moved)[k];
		++k;
	});
	if (watch.deleted())
		return false;
	destination.setMatrixToWorld(n);
	return true;
}

bool applyDeformation(const Spline& source, const AnatomicalStructurePointwiseDeformation& p, Spline& destination)
{
	if (source.getPoints().size() != destination.getPoints().size() ||
		!displacementsFit(p, static_cast<long long>(source.getPoints().size())))
		return false;
	std::vector<Eigen::Vector3d> points = source.getPoints();
	for (std::size_t j = 0; j < points.size(); ++j)
	{
		points[j] = p.linearPart() * displaced(points[j], p, j);
		// The spline refuses NaN but would keep an infinite point, the move reported as done.
		if (!points[j].allFinite())
		{
			Log::log(Log::Error, deformationLogCategory, "Failed to apply deformation: non-finite points");
			return false;
		}
	}
	return destination.setPoints(points);
}
}
