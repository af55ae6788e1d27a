#include "anatomy/pointsets/FitScaleAndRotation.h"
#include "anatomy/pointsets/FitScaledIso3.h"
#include "tests/support/LogCapture.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kestrion;
using AnatomyPluginUtils::fitScaledIso3;

namespace
{
using Pairs = std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>>;

Eigen::Matrix3Xd points(std::initializer_list<Eigen::Vector3d> list)
{
	Eigen::Matrix3Xd m(3, static_cast<Eigen::Index>(list.size()));
	Eigen::Index i = 0;
	for (const auto& p : list)
		m.col(i++) = p;
	return m;
}

/// Four points spanning 3D, not centred at the origin.
const Eigen::Matrix3Xd source = points({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {2, 2, 1}});
const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();

Eigen::Matrix3Xd moved(const Eigen::Matrix3Xd& x, const Eigen::Matrix3d& r, double s, const Eigen::Vector3d& t)
{
	return ((s * r * x).colwise() + t).eval();
}

void expectMaps(const ScaledIso3& fit, const Eigen::Matrix3Xd& from, const Eigen::Matrix3Xd& to, double tolerance = 1e-9)
{
	for (Eigen::Index i = 0; i < from.cols(); ++i)
		EXPECT_LT((fit * Eigen::Vector3d(from.col(i)) - to.col(i)).norm(), tolerance) << "point " << i;
}
}

TEST(FitScaledIso3, NoDataIsTheCentredIdentityWithAWarning)
{
	Log::ScopedCapture capture;
	for (const ScaledIso3& fit : {fitScaledIso3(Eigen::Matrix3Xd(3, 0), Eigen::Matrix3Xd(3, 0), true, true), fitScaledIso3(Pairs{}, false, false)})
	{
		ASSERT_TRUE(fit.center());
		EXPECT_EQ(*fit.center(), Eigen::Vector3d::Zero());
		EXPECT_TRUE(fit.toMatrix().isIdentity());
	}
	const auto records = capture.records();
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].level, Log::Warning);
	EXPECT_EQ(records[0].category, "");
	EXPECT_EQ(records[0].text, "Called fitScaledE3 with no data");
}

TEST(FitScaledIso3, OnePairIsATranslationCentredOnTheSource)
{
	const ScaledIso3 fit = fitScaledIso3(Pairs{{Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(4, 4, 4)}}, true, true);
	EXPECT_EQ(fit.scale(), 1.0);
	EXPECT_TRUE(fit.orthogonal().isIdentity());
	EXPECT_EQ(*fit.center(), Eigen::Vector3d(1, 2, 3));
	EXPECT_EQ(fit.translation(), Eigen::Vector3d(3, 2, 1));
}

TEST(FitScaledIso3, RecoversAKnownSimilarity)
{
	const Eigen::Vector3d shift(5, -1, 2);
	const Eigen::Matrix3Xd target = moved(source, turn, 1.8, shift);
	const ScaledIso3 fit = fitScaledIso3(source, target, true, true);
	EXPECT_TRUE(fit.orthogonal().isApprox(turn, 1e-12));
	EXPECT_NEAR(fit.scale(), 1.8, 1e-12);
	EXPECT_TRUE(fit.center()->isApprox(source.rowwise().mean()));
	EXPECT_TRUE(fit.translation().isApprox(target.rowwise().mean() - source.rowwise().mean()));
	expectMaps(fit, source, target);

	// Swapping the sets gives the inverse.
	const ScaledIso3 back = fitScaledIso3(target, source, true, true);
	EXPECT_NEAR(back.scale(), 1 / 1.8, 1e-12);
	EXPECT_TRUE(back.orthogonal().isApprox(turn.transpose(), 1e-12));
	EXPECT_TRUE(back.center()->isApprox(target.rowwise().mean()));

	const ScaledIso3 rigid = fitScaledIso3(source, target, false, true);
	EXPECT_EQ(rigid.scale(), 1.0) << "without scaling the scale is exactly 1";
	EXPECT_TRUE(rigid.orthogonal().isApprox(turn, 1e-12));
}

