#include "host/lib/mesh/ClosestPointOnTriangle.h"

#include "host/lib/math/PowerOfTwoScale.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace Kestrion
{
namespace
{
/// The squared sine of a corner angle below which a triangle counts as a sliver.
constexpr double kSliver = 1e-12;

/// The scale for a figure spanned by these differences (see powerOfTwoScale): the tests below
/// multiply up to four differences, and scaled ones give the answers of the same figure at a
/// moderate size.
double unitScale(std::initializer_list<Eigen::Vector3d> differences)
{
	double largest = 0.0;
	for (const Eigen::Vector3d& d : differences)
		largest = std::max(largest, d.cwiseAbs().maxCoeff());
	return powerOfTwoScale(largest);
}

/// The closest point of the three edges, AB first on ties, then BC and CA; `scale` as from
/// `unitScale`.
Eigen::Vector3d closestPointOnEdges(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
	const Eigen::Vector3d& c, double scale, TriangleFeature& region)
{
	const Eigen::Vector3d* corners[3] = {&a, &b, &c};
	const TriangleFeature starts[3] = {TriangleFeature::VertexA, TriangleFeature::VertexB, TriangleFeature::VertexC};
	const TriangleFeature edges[3] = {TriangleFeature::EdgeAB, TriangleFeature::EdgeBC, TriangleFeature::EdgeCA};
	Eigen::Vector3d best = a;
	double bestSquared = std::numeric_limits<double>::infinity();
	for (int e = 0; e < 3; ++e)
	{
		const Eigen::Vector3d& from = *corners[e];
		const Eigen::Vector3d& to = *corners[(e + 1) % 3];
		const Eigen::Vector3d along = to - from;
		const Eigen::Vector3d scaledAlong = along * scale;
		const double length = scaledAlong.squaredNorm();
		const double t = length > 0.0 ? std::clamp(((p - from) * scale).dot(scaledAlong) / length, 0.0, 1.0) : 0.0;
		const Eigen::Vector3d q = t == 1.0 ? to : from + t * along;
		const double squared = ((q - p) * scale).squaredNorm();
		if (squared < bestSquared)
		{
			bestSquared = squared;
			best = q;
			region = t == 0.0 ? starts[e] : t == 1.0 ? starts[(e + 1) % 3] : edges[e];
		}
	}
	return best;
}
}

Eigen::Vector3d closestPointOnTriangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
	const Eigen::Vector3d& c, TriangleFeature* feature)
{
	TriangleFeature unused;
	TriangleFeature& region = feature ? *feature : unused;
	const double scale = unitScale({b - a, c - a, p - a});
	const double unscale = 1.0 / scale;
	const Eigen::Vector3d ab = (b - a) * scale, ac = (c - a) * scale, ap = (p - a) * scale;
	const double d1 = ab.dot(ap), d2 = ac.dot(ap);
	if (d1 <= 0.0 && d2 <= 0.0)
	{
		region = TriangleFeature::VertexA;
		return a;
	}
	const Eigen::Vector3d bp = (p - b) * scale;
	const double d3 = ab.dot(bp), d4 = ac.dot(bp);
	if (d3 >= 0.0 && d4 <= d3)
	{
		region = TriangleFeature::VertexB;
		return b;
	}
	const double vc = d1 * d4 - d3 * d2;
	// d1 − d3 is |ab|²: with a and b at one place there is no edge to project on (0 / 0), and
	// the regions of c and of edge ca hold the answer.
	if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0 && d1 > d3)
	{
		region = TriangleFeature::EdgeAB;
		return a + (d1 / (d1 - d3)) * ab * unscale;
	}
	const Eigen::Vector3d cp = (p - c) * scale;
	const double d5 = ab.dot(cp), d6 = ac.dot(cp);
	if (d6 >= 0.0 && d5 <= d6)
	{
		region = TriangleFeature::VertexC;
		return c;
	}
	const double vb = d5 * d2 - d1 * d6;
	if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
	{
		region = TriangleFeature::EdgeCA;
		return a + (d2 / (d2 - d6)) * ac * unscale;
	}
	const double va = d3 * d6 - d5 * d4;
	if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
	{
		region = TriangleFeature::EdgeBC;
		return b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b);
	}
	// sum is |ab × ac|², left by cancellation with an error of about |ab|²·|ac|² times the
	// rounding unit: on a triangle so thin that this margin holds it, the face's weights are
	// noise, and its closest point lies within the sliver's width of its closest edge point.
	const double sum = va + vb + vc;
	if (!(sum > kSliver * ab.squaredNorm() * ac.squaredNorm()))
		return closestPointOnEdges(p, a, b, c, scale, region);
	region = TriangleFeature::Face;
	return a + ab * (vb / sum) * unscale + ac * (vc / sum) * unscale;
}

bool isSliverTriangle(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c)
{
	const double scale = unitScale({b - a, c - a});
	const Eigen::Vector3d ab = (b - a) * scale, ac = (c - a) * scale;
	return !(ab.cross(ac).squaredNorm() > kSliver * ab.squaredNorm() * ac.squaredNorm());
}

double triangleSolidAngle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c)
{
	// Van Oosterom and Strackee: tan(Ω/2) = det[A B C] / (|A||B||C| + (A·B)|C| + (A·C)|B| + (B·C)|A|).
	// Scaled: the determinant and the product of the lengths are cubic.
	const double scale = unitScale({a - p, b - p, c - p});
	const Eigen::Vector3d pa = (a - p) * scale, pb = (b - p) * scale, pc = (c - p) * scale;
	const double la = pa.norm(), lb = pb.norm(), lc = pc.norm();
	const double det = pa.dot(pb.cross(pc));
	const double den = la * lb * lc + pa.dot(pb) * lc + pa.dot(pc) * lb + pb.dot(pc) * la;
	if (det == 0.0 && den == 0.0)
		return 0.0;
	return 2.0 * std::atan2(det, den);
}
}
