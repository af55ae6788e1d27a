#pragma once

// Pairs of point sets drawn from two anatomy-sized surfaces, as a user would register them: the
// same sample again with noise, a second independent sample, or a sample with a third cut away,
// moved off by a known rigid start. Deterministic: every draw comes from a seeded generator.

#include "ICPTestData.h"
#include "host/lib/math/NearestNeighborSearch.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace Kestrion::ICPTest
{
enum class Surface
{
	Skull, ///< a cranial vault (both tables) with brows, sockets, a crest and a flattened base, about 180 mm long
	Femur  ///< a long bone: a shaft with a ridge, an offset head and two condyles, about 480 mm long
};

enum class PairKind
{
	SamePointsNoise005, ///< the same sample again with Gaussian noise of 0.05 mm per coordinate
	SamePointsNoise02,  ///< likewise, 0.2 mm
	SamePointsNoise05,  ///< likewise, 0.5 mm
	Independent,        ///< a second sample drawn independently
	PartialOverlap      ///< a second sample with a third of it (one side) cut away
};

inline const char* nameOf(Surface surface)
{
	return surface == Surface::Skull ? "skull" : "femur";
}

inline const char* nameOf(PairKind kind)
{
	switch (kind)
	{
	case PairKind::SamePointsNoise005: return "same points + 0.05 mm";
	case PairKind::SamePointsNoise02: return "same points + 0.2 mm";
	case PairKind::SamePointsNoise05: return "same points + 0.5 mm";
	case PairKind::Independent: return "independent samples";
	default: return "partial overlap";
	}
}

inline bool sharesPoints(PairKind kind)
{
	return kind != PairKind::Independent && kind != PairKind::PartialOverlap;
}

/// A point of the skull-like surface in the direction `unit` from its centre.
inline Eigen::Vector3d skullPoint(const Eigen::Vector3d& unit)
{
	const auto bump = [&](const Eigen::Vector3d& towards, double width, double height) {
		return height * std::exp(-(unit - towards.normalized()).squaredNorm() / (width * width));
	};
	// Brow ridge and cheek bones in front (+x), two sockets below the brows, an occipital crest
	// behind, and the sutures and bosses of the vault as bumps and dents of uneven height spread
	// over it (a golden spiral of directions), so that no turn slides the vault onto itself.
	double radial = bump({1, 0.35, 0.25}, 0.25, 6) + bump({1, -0.35, 0.25}, 0.25, 6) + bump({1, 0.5, -0.3}, 0.2, 5) +
					bump({1, -0.5, -0.3}, 0.2, 5) - bump({1, 0.3, 0.05}, 0.18, 9) - bump({1, -0.3, 0.05}, 0.18, 9) + bump({-1, 0, -0.1}, 0.3, 7);
	const double golden = M_PI * (3.0 - std::sqrt(5.0));
	for (int k = 0; k < 30; ++k)
	{
		const double z = 0.9 - 1.5 * (k + 0.5) / 30.0;
		const double r = std::sqrt(1.0 - z * z);
		radial += bump({r * std::cos(golden * k), r * std::sin(golden * k), z}, 0.16 + 0.01 * (k % 5), k % 2 ? 4.0 + (k % 3) : -3.0);
	}
	Eigen::Vector3d p = Eigen::Vector3d(90.0 * unit.x(), 72.0 * unit.y(), 68.0 * unit.z()) + radial * unit;
	// The base is flattened below the orbits.
	if (p.z() < -38.0)
		p.z() = -38.0 - 0.25 * (-38.0 - p.z());
	return p;
}

/// A point of the femur-like surface for the parameters `a`, `b`, `c` in [0, 1).
inline Eigen::Vector3d femurPoint(double a, double b, double c)
{
	const double angle = 2.0 * M_PI * b;
	if (a < 0.7)
	{
		// The shaft along z, widening towards both ends, with a ridge behind and a slight twist.
		const double t = a / 0.7;
		const double z = -200.0 + 400.0 * t;
		const double wide = 13.0 + 9.0 * std::pow(std::abs(z) / 200.0, 4.0);
		const double ridge = 3.0 * std::exp(-std::pow((angle - M_PI) / 0.35, 2.0));
		const double twist = 0.3 * t;
		return {(wide + ridge) * std::cos(angle + twist), 0.8 * (wide + ridge) * std::sin(angle + twist), z};
	}
	// Three balls: the head, set off on a neck to one side, and two condyles of unequal size.
	const double polar = std::acos(1.0 - 2.0 * c);
	const Eigen::Vector3d unit(std::sin(polar) * std::cos(angle), std::sin(polar) * std::sin(angle), std::cos(polar));
	if (a < 0.8)
		return Eigen::Vector3d(32.0, 6.0, 225.0) + 23.0 * unit;
	if (a < 0.9)
		return Eigen::Vector3d(19.0, -4.0, -215.0) + 21.0 * unit;
	return Eigen::Vector3d(-18.0, -2.0, -212.0) + 18.0 * unit;
}

/// `count` points drawn from the surface with the generator seeded by `seed`.
inline Points sampleSurface(Surface surface, int count, std::uint32_t seed)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<double> unit(0.0, 1.0);
	Points points;
	points.reserve(static_cast<size_t>(count));
	for (int i = 0; i < count; ++i)
	{
		const double a = unit(rng);
		const double b = unit(rng);
		const double c = unit(rng);
		if (surface == Surface::Femur)
		{
			points.push_back(femurPoint(a, b, c));
			continue;
		}
		// The vault's outer table, and its inner table a few millimetres within (a CT's bone
		// surface has both), which a third of the points fall on.
		const double z = 1.0 - 2.0 * a;
		const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
		const Eigen::Vector3d unit(r * std::cos(2.0 * M_PI * b), r * std::sin(2.0 * M_PI * b), z);
		const Eigen::Vector3d outer = skullPoint(unit);
		points.push_back(c < 1.0 / 3.0 ? outer - 7.0 * unit : outer);
	}
	return points;
}