TEST(FitScaledIso3, WithoutTranslationTheFitIsAboutTheOrigin)
{
	const Eigen::Matrix3Xd target = moved(source, turn, 2.0, Eigen::Vector3d::Zero());
	const ScaledIso3 fit = fitScaledIso3(source, target, true, false);
	EXPECT_EQ(*fit.center(), Eigen::Vector3d::Zero());
	EXPECT_EQ(fit.translation(), Eigen::Vector3d::Zero());
	expectMaps(fit, source, target);

	// A pure shift is not modelled: the fit stays a rotation about the origin.
	const ScaledIso3 shifted = fitScaledIso3(source, (source.colwise() + Eigen::Vector3d(100, 0, 0)).eval(), false, false);
	EXPECT_EQ(shifted.translation(), Eigen::Vector3d::Zero());
	EXPECT_NEAR(shifted.orthogonal().determinant(), 1.0, 1e-12);
}

TEST(FitScaledIso3, AMirroredTargetStillGivesAProperRotation)
{
	Eigen::Matrix3Xd mirrored = source;
	mirrored.row(0) *= -1;
	const ScaledIso3 fit = fitScaledIso3(source, mirrored, true, true);
	EXPECT_NEAR(fit.orthogonal().determinant(), 1.0, 1e-12);
	EXPECT_TRUE((fit.orthogonal() * fit.orthogonal().transpose()).isIdentity(1e-12));
}

TEST(FitScaledIso3, TwoPairsLandOnTheirTargets)
{
	const Eigen::Matrix3Xd from = points({{0, 0, 0}, {1, 0, 0}});
	const Eigen::Matrix3Xd to = points({{2, 2, 2}, {2, 5, 2}});
	const ScaledIso3 fit = fitScaledIso3(from, to, true, true);
	EXPECT_NEAR(fit.scale(), 3.0, 1e-12);
	expectMaps(fit, from, to);
}

// Points on a line fix no turn about it; the fit turns them no further than their line turned.
TEST(FitScaledIso3, PointsOnALineTurnOnlyAsTheirLineDoes)
{
	const Eigen::Vector3d shift(3, -2, 5);
	for (const Eigen::Vector3d& direction : {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0.3, -0.8, 0.5), Eigen::Vector3d(-0.2, 0.4, 0.9),
											 Eigen::Vector3d(0.7, 0.7, -0.1), Eigen::Vector3d(-0.6, 0.1, -0.4)})
		for (const int count : {2, 5})
		{
			Eigen::Matrix3Xd from(3, count);
			for (int i = 0; i < count; ++i)
				from.col(i) = Eigen::Vector3d(10, 20, 30) + 7.0 * i * direction.normalized();
			const std::string what = fmt::format("{} points along ({}, {}, {})", count, direction.x(), direction.y(), direction.z());
			for (const bool scaling : {false, true})
			{
				const Eigen::Matrix3Xd shifted = from.colwise() + shift;
				const ScaledIso3 fit = fitScaledIso3(from, shifted, scaling, true);
				EXPECT_TRUE(fit.orthogonal().isIdentity(1e-12)) << what << ", shifted";
				expectMaps(fit, from, shifted);

				// Turned about an axis across the line: the line's turn and no more.
				const Eigen::Vector3d across = direction.normalized().unitOrthogonal();
				const Eigen::Matrix3d turned = Eigen::AngleAxisd(0.4, across).toRotationMatrix();
				const Eigen::Matrix3Xd target = moved(from, turned, 1.0, shift);
				const ScaledIso3 turnedFit = fitScaledIso3(from, target, scaling, true);
				EXPECT_NEAR(Eigen::AngleAxisd(turnedFit.orthogonal()).angle(), 0.4, 1e-9) << what << ", turned";
				expectMaps(turnedFit, from, target);
			}
			// A line turned end over end: half a turn about an axis across it.
			const Eigen::Matrix3Xd reversed =
				moved(from, Eigen::AngleAxisd(M_PI, direction.normalized().unitOrthogonal()).toRotationMatrix(), 1.0, shift);
			expectMaps(fitScaledIso3(from, reversed, false, true), from, reversed);
		}
}

