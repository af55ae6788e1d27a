#include "host/reg/DisplacementGrid.h"
#include "host/reg/DistanceField.h"
#include "tests/support/RegistrationShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace Kestrion::Reg
{
namespace
{
TEST(DistanceField, IsExactUpToTheCutoffAndEmptyBeyond)
{
	// The cube [-1, 1]³: outside, the distance to the box; inside, to the nearest face.
	const std::vector<Eigen::Vector3d> v = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
											{-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
	const std::vector<DistanceField::Triangle> t = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
													{2, 3, 7}, {2, 7, 6}, {1, 2, 6}, {1, 6, 5}, {0, 4, 7}, {0, 7, 3}};
	const RegularGrid grid = RegularGrid::covering({-1, -1, -1}, {1, 1, 1}, 0.3, 6);
	const double cutoff = 1.2;
	const DistanceField field(grid, v, t, cutoff);
	const auto expectedDistance = [](const Eigen::Vector3d& p) {
		const Eigen::Vector3d q = p.cwiseMax(-1.0).cwiseMin(1.0);
		return p == q ? 1.0 - p.cwiseAbs().maxCoeff() : (p - q).norm();
	};
	int inBand = 0;
	for (int k = 0; k < grid.dims.z(); ++k)
		for (int j = 0; j < grid.dims.y(); ++j)
			for (int i = 0; i < grid.dims.x(); ++i)
			{
				const Eigen::Vector3d p = grid.node(i, j, k);
				const double expected = expectedDistance(p);
				const std::optional<Eigen::Vector3d> closest = field.closestPoint(p);
				if (expected < cutoff - 1e-6)
				{
					++inBand;
					ASSERT_GE(field.triangleAt(grid.index(i, j, k)), 0) << p.transpose();
					ASSERT_TRUE(closest) << p.transpose();
					ASSERT_NEAR((*closest - p).norm(), expected, 1e-9) << p.transpose();
				}
				else if (expected > cutoff + 1e-6)
				{
					ASSERT_EQ(field.triangleAt(grid.index(i, j, k)), -1) << p.transpose();
				}
			}
	EXPECT_GT(inBand, 500);
	// Points on the surface, between the nodes, are their own closest points: no grid error.
	for (const Eigen::Vector3d& p : {Eigen::Vector3d(1, 0.123, -0.77), Eigen::Vector3d(1, 1, 0.31), Eigen::Vector3d(-1, -1, -1)})
	{
		const std::optional<Eigen::Vector3d> closest = field.closestPoint(p);
		ASSERT_TRUE(closest);
		EXPECT_LT((*closest - p).norm(), 1e-12) << p.transpose();
	}
	EXPECT_FALSE(field.closestPoint({50, 0, 0}));

	// Nodes are looked up on demand: threads racing over a fresh field, in opposite orders, find
	// what the sequential lookups found.
	const DistanceField fresh(grid, v, t, cutoff);
	std::vector<std::int32_t> forward(static_cast<std::size_t>(grid.size())), backward(forward.size());
	std::thread a([&] {
		for (std::int64_t n = 0; n < grid.size(); ++n)
			forward[static_cast<std::size_t>(n)] = fresh.triangleAt(n);
	});
	std::thread b([&] {
		for (std::int64_t n = grid.size() - 1; n >= 0; --n)
			backward[static_cast<std::size_t>(n)] = fresh.triangleAt(n);
	});
	a.join();
	b.join();
	for (std::int64_t n = 0; n < grid.size(); ++n)
	{
		ASSERT_EQ(forward[static_cast<std::size_t>(n)], field.triangleAt(n)) << n;
		ASSERT_EQ(backward[static_cast<std::size_t>(n)], field.triangleAt(n)) << n;
	}
}

TEST(DistanceField, PointsOnTrianglesSmallerThanTheGridAreTheirOwnClosestPoints)
{
	// Triangles of about 1.2 mm: the triangles nearest to the eight nodes around a point need not
	// hold it.
	const auto sphere = RegistrationShapes::icosphere(10.0, 3);
	const std::vector<DistanceField::Triangle> triangles(sphere->faces().begin(), sphere->faces().end());
	for (const double spacing : {1.0, 4.0})
	{
		const DistanceField field(RegularGrid::covering({-10, -10, -10}, {10, 10, 10}, spacing, 4), sphere->vertices(), triangles,
			5.0 * spacing);
		std::vector<Eigen::Vector3d> onSurface = sphere->vertices();
		for (const Mesh::Face& f : sphere->faces())
			onSurface.push_back((sphere->vertex(f[0]) + sphere->vertex(f[1]) + 2.0 * sphere->vertex(f[2])) / 4.0);
		for (const Eigen::Vector3d& p : onSurface)
		{
			const std::optional<Eigen::Vector3d> closest = field.closestPoint(p);
			ASSERT_TRUE(closest) << spacing << ": " << p.transpose();
			ASSERT_LT((*closest - p).norm(), 1e-12) << spacing << ": " << p.transpose();
		}
	}
}

TEST(DisplacementGrid, SmoothingKeepsConstantsAwayFromTheBorderAndSamplingIsTrilinear)
{
	const RegularGrid grid = RegularGrid::covering({0, 0, 0}, {10, 10, 10}, 1.0, 0);
	VectorField field(grid);
	for (int k = 0; k < grid.dims.z(); ++k)
		for (int j = 0; j < grid.dims.y(); ++j)
			for (int i = 0; i < grid.dims.x(); ++i)
				field.values()[static_cast<std::size_t>(grid.index(i, j, k))] = Eigen::Vector3f(i, 2.0f * j, 1.0f);
	// A linear field is reproduced exactly between the nodes, and nothing comes from outside.
	EXPECT_LT((field.sample({2.5, 3.25, 7.75}) - Eigen::Vector3d(2.5, 6.5, 1.0)).norm(), 1e-5);
	EXPECT_EQ(field.sample({-0.1, 5, 5}), Eigen::Vector3d::Zero());
	smoothGaussian(grid, field.values(), 1.0);
	EXPECT_LT((field.sample({5, 5, 5}) - Eigen::Vector3d(5, 10, 1)).norm(), 1e-4);
}

TEST(DisplacementGrid, SmoothingNarrowerThanANodeLeavesTheValues)
{
	// Widths whose squares are tiny or underflow: every weight but the centre's is 0.
	RegularGrid grid;
	grid.dims = {5, 4, 3};
	for (const double sigma : {1e-3, 1e-160, 1e-300})
	{
		std::vector<float> values(60);
		for (std::size_t i = 0; i < values.size(); ++i)
			values[i] = static_cast<float>(i % 7) - 2.0f;
		const std::vector<float> before = values;
		smoothGaussian(grid, values, sigma);
		EXPECT_EQ(values, before) << sigma;
	}
}

TEST(DisplacementGrid, SmoothingFarWiderThanTheGridWeighsAsTheWholeGaussian)
{
	// Ones on a line of five nodes, zero beyond: each node keeps the kernel's share of the line,
	// the weights of a Gaussian cut at three widths and normalised over all of it.
	RegularGrid line;
	line.dims = {5, 1, 1};
	for (const double sigma : {40.0, 1e12})
	{
		const double norm = sigma * std::sqrt(2.0 * M_PI) * std::erf(3.0 / std::sqrt(2.0));
		std::vector<float> values(5, 1.0f);
		smoothGaussian(line, values, sigma);
		for (int i = 0; i < 5; ++i)
		{
			double expected = 0.0;
			for (int j = 0; j < 5; ++j)
				expected += std::exp(-0.5 * (i - j) * (i - j) / (sigma * sigma)) / norm;
			EXPECT_NEAR(values[static_cast<std::size_t>(i)], expected, 0.01 * expected) << sigma << " at " << i;
		}
	}
}
}
}
