#include "host/lib/mesh/ClosestPointOnTriangle.h"
#include "host/lib/mesh/TriangleTree.h"
#include "host/lib/mesh/WindingNumber.h"
#include "tests/support/RegistrationShapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Kestrion;

TEST(ClosestPointOnTriangle, EveryRegionWithItsFeature)
{
	const Eigen::Vector3d a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
	const struct
	{
		Eigen::Vector3d p;
		Eigen::Vector3d closest;
		TriangleFeature feature;
	} cases[] = {
		{{0.5, 0.5, 3}, {0.5, 0.5, 0}, TriangleFeature::Face},
		{{-1, -1, 1}, a, TriangleFeature::VertexA},
		{{3, -1, 0}, b, TriangleFeature::VertexB},
		{{-1, 3, 0}, c, TriangleFeature::VertexC},
		{{1, -2, 0}, {1, 0, 0}, TriangleFeature::EdgeAB},
		{{-2, 1, 5}, {0, 1, 0}, TriangleFeature::EdgeCA},
		{{2, 2, 0}, {1, 1, 0}, TriangleFeature::EdgeBC},
	};
	for (const auto& test : cases)
	{
		TriangleFeature feature;
		EXPECT_LT((closestPointOnTriangle(test.p, a, b, c, &feature) - test.closest).norm(), 1e-12) << test.p.transpose();
		EXPECT_EQ(feature, test.feature) << test.p.transpose();
	}
	// A triangle collapsed to a segment, whichever two corners coincide, or to a point still
	// gives the closest point of what is left.
	const struct
	{
		Eigen::Vector3d a, b, c;
	} collapsed[] = {{a, b, b}, {a, a, b}, {a, b, a}, {b, a, a}, {b, b, a}, {b, a, b}};
	for (const auto& t : collapsed)
		for (const auto& [p, closest] : {std::pair<Eigen::Vector3d, Eigen::Vector3d>{{1, 1, 0}, {1, 0, 0}}, {{-1, 1, 0}, a}, {{3, 0, 1}, b}})
			EXPECT_LT((closestPointOnTriangle(p, t.a, t.b, t.c) - closest).norm(), 1e-12)
				<< p.transpose() << " on " << t.a.transpose() << ", " << t.b.transpose() << ", " << t.c.transpose();
	EXPECT_EQ(closestPointOnTriangle({1, 1, 0}, b, b, b), b);
	for (const auto& t : collapsed)
		EXPECT_TRUE(isSliverTriangle(t.a, t.b, t.c));
	EXPECT_FALSE(isSliverTriangle(a, b, c));
	EXPECT_FALSE(isSliverTriangle(a, b, Eigen::Vector3d(1, 1e-5, 0)));
	EXPECT_TRUE(isSliverTriangle(a, b, Eigen::Vector3d(1, 1e-7, 0)));
	// The octant's triangle spans one eighth of the sphere, positive seen from behind its normal.
	EXPECT_NEAR(triangleSolidAngle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 4 * M_PI / 8, 1e-12);
	EXPECT_NEAR(triangleSolidAngle({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}), -4 * M_PI / 8, 1e-12);
	EXPECT_EQ(triangleSolidAngle(a, a, b, c), 0.0);
}

TEST(ClosestPointOnTriangle, AnswersAreTheSameAtEveryScale)
{
	// Products of four coordinate differences would overflow past about 1e77 and underflow below
	// about 1e-77: a face would count as a sliver and an edge or face point come out wrong. At
	// subnormal sizes (2^-1060) the scale that undoes that must stay finite.
	const Eigen::Vector3d a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
	const Eigen::Vector3d points[] = {{0.5, 0.5, 3}, {-1, -1, 1}, {3, -1, 0}, {-1, 3, 0}, {1, -2, 0}, {-2, 1, 5}, {2, 2, 0}};
	const Eigen::Vector3d offset(3, -1, 2);
	for (const double scale : {std::ldexp(1.0, -400), std::ldexp(1.0, 260), std::ldexp(1.0, 500), std::ldexp(1.0, -1060)})
	{
		const auto scaled = [&](const Eigen::Vector3d& v) -> Eigen::Vector3d { return (v + offset) * scale; };
		for (const Eigen::Vector3d& p : points)
		{
			TriangleFeature feature, scaledFeature;
			const Eigen::Vector3d expected = scaled(closestPointOnTriangle(p, a, b, c, &feature));
			const Eigen::Vector3d found = closestPointOnTriangle(scaled(p), scaled(a), scaled(b), scaled(c), &scaledFeature);
			EXPECT_LE((found - expected).norm(), 1e-12 * scale) << scale << ": " << p.transpose();
			EXPECT_EQ(scaledFeature, feature) << scale << ": " << p.transpose();
			EXPECT_NEAR(triangleSolidAngle(scaled(p), scaled(a), scaled(b), scaled(c)), triangleSolidAngle(p, a, b, c), 1e-12)
				<< scale << ": " << p.transpose();
		}
		EXPECT_FALSE(isSliverTriangle(scaled(a), scaled(b), scaled(c))) << scale;
		EXPECT_TRUE(isSliverTriangle(scaled(a), scaled(b), scaled({1, 1e-7, 0}))) << scale;
		// A sliver's fallback to its edges measures at that scale too.
		const Eigen::Vector3d thin(1, 1e-9, 0), q(1, -3, 0);
		EXPECT_LE((closestPointOnTriangle(scaled(q), scaled(a), scaled(b), scaled(thin)) - scaled({1, 0, 0})).norm(), 1e-12 * scale) << scale;
	}
}