TEST(FitScaledIso3, CollapsedSetsFallBackToTheTranslationOfTheMeans)
{
	const Eigen::Matrix3Xd spread = points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
	const Eigen::Matrix3Xd collapsed = points({{5, 5, 5}, {5, 5, 5.0001}, {5, 5, 5}});
	struct Case
	{
		const char* name;
		const Eigen::Matrix3Xd& from;
		const Eigen::Matrix3Xd& to;
		const char* warning;
	};
	for (const Case& c : {Case{"source", collapsed, spread, "Warning: singular transformation"},
						  Case{"target", spread, collapsed, "Warning, singular transformation"}})
	{
		Log::ScopedCapture capture;
		const ScaledIso3 fit = fitScaledIso3(c.from, c.to, true, true);
		EXPECT_EQ(capture.texts(), std::vector<std::string>{c.warning}) << c.name;
		EXPECT_EQ(fit.scale(), 1.0) << c.name;
		EXPECT_TRUE(fit.orthogonal().isIdentity()) << c.name;
		EXPECT_TRUE(fit.center()->isApprox(c.from.rowwise().mean())) << c.name;
		EXPECT_TRUE(fit.translation().isApprox(c.to.rowwise().mean() - c.from.rowwise().mean())) << c.name;
	}

	// About the origin a source of no extent at all gives no finite scale: it stays 1.
	Log::ScopedCapture capture;
	const ScaledIso3 fit = fitScaledIso3(Eigen::Matrix3Xd::Zero(3, 2), spread.leftCols(2), true, false);
	EXPECT_EQ(fit.scale(), 1.0);
	EXPECT_TRUE(fit.toMatrix().allFinite());
}

// A NaN or an infinite point leaves the fit undetermined; about the origin nothing but the
// rotation would carry it, and the rotation of a matrix that is not finite is never computed. A
// single pair, which takes a shortcut to its translation, is no exception.
TEST(FitScaledIso3, PointsThatAreNotFiniteGiveNoFit)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	for (const Eigen::Index count : {1, 4})
		for (const double bad : {nan, inf, -inf})
			for (const bool translation : {false, true})
				for (const bool scaling : {false, true})
					for (const bool inTarget : {false, true})
					{
						Eigen::Matrix3Xd from = source.leftCols(count);
						Eigen::Matrix3Xd to = moved(from, turn, 2.0, {1, 2, 3});
						(inTarget ? to : from)(1, count - 1) = bad;
						Log::ScopedCapture capture;
						const ScaledIso3 fit = fitScaledIso3(from, to, scaling, translation);
						const std::string name = fmt::format("{} in the {} of {} points, translation {}, scaling {}", bad,
							inTarget ? "target" : "source", count, translation, scaling);
						EXPECT_FALSE(fit.orthogonal().allFinite()) << name;
						EXPECT_FALSE(fit.toMatrix().allFinite()) << name;
						EXPECT_EQ(capture.texts(), std::vector<std::string>{"Failed to fit a similarity: the points are not all finite"})
							<< name;
					}
}

// Spreads of coordinates past about 1e154 overflowed and were refused as not finite; below about
// 1e-154 the cross-covariance went subnormal and the rotation lost its digits.
TEST(FitScaledIso3, SetsOfAnySizeFitAsOrdinaryOnes)
{
	struct Row
	{
		double size;
		bool scaling, translation;
	};
	// Tiny sets with scaling are singular (a spread below 1e-6) whatever their shape.
	for (const Row& row : {Row{1e160, true, true}, Row{1e300, true, true}, Row{1e160, true, false}, Row{1e-160, false, true},
			 Row{1e-300, false, false}, Row{1e200, false, true}})
	{
		const std::string name = fmt::format("size {}, scaling {}, translation {}", row.size, row.scaling, row.translation);
		const double scale = row.scaling ? 2.5 : 1.0;
		const Eigen::Vector3d shift = row.translation ? Eigen::Vector3d(1, -2, 3) : Eigen::Vector3d::Zero();
		const Eigen::Matrix3Xd from = row.size * source;
		const Eigen::Matrix3Xd to = moved(from, turn, scale, row.size * shift);
		Log::ScopedCapture capture;
		const ScaledIso3 fit = fitScaledIso3(from, to, row.scaling, row.translation);
		EXPECT_TRUE(fit.orthogonal().isApprox(turn, 1e-9)) << name;
		EXPECT_NEAR(fit.scale(), scale, 1e-9 * scale) << name;
		for (Eigen::Index i = 0; i < from.cols(); ++i)
			EXPECT_LT((fit * Eigen::Vector3d(from.col(i)) - to.col(i)).cwiseAbs().maxCoeff(), 1e-9 * row.size) << name << ", point " << i;
		EXPECT_TRUE(capture.texts().empty()) << name;
	}
}

