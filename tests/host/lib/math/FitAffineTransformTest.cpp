#include "tests/support/LogCapture.h"
#include "host/lib/math/FitAffineTransform.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <Eigen/QR>
#include <gtest/gtest.h>

#include <random>

using namespace Kestrion;

namespace
{
using Points = std::vector<Eigen::Vector3d>;

Points mapPoints(const Eigen::Matrix4d& m, const Points& points)
{
	Points out;
	for (const auto& p : points)
		out.push_back(m.topLeftCorner<3, 3>() * p + m.topRightCorner<3, 1>());
	return out;
}

Eigen::Matrix4d similarity(double angle, const Eigen::Vector3d& axis, double scale, const Eigen::Vector3d& t)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = scale * Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
	m.topRightCorner<3, 1>() = t;
	return m;
}
}

TEST(FitAffineTransform, RecoversAnExactMapAndSolvesWeightedLeastSquares)
{
	std::mt19937 rng(7);
	std::uniform_real_distribution<double> u(-10.0, 10.0);
	Eigen::Matrix4d truth = Eigen::Matrix4d::Identity();
	truth.topRows<3>() = Eigen::Matrix<double, 3, 4>::NullaryExpr([&] { return u(rng) / 5.0; });
	Points sources;
	for (int i = 0; i < 12; ++i)
		sources.emplace_back(u(rng), u(rng), u(rng));

	double residual = -1.0;
	const auto exact = Math::fitAffineTransform(sources, mapPoints(truth, sources), {}, &residual);
	ASSERT_TRUE(exact);
	EXPECT_TRUE(exact->isApprox(truth, 1e-10));
	EXPECT_LT(residual, 1e-9);

	// Noisy targets with weights: compare with the normal equations of the homogeneous problem.
	Points targets = mapPoints(truth, sources);
	std::vector<double> weights;
	for (auto& t : targets)
	{
		t += Eigen::Vector3d(u(rng), u(rng), u(rng)) * 0.05;
		weights.push_back(0.5 + std::abs(u(rng)));
	}
	Eigen::MatrixXd lhs(sources.size(), 4);
	Eigen::MatrixXd rhs(sources.size(), 3);
	for (size_t i = 0; i < sources.size(); ++i)
	{
		const double r = std::sqrt(weights[i]);
		lhs.row(static_cast<Eigen::Index>(i)) << r * sources[i].transpose(), r;
		rhs.row(static_cast<Eigen::Index>(i)) = r * targets[i].transpose();
	}
	const Eigen::MatrixXd reference = lhs.colPivHouseholderQr().solve(rhs).transpose();
	const auto fitted = Math::fitAffineTransform(sources, targets, weights, &residual);
	ASSERT_TRUE(fitted);
	EXPECT_TRUE(fitted->topRows<3>().isApprox(reference, 1e-9));
	EXPECT_EQ(fitted->row(3), Eigen::RowVector4d(0, 0, 0, 1));
	EXPECT_GT(residual, 0.0);
}

TEST(FitAffineTransform, WeightsCountByTheirRatiosAlone)
{
	// Weights of one common scale, exact in binary at every size: tiny ones (subnormal) took the
	// centroid's sums down to nothing, huge ones overflowed them.
	std::mt19937 rng(11);
	std::uniform_real_distribution<double> u(-10.0, 10.0);
	std::uniform_int_distribution<int> k(1, 8);
	Eigen::Matrix4d truth = similarity(0.7, {1, 2, 3}, 1.5, {4, -5, 6});
	Points sources;
	std::vector<double> weights;
	for (int i = 0; i < 12; ++i)
	{
		sources.emplace_back(u(rng), u(rng), u(rng));
		weights.push_back(k(rng));
	}
	Points targets = mapPoints(truth, sources);
	for (auto& t : targets)
		t += Eigen::Vector3d(u(rng), u(rng), u(rng)) * 0.05;
	double residual = -1.0;
	const auto reference = Math::fitAffineTransform(sources, targets, weights, &residual);
	ASSERT_TRUE(reference);
	for (const int exponent : {-1070, -600, 600, 1019})
	{
		std::vector<double> scaled;
		for (double w : weights)
			scaled.push_back(std::ldexp(w, exponent));
		Log::ScopedCapture capture;
		double scaledResidual = -1.0;
		const auto fitted = Math::fitAffineTransform(sources, targets, scaled, &scaledResidual);
		ASSERT_TRUE(fitted) << exponent;
		EXPECT_TRUE(fitted->isApprox(*reference, 1e-12)) << exponent << "\n" << *fitted;
		EXPECT_NEAR(scaledResidual, residual, 1e-12 * residual) << exponent;
		EXPECT_TRUE(capture.records().empty()) << exponent;
	}
}

