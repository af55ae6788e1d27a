#pragma once

#include <Eigen/Core>

namespace Kestrion
{
class AnatomicalStructureDeformation;
class Graph;
class Mesh;
class PointCloud;
class SharedImageSet;
class Spline;

/// Conversions of a structure's content between world coordinates and the structure's local
/// frame. `owner` points to the structure's local-to-world matrix M; null stands for the identity.
///
/// Every overload returns false, and leaves its output exactly as it was, when the matrix it needs
/// would produce non-finite values: every `worldToLocal` and the plane and deformation
/// `localToWorld` need inverse(M) and refuse a singular M (determinant 0 or not finite, a
/// non-finite entry, or an inverse with a non-finite entry); the others refuse only an M with a
/// non-finite entry, except that an image set refuses a placement it cannot invert. A finite point,
/// plane, spline, deformation or object matrix that a finite M would carry to infinity (a far
/// value scaled further) is refused the same way. They log nothing about it, so that a store can report a
/// whole pass once.
///
/// The `DependentKeypoint` overloads (no effect, true) live with that type.
namespace TransformHelpers
{
/// Points: out = the first three components of M · (p, 1) (inverse(M) for worldToLocal); no
/// division by the fourth component.
bool localToWorld(const Eigen::Vector3d& local, const Eigen::Matrix4d* owner, Eigen::Vector3d& world);
bool worldToLocal(const Eigen::Vector3d& world, const Eigen::Matrix4d* owner, Eigen::Vector3d& local);

/// Planes π with π · (p, 1) = 0: localToWorld gives inverse(M)ᵀ · π, worldToLocal Mᵀ · π, so
/// incidence with points is kept; never renormalised.
bool localToWorld(const Eigen::Vector4d& local, const Eigen::Matrix4d* owner, Eigen::Vector4d& world);
bool worldToLocal(const Eigen::Vector4d& world, const Eigen::Matrix4d* owner, Eigen::Vector4d& local);

/// Every control point mapped as a point; the whole list is built before it is set, so input and
/// output may be the same spline.
bool localToWorld(const Spline& local, const Eigen::Matrix4d* owner, Spline& world);
bool worldToLocal(const Spline& world, const Eigen::Matrix4d* owner, Spline& local);

/// Re-expresses a deformation in the other frame with `applyDeformation`, for the similarity S
/// centred at the origin taken from M (localToWorld) or its inverse (worldToLocal): a keypoint
/// pair's source point moves exactly as a keypoint does. When the matrix is not a similarity
/// (within 1e-6 relative) or mirrors, the similarity nearest to M is used, both ways, so that a
/// conversion there and back leaves the deformation as it was, and a warning is logged.
bool localToWorld(const AnatomicalStructureDeformation& local, const Eigen::Matrix4d* owner,
				  AnatomicalStructureDeformation& world);
bool worldToLocal(const AnatomicalStructureDeformation& world, const Eigen::Matrix4d* owner,
				  AnatomicalStructureDeformation& local);

/// Data objects keep their own matrix: localToWorld sets it to M × local matrix (the object then
/// announces it on its transformation signal); worldToLocal gives inverse(M) × its matrix. An
/// image set takes only a placement it can invert: for any other localToWorld is false and the
/// set stays where it was.
bool localToWorld(const Eigen::Matrix4d& local, const Eigen::Matrix4d* owner, Graph& object);
bool localToWorld(const Eigen::Matrix4d& local, const Eigen::Matrix4d* owner, Mesh& object);
bool localToWorld(const Eigen::Matrix4d& local, const Eigen::Matrix4d* owner, PointCloud& object);
bool localToWorld(const Eigen::Matrix4d& local, const Eigen::Matrix4d* owner, SharedImageSet& object);
bool worldToLocal(const Graph& object, const Eigen::Matrix4d* owner, Eigen::Matrix4d& local);
bool worldToLocal(const Mesh& object, const Eigen::Matrix4d* owner, Eigen::Matrix4d& local);
bool worldToLocal(const PointCloud& object, const Eigen::Matrix4d* owner, Eigen::Matrix4d& local);
bool worldToLocal(const SharedImageSet& object, const Eigen::Matrix4d* owner, Eigen::Matrix4d& local);
}
}