TEST(ClosestPointOnTriangle, ASliverGivesAPointOfItsEdgesWithinItsWidth)
{
	// Triangles with a corner on the opposite edge up to rounding (or up to 1e-8 of the size):
	// the face's weights there are noise, and the true closest point lies within the sliver's
	// width of the closest point of its edges.
	const auto onSegment = [](const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
		const Eigen::Vector3d ab = b - a;
		return (a + std::clamp((p - a).dot(ab) / ab.squaredNorm(), 0.0, 1.0) * ab - p).norm();
	};
	std::mt19937 random(5);
	std::uniform_real_distribution<double> coordinate(-10.0, 10.0), along(0.05, 0.95);
	int wrong = 0;
	for (int i = 0; i < 20000; ++i)
	{
		const Eigen::Vector3d a(coordinate(random), coordinate(random), coordinate(random));
		const Eigen::Vector3d b(coordinate(random), coordinate(random), coordinate(random));
		const Eigen::Vector3d off(coordinate(random), coordinate(random), coordinate(random));
		const Eigen::Vector3d c = a + along(random) * (b - a) + off * std::pow(10.0, -9 - i % 8);
		const Eigen::Vector3d p(coordinate(random), coordinate(random), coordinate(random));
		// Each corner in turn in the first place.
		const Eigen::Vector3d corners[3] = {a, b, c};
		const Eigen::Vector3d &x = corners[i % 3], &y = corners[(i + 1) % 3], &z = corners[(i + 2) % 3];
		const double edges = std::min({onSegment(p, x, y), onSegment(p, y, z), onSegment(p, z, x)});
		const double width = (y - x).cross(z - x).norm() / std::max({(y - x).norm(), (z - y).norm(), (x - z).norm()});
		const double found = (closestPointOnTriangle(p, x, y, z) - p).norm();
		wrong += !(found <= edges + 1e-12 && found >= edges - width - 1e-12);
	}
	EXPECT_EQ(wrong, 0);
}

TEST(TriangleTree, ClosestIsTheBruteForceOneWithTheSmallestIndexOnTies)
{
	// A sphere plus a loose soup of triangles, some of them repeated (exact ties).
	auto sphere = RegistrationShapes::icosphere(5.0, 3);
	std::vector<Eigen::Vector3d> v = sphere->vertices();
	std::vector<TriangleTree::Triangle> t(sphere->faces().begin(), sphere->faces().end());
	std::mt19937 random(7);
	std::uniform_real_distribution<double> coordinate(-8.0, 8.0);
	for (int i = 0; i < 60; ++i)
	{
		const auto first = static_cast<std::int64_t>(v.size());
		for (int k = 0; k < 3; ++k)
			v.emplace_back(coordinate(random), coordinate(random), coordinate(random) * 0.2);
		t.push_back({first, first + 1, first + 2});
		if (i % 10 == 0)
			t.push_back({first, first + 1, first + 2});
	}
	const TriangleTree tree(v, t);
	for (int i = 0; i < 400; ++i)
	{
		const Eigen::Vector3d p(coordinate(random) * 1.5, coordinate(random) * 1.5, coordinate(random) * 1.5);
		std::int64_t best = -1;
		double bestSquared = HUGE_VAL;
		for (std::size_t k = 0; k < t.size(); ++k)
		{
			const double d = (closestPointOnTriangle(p, v[static_cast<std::size_t>(t[k][0])], v[static_cast<std::size_t>(t[k][1])],
								  v[static_cast<std::size_t>(t[k][2])]) -
								 p)
								 .squaredNorm();
			if (d < bestSquared)
			{
				bestSquared = d;
				best = static_cast<std::int64_t>(k);
			}
		}
		const TriangleTree::Hit hit = tree.closest(p, HUGE_VAL, i % 3 == 0 ? static_cast<std::int64_t>(t.size()) - 1 : -1);
		ASSERT_EQ(hit.triangle, best) << p.transpose();
		ASSERT_EQ(hit.squaredDistance, bestSquared);
		// A bound below the distance finds nothing.
		EXPECT_EQ(tree.closest(p, bestSquared).triangle, -1);
	}
}

TEST(WindingNumber, HierarchicalSumEqualsTheTriangleSum)
{
	// An open sphere (a cap removed) and the closed one.
	auto sphere = RegistrationShapes::icosphere(5.0, 3);
	std::vector<TriangleTree::Triangle> closed(sphere->faces().begin(), sphere->faces().end()), open;
	for (const auto& f : closed)
		if ((sphere->vertex(f[0]) + sphere->vertex(f[1]) + sphere->vertex(f[2])).z() / 3 < 3.5)
			open.push_back(f);
	std::mt19937 random(3);
	std::uniform_real_distribution<double> coordinate(-9.0, 9.0);
	for (const auto* triangles : {&closed, &open})
	{
		const TriangleTree tree(sphere->vertices(), *triangles);
		const WindingNumber winding(tree);
		EXPECT_EQ(winding.closed(), triangles == &closed);
		for (int i = 0; i < 300; ++i)
		{
			const Eigen::Vector3d p(coordinate(random), coordinate(random), coordinate(random));
			double sum = 0.0;
			for (const auto& f : *triangles)
				sum += triangleSolidAngle(p, sphere->vertex(f[0]), sphere->vertex(f[1]), sphere->vertex(f[2]));
			ASSERT_NEAR(winding.at(p), sum / (4 * M_PI), 1e-9) << p.transpose();
			if (triangles == &closed && std::abs(p.norm() - 5.0) > 0.2)
			{
				ASSERT_NEAR(winding.at(p), p.norm() < 5.0 ? 1.0 : 0.0, 1e-9);
			}
		}
	}
}