TEST(FitAffineTransform, DegenerateSourceSetsGiveAnInvertibleLinearPart)
{
	const Eigen::Matrix4d truth = similarity(0.7, Eigen::Vector3d(1, 2, 3), 1.5, Eigen::Vector3d(4, -5, 6));
	struct Case
	{
		const char* name;
		Points sources;
	};
	const std::vector<Case> cases = {
		{"coplanar", {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {3, 1, 0}, {-1, 4, 0}}},
		{"coplanar tilted", {{0, 0, 1}, {1, 1, 0}, {2, 0, -1}, {1, -1, 0}}},
		// A coordinate that is the same for every point leaves a column of the centred points zero.
		{"coplanar across x", {{2, 0, 0}, {2, 1, 0}, {2, 0, 1}, {2, 1, 1}, {2, 3, -1}}},
		{"coplanar across y", {{0, -1, 0}, {1, -1, 0}, {0, -1, 2}, {3, -1, 1}, {-1, -1, 4}}},
		{"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {-3, -3, -3}}},
		{"coincident", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
	};
	for (const auto& c : cases)
	{
		const Points targets = mapPoints(truth, c.sources);
		double residual = -1.0;
		const auto fit = Math::fitAffineTransform(c.sources, targets, {}, &residual);
		ASSERT_TRUE(fit) << c.name;
		const Eigen::Matrix3d linear = fit->topLeftCorner<3, 3>();
		EXPECT_GT(std::abs(linear.determinant()), 1e-3) << c.name;
		EXPECT_LT(residual, 1e-10) << c.name;
		const Points mapped = mapPoints(*fit, c.sources);
		for (size_t i = 0; i < mapped.size(); ++i)
			EXPECT_LT((mapped[i] - targets[i]).norm(), 1e-9) << c.name;
		// Flat sets related by a similarity recover it across the plane too; a line leaves the turn
		// about itself open, but the linear part is still that similarity's scaled rotation.
		const std::string name = c.name;
		if (name.rfind("coplanar", 0) == 0)
			EXPECT_TRUE(fit->isApprox(truth, 1e-9)) << c.name << "\n" << *fit;
		else if (name == "collinear")
			EXPECT_TRUE((linear.transpose() * linear).isApprox(1.5 * 1.5 * Eigen::Matrix3d::Identity(), 1e-9)) << *fit;
		else
			EXPECT_TRUE(linear.isIdentity(1e-12)) << c.name;
	}
}

TEST(FitAffineTransform, TinyCoordinatesFitAsWellAsOrdinaryOnes)
{
	// Centred points this small square to below the smallest double: the fit came back as success
	// holding NaN and infinities (1e-170, 1e-300) or a map off by a part in 10⁴ (1e-160).
	const Eigen::Matrix4d truth = similarity(0.7, Eigen::Vector3d(1, 2, 3), 1.5, Eigen::Vector3d(4, -5, 6));
	const Points unit = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {1, 1, 1}, {-1, 3, 2}};
	Points flat = unit;
	for (auto& p : flat)
		p.z() = 0.0;
	for (const Points& shape : {unit, flat})
		for (double size : {1e-160, 1e-170, 1e-300})
		{
			Points sources, targets;
			for (const auto& p : shape)
			{
				sources.push_back(size * p);
				targets.push_back(truth.topLeftCorner<3, 3>() * p + truth.topRightCorner<3, 1>());
			}
			const Points tinyTargets = [&] {
				Points out;
				for (const auto& p : shape)
					out.push_back(size * p);
				return out;
			}();
			double residual = -1.0;
			const auto fit = Math::fitAffineTransform(sources, targets, {}, &residual);
			ASSERT_TRUE(fit) << size;
			ASSERT_TRUE(fit->allFinite()) << size << "\n" << *fit;
			EXPECT_LT(residual, 1e-12) << size;
			const Points mapped = mapPoints(*fit, sources);
			for (size_t i = 0; i < mapped.size(); ++i)
				EXPECT_LT((mapped[i] - targets[i]).norm(), 1e-12) << size << " " << i;
			// Tiny targets too: the identity, whatever the sizes' exponents.
			const auto same = Math::fitAffineTransform(targets, tinyTargets);
			ASSERT_TRUE(same) << size;
			const Points back = mapPoints(*same, targets);
			for (size_t i = 0; i < back.size(); ++i)
				EXPECT_LT((back[i] - tinyTargets[i]).norm(), 1e-12 * size) << size << " " << i;
		}
}

TEST(FitAffineTransform, HugeCoordinatesFitAsWellAsOrdinaryOnes)
{
	// Sources past about 1e154 were refused as too large (the sum of their squares overflowed),
	// although targets of any such size fitted, and so did sources of 1e100.
	const Eigen::Matrix4d truth = similarity(0.7, Eigen::Vector3d(1, 2, 3), 1.5, Eigen::Vector3d(4, -5, 6));
	const Points unit = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {1, 1, 1}, {-1, 3, 2}};
	for (double size : {1e100, 1e160, 1e300})
	{
		Points sources, targets;
		for (const auto& p : unit)
		{
			sources.push_back(size * p);
			targets.push_back(truth.topLeftCorner<3, 3>() * p + truth.topRightCorner<3, 1>());
		}
		for (const bool inverse : {false, true})
		{
			const Points& from = inverse ? targets : sources;
			const Points& to = inverse ? sources : targets;
			double residual = -1.0;
			const auto fit = Math::fitAffineTransform(from, to, {}, &residual);
			ASSERT_TRUE(fit) << size << " " << inverse;
			EXPECT_LT(residual, 1e-12 * (inverse ? size : 1.0)) << size << " " << inverse;
			const Points mapped = mapPoints(*fit, from);
			for (size_t i = 0; i < mapped.size(); ++i)
				EXPECT_LT((mapped[i] - to[i]).cwiseAbs().maxCoeff(), 1e-12 * (inverse ? size : 1.0)) << size << " " << inverse << " " << i;
		}
	}
}

