#pragma once

#include <Eigen/Core>

namespace Kestrion
{
/// The part of a triangle (a, b, c) that holds the closest point: a corner, the inside of an
/// edge, or the inside of the face.
enum class TriangleFeature : unsigned char
{
	VertexA,
	VertexB,
	VertexC,
	EdgeAB,
	EdgeBC,
	EdgeCA,
	Face
};

/// The closest point of triangle (a, b, c) to p, found by the Voronoi regions of the corners,
/// then of the edges, then the face. A degenerate triangle, or a sliver too thin for the face's
/// weights to outlast rounding, gives the closest point of its edges.
/// `feature`, when given, receives the region the point lies in.
Eigen::Vector3d closestPointOnTriangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
	const Eigen::Vector3d& c, TriangleFeature* feature = nullptr);

/// True for a triangle so thin that rounding blurs its face (the sine of its angle at a below
/// 1e-6, a collapsed corner included): `closestPointOnTriangle` takes its closest points from its
/// edges, and the face has no normal worth the name.
bool isSliverTriangle(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c);

/// The solid angle in steradians that triangle (a, b, c) spans seen from p, positive when the
/// triangle's right-hand normal faces away from p; 0 when p is a corner.
double triangleSolidAngle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c);
}