// About the origin, sets far apart in size: a scale a double holds was lost with a spread that
// vanished (1e-300 became 0); one past the largest double or below the smallest gives no fit.
TEST(FitScaledIso3, AScaleIsKeptAsFarAsADoubleHoldsIt)
{
	{
		Log::ScopedCapture capture;
		const ScaledIso3 fit = fitScaledIso3(1e100 * source, 1e-200 * (turn * source), true, false);
		EXPECT_NEAR(fit.scale(), 1e-300, 1e-309);
		EXPECT_TRUE(fit.orthogonal().isApprox(turn, 1e-9));
		EXPECT_EQ(capture.texts(), std::vector<std::string>{"Warning, singular transformation"});
	}
	for (const auto& [from, to] : {std::pair<double, double>{1e-100, 1e250}, {1e250, 1e-100}})
	{
		const std::string name = fmt::format("{} onto {}", from, to);
		Log::ScopedCapture capture;
		const ScaledIso3 fit = fitScaledIso3(from * source, to * (turn * source), true, false);
		EXPECT_FALSE(fit.toMatrix().allFinite()) << name;
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to fit a similarity: the scale is beyond double precision"})
			<< name;
	}
}

// Sets of different sizes have no correspondence to fit: the fit read past the shorter one.
TEST(FitScaledIso3, SetsOfDifferentSizesGiveNoFit)
{
	for (const auto& [from, to] : {std::pair<Eigen::Index, Eigen::Index>{4, 3}, {1, 4}, {0, 2}})
		for (const bool translation : {false, true})
		{
			Log::ScopedCapture capture;
			const ScaledIso3 fit = fitScaledIso3(source.leftCols(from), source.leftCols(to), true, translation);
			const std::string name = fmt::format("{} onto {} points, translation {}", from, to, translation);
			EXPECT_FALSE(fit.toMatrix().allFinite()) << name;
			EXPECT_EQ(capture.texts(),
				std::vector<std::string>{fmt::format("Failed to fit a similarity: the point sets differ in size ({} and {} points)", from, to)})
				<< name;
		}
}

// The 2D fit took such input as well: a NaN gave an identity rotation with a scale of 1, an
// infinite point one with a scale of 0, and sets of different sizes were read past the shorter one.
TEST(FitScaleAndRotation, PointsThatAreNotFiniteOrSetsOfDifferentSizesGiveNoFit)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	const std::vector<Eigen::Vector2d> from = {{0, 0}, {2, 0}, {0, 1}};
	const std::vector<Eigen::Vector2d> to = {{1, 1}, {5, 1}, {1, 3}};
	struct Case
	{
		std::string name;
		std::vector<Eigen::Vector2d> source;
		std::vector<Eigen::Vector2d> target;
		std::string error;
	};
	const std::string notFinite = "Failed to fit a similarity: the points are not all finite";
	std::vector<Case> cases = {
		{"shorter target", from, {to[0], to[1]}, "Failed to fit a similarity: the point sets differ in size (3 and 2 points)"},
		{"empty source", {}, to, "Failed to fit a similarity: the point sets differ in size (0 and 3 points)"},
	};
	for (const double bad : {nan, inf, -inf})
		for (const bool inTarget : {false, true})
		{
			Case c{fmt::format("{} in the {}", bad, inTarget ? "target" : "source"), from, to, notFinite};
			(inTarget ? c.target : c.source)[1].y() = bad;
			cases.push_back(c);
		}
	for (const Case& c : cases)
	{
		Log::ScopedCapture capture;
		const auto [rotation, scale, translation] = AnatomyPluginUtils::fitScaleAndRotation(c.source, c.target);
		EXPECT_FALSE(rotation.allFinite()) << c.name;
		EXPECT_TRUE(std::isnan(scale)) << c.name;
		EXPECT_FALSE(translation.allFinite()) << c.name;
		EXPECT_EQ(capture.texts(), std::vector<std::string>{c.error}) << c.name;
	}
}