/// The rigid start of a pair: `degrees` about an oblique axis through `centre`, then half as many
/// millimetres along another oblique direction (10° + 5 mm, 20° + 10 mm, ...).
inline Eigen::Matrix4d startMotion(double degrees, const Eigen::Vector3d& centre)
{
	const Eigen::Matrix3d r = rotation(degrees, {1, 2, 3});
	return affine(r, centre - r * centre + 0.5 * degrees * Eigen::Vector3d(2.0, -1.5, 1.0).normalized());
}

inline Eigen::Vector3d centroid(const Points& points)
{
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	for (const auto& p : points)
		sum += p;
	return sum / static_cast<double>(points.size());
}

/// A fixed set and a moving set, and the transform that takes the moving set onto the fixed one.
struct SurfacePair
{
	Points fixed;
	Points moving;
	Eigen::Matrix4d truth;
};

/// `draw` picks the samples and the noise: every draw gives other points, the default the table's.
inline SurfacePair makeSurfacePair(Surface surface, PairKind kind, int count, double degrees, std::uint32_t draw = 0)
{
	SurfacePair pair;
	pair.fixed = sampleSurface(surface, count, 7 * draw + 1);
	Points second;
	if (sharesPoints(kind))
	{
		const double sigma = kind == PairKind::SamePointsNoise005 ? 0.05 : kind == PairKind::SamePointsNoise02 ? 0.2 : 0.5;
		std::mt19937 rng(7 * draw + 3);
		second = noisy(pair.fixed, sigma, rng);
	}
	else
		second = sampleSurface(surface, count, 7 * draw + 2);
	if (kind == PairKind::PartialOverlap)
	{
		// The third of the second sample furthest along an oblique direction is cut away.
		const Eigen::Vector3d centre = centroid(second);
		const Eigen::Vector3d direction = Eigen::Vector3d(0.3, 1.0, 0.2).normalized();
		std::vector<double> along;
		for (const auto& p : second)
			along.push_back((p - centre).dot(direction));
		std::vector<double> sorted = along;
		const auto third = sorted.begin() + static_cast<std::ptrdiff_t>(2 * sorted.size() / 3);
		std::nth_element(sorted.begin(), third, sorted.end());
		Points kept;
		for (size_t i = 0; i < second.size(); ++i)
			if (along[i] < *third)
				kept.push_back(second[i]);
		second = kept;
	}
	pair.truth = startMotion(degrees, centroid(pair.fixed));
	pair.moving = mapped(pair.truth.inverse(), second);
	return pair;
}

/// The median distance from a point of the set to its nearest other point of the set: the
/// sampling's resolution.
inline double medianSpacing(const Points& points)
{
	NearestNeighborSearch search;
	search.buildIndex(points);
	std::vector<int> indices;
	std::vector<double> squared;
	search.findNearestNeighbors(points, 2, indices, &squared);
	std::vector<double> nearest;
	for (size_t i = 0; i < points.size(); ++i)
		nearest.push_back(std::sqrt(squared[2 * i + 1]));
	std::nth_element(nearest.begin(), nearest.begin() + static_cast<std::ptrdiff_t>(nearest.size() / 2), nearest.end());
	return nearest[nearest.size() / 2];
}
}