TEST(FitAffineTransform, InvalidInputIsAnError)
{
	const Points four = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	Points withNaN = four;
	withNaN[2].y() = std::nan("");
	struct Case
	{
		const char* name;
		Points sources;
		Points targets;
		std::vector<double> weights;
	};
	const std::vector<Case> cases = {
		{"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}},
		{"empty", {}, {}, {}},
		{"size mismatch", four, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}},
		{"weight count", four, four, {1.0, 1.0}},
		{"negative weight", four, four, {1.0, 1.0, -1.0, 1.0}},
		{"zero weights", four, four, {0.0, 0.0, 0.0, 0.0}},
		{"NaN source", withNaN, four, {}},
		{"NaN target", four, withNaN, {}},
		// Finite, but further apart than the largest double: they cannot even be centred.
		{"sources wider than the largest double", {{-1.5e308, 0, 0}, {1.5e308, 0, 0}, {0, 1, 0}, {0, 0, 1}}, four, {}},
		// A map between these would need a scale beyond the largest double.
		{"sizes too far apart", {{0, 0, 0}, {1e-300, 0, 0}, {0, 1e-300, 0}, {0, 0, 1e-300}}, {{0, 0, 0}, {1e300, 0, 0}, {0, 1e300, 0}, {0, 0, 1e300}}, {}},
		// And these one below the smallest: the fit came back as success with a linear part of 0.
		{"sizes too far apart the other way", {{0, 0, 0}, {1e150, 0, 0}, {0, 1e150, 0}, {0, 0, 1e150}}, {{0, 0, 0}, {1e-200, 0, 0}, {0, 1e-200, 0}, {0, 0, 1e-200}}, {}},
	};
	for (const auto& c : cases)
	{
		Log::ScopedCapture capture;
		EXPECT_FALSE(Math::fitAffineTransform(c.sources, c.targets, c.weights)) << c.name;
		const auto records = capture.records();
		ASSERT_EQ(records.size(), 1u) << c.name;
		EXPECT_EQ(records[0].level, Log::Error) << c.name;
		EXPECT_EQ(records[0].category, "Lib.FitAffineTransform") << c.name;
	}
}