TEST(FitScaleAndRotation, RecoversA2DSimilarityAndKeepsReflections)
{
	const std::vector<Eigen::Vector2d> from = {{0, 0}, {2, 0}, {0, 1}, {3, 3}};
	const Eigen::Matrix2d r = Eigen::Rotation2Dd(0.4).toRotationMatrix();
	std::vector<Eigen::Vector2d> to;
	for (const auto& a : from)
		to.push_back(2.5 * r * a + Eigen::Vector2d(1, -2));
	const auto [rotation, scale, translation] = AnatomyPluginUtils::fitScaleAndRotation(from, to);
	EXPECT_TRUE(rotation.isApprox(r, 1e-9));
	EXPECT_FLOAT_EQ(scale, 2.5f);
	EXPECT_TRUE(translation.isApprox(Eigen::Vector2d(1, -2), 1e-9));

	std::vector<Eigen::Vector2d> mirrored;
	for (const auto& a : from)
		mirrored.emplace_back(-a.x(), a.y());
	EXPECT_NEAR(std::get<0>(AnatomyPluginUtils::fitScaleAndRotation(from, mirrored)).determinant(), -1.0, 1e-12);

	// Degenerate input stays finite.
	const auto [noRotation, noScale, noShift] = AnatomyPluginUtils::fitScaleAndRotation({}, {});
	EXPECT_TRUE(noRotation.isIdentity());
	EXPECT_EQ(noScale, 1.0f);
	EXPECT_EQ(noShift, Eigen::Vector2d::Zero());
	const auto coincident = AnatomyPluginUtils::fitScaleAndRotation({{1, 1}, {1, 1}}, {{0, 0}, {2, 2}});
	EXPECT_EQ(std::get<1>(coincident), 1.0f);
	EXPECT_EQ(std::get<2>(coincident), Eigen::Vector2d(0, 0));
}

TEST(FitScaleAndRotation, SetsOfAnySizeFitAsOrdinaryOnesAndAScaleBeyondAFloatIsRefused)
{
	// Spreads of coordinates past about 1e154 overflowed and were refused as not finite; below
	// about 1e-154 they went subnormal and the scale lost its digits.
	const std::vector<Eigen::Vector2d> from = {{0, 0}, {2, 0}, {0, 1}, {3, 3}};
	const Eigen::Matrix2d r = Eigen::Rotation2Dd(0.4).toRotationMatrix();
	for (const double size : {1e160, 1e-160, 1e300})
	{
		SCOPED_TRACE(size);
		std::vector<Eigen::Vector2d> source, target;
		for (const auto& a : from)
		{
			source.push_back(size * (a + Eigen::Vector2d(1, 2)));
			target.push_back(size * (2.5 * r * a + Eigen::Vector2d(1, -2)));
		}
		Log::ScopedCapture capture;
		const auto [rotation, scale, translation] = AnatomyPluginUtils::fitScaleAndRotation(source, target);
		EXPECT_TRUE(rotation.isApprox(r, 1e-9));
		EXPECT_FLOAT_EQ(scale, 2.5f);
		EXPECT_TRUE(translation.isApprox(size * (Eigen::Vector2d(1, -2) - 2.5 * r * Eigen::Vector2d(1, 2)), 1e-9));
		EXPECT_TRUE(capture.texts().empty());
	}
	// Sets that differ in size by more than a float spans: the scale cannot be returned, and a
	// float of zero or infinity beside the double translation it was fitted with would be no fit.
	for (const double ratio : {1e40, 1e-50})
	{
		SCOPED_TRACE(ratio);
		std::vector<Eigen::Vector2d> target;
		for (const auto& a : from)
			target.push_back(ratio * (r * a));
		Log::ScopedCapture capture;
		const auto [rotation, scale, translation] = AnatomyPluginUtils::fitScaleAndRotation(from, target);
		EXPECT_FALSE(rotation.allFinite());
		EXPECT_TRUE(std::isnan(scale));
		EXPECT_FALSE(translation.allFinite());
		EXPECT_EQ(capture.texts(), std::vector<std::string>{fmt::format("Failed to fit a similarity: the scale {} is beyond single precision", ratio)});
	}
}

// Points on one line fit a turn and its mirror image equally well; the mirror image would flip
// every point off the line, so such points always get the turn of their line.
TEST(FitScaleAndRotation, PointsOnALineTurnAndNeverMirror)
{
	for (int i = 0; i < 24; ++i)
		for (const int count : {2, 3})
		{
			const double from = 0.3 * i;
			const double to = 1.1 - 0.7 * i;
			const Eigen::Vector2d a(std::cos(from), std::sin(from));
			const Eigen::Vector2d b(std::cos(to), std::sin(to));
			std::vector<Eigen::Vector2d> source;
			std::vector<Eigen::Vector2d> target;
			for (int k = 0; k < count; ++k)
			{
				source.push_back(Eigen::Vector2d(1, 2) + k * a);
				target.push_back(Eigen::Vector2d(-3, 0) + 2.0 * k * b);
			}
			const auto [rotation, scale, translation] = AnatomyPluginUtils::fitScaleAndRotation(source, target);
			const std::string name = fmt::format("{} points, line at {} onto {}", count, from, to);
			EXPECT_TRUE(rotation.isApprox(Eigen::Rotation2Dd(to - from).toRotationMatrix(), 1e-9)) << name;
			EXPECT_FLOAT_EQ(scale, 2.0f) << name;
			for (int k = 0; k < count; ++k)
				EXPECT_LT((2.0 * rotation * source[static_cast<size_t>(k)] + translation - target[static_cast<size_t>(k)]).norm(), 1e-6)
					<< name << " point " << k;
		}
	// A target collapsed onto one point turns nothing.
	const auto collapsed = AnatomyPluginUtils::fitScaleAndRotation({{0, 0}, {1, 0}}, {{2, 2}, {2, 2}});
	EXPECT_TRUE(std::get<0>(collapsed).isIdentity());
}

// Copies of one point whose coordinates are not sums of powers of two: their mean rounds, and
// centring about it leaves a spread of rounding errors that must not turn into a rotation or a scale.
TEST(FitScaledIso3, CopiesOfOnePointFitNoRotationOrScaleFromRounding)
{
	const Eigen::Matrix3Xd copies = points({{0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}});
	const Eigen::Matrix3Xd spread = points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
	for (const bool copiesFirst : {true, false})
		for (const bool scaling : {false, true})
		{
			const Eigen::Matrix3Xd& from = copiesFirst ? copies : spread;
			const Eigen::Matrix3Xd& to = copiesFirst ? spread : copies;
			Log::ScopedCapture capture;
			const ScaledIso3 fit = fitScaledIso3(from, to, scaling, true);
			const std::string name = fmt::format("copies as {}, scaling {}", copiesFirst ? "source" : "target", scaling);
			EXPECT_TRUE(fit.orthogonal().isIdentity()) << name << "\n" << fit.orthogonal();
			EXPECT_EQ(fit.scale(), 1.0) << name;
			EXPECT_TRUE(fit.translation().isApprox(to.rowwise().mean() - from.rowwise().mean())) << name;
		}

	const std::vector<Eigen::Vector2d> copies2 = {{0.1, 0.2}, {0.1, 0.2}, {0.1, 0.2}};
	const std::vector<Eigen::Vector2d> spread2 = {{0, 0}, {1, 0}, {0, 1}};
	const auto [rotation, scale, translation] = AnatomyPluginUtils::fitScaleAndRotation(copies2, spread2);
	EXPECT_TRUE(rotation.isIdentity()) << rotation;
	EXPECT_EQ(scale, 1.0f);
	EXPECT_TRUE(translation.isApprox(Eigen::Vector2d(1.0 / 3.0 - 0.1, 1.0 / 3.0 - 0.2))) << translation.transpose();
	const auto [ontoRotation, ontoScale, ontoTranslation] = AnatomyPluginUtils::fitScaleAndRotation(spread2, copies2);
	EXPECT_TRUE(ontoRotation.isIdentity()) << ontoRotation;
	EXPECT_EQ(ontoScale, 0.0f);
	EXPECT_TRUE(ontoTranslation.isApprox(Eigen::Vector2d(0.1, 0.2))) << ontoTranslation.transpose();
}
