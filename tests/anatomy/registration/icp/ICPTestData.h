#pragma once

// Point sets for the ICP tests: small, deterministic, shaped like anatomy (closed, curved,
// anisotropic surfaces) rather than like boxes.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace Kestrion::ICPTest
{
using Points = std::vector<Eigen::Vector3d>;

/// Root mean square distance between corresponding points of two lists of one size.
inline double rms(const Points& a, const Points& b)
{
	double sum = 0.0;
	for (size_t i = 0; i < a.size(); ++i)
		sum += (a[i] - b[i]).squaredNorm();
	return std::sqrt(sum / static_cast<double>(a.size()));
}

inline Eigen::Vector3d mapped(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
{
	return m.topLeftCorner<3, 3>() * p + m.topRightCorner<3, 1>();
}

inline Points mapped(const Eigen::Matrix4d& m, const Points& points)
{
	Points out;
	out.reserve(points.size());
	for (const auto& p : points)
		out.push_back(mapped(m, p));
	return out;
}

inline Eigen::Matrix4d affine(const Eigen::Matrix3d& a, const Eigen::Vector3d& t)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = a;
	m.topRightCorner<3, 1>() = t;
	return m;
}

inline Eigen::Matrix3d rotation(double degrees, const Eigen::Vector3d& axis)
{
	return Eigen::AngleAxisd(degrees * M_PI / 180.0, axis.normalized()).toRotationMatrix();
}

/// A point of a bumpy ellipsoid surface (a vertebral body or a kidney at a stretch) in the
/// direction `unit`, centred at `centre`, half-axes `axes` millimetres.
inline Eigen::Vector3d bumpySurfacePoint(const Eigen::Vector3d& unit, const Eigen::Vector3d& centre, const Eigen::Vector3d& axes, double phase)
{
	const double theta = std::atan2(unit.y(), unit.x());
	const double z = unit.z();
	// Lobes and a process on one side keep the shape free of symmetries a fit could slide along.
	const double lobe = std::max(0.0, unit.x() + 0.3 * unit.y());
	const double bump = 1.0 + 0.15 * std::sin(3.0 * theta + phase) * std::cos(2.0 * std::acos(z)) + 0.1 * z * z * z + 0.5 * lobe * lobe * lobe;
	return centre + bump * axes.cwiseProduct(unit);
}

/// `count` points evenly spread over the bumpy surface (a spiral of directions).
inline Points bumpyEllipsoid(int count, const Eigen::Vector3d& centre, const Eigen::Vector3d& axes, double phase = 0.0)
{
	Points points;
	const double golden = M_PI * (3.0 - std::sqrt(5.0));
	for (int i = 0; i < count; ++i)
	{
		const double z = 1.0 - 2.0 * (i + 0.5) / count;
		const double r = std::sqrt(1.0 - z * z);
		const double theta = golden * i;
		points.push_back(bumpySurfacePoint(Eigen::Vector3d(r * std::cos(theta), r * std::sin(theta), z), centre, axes, phase));
	}
	return points;
}

/// A closed triangle mesh of the bumpy surface: `rings` latitude bands of `segments` vertices
/// between two poles. Vertices and faces as lists, ready for `Mesh::setGeometry`.
struct MeshData
{
	Points vertices;
	std::vector<std::array<std::int64_t, 3>> faces;
};

inline MeshData bumpyMesh(int rings, int segments, const Eigen::Vector3d& centre, const Eigen::Vector3d& axes, double phase = 0.0)
{
	MeshData mesh;
	mesh.vertices.push_back(bumpySurfacePoint({0, 0, 1}, centre, axes, phase));
	for (int r = 1; r < rings; ++r)
	{
		const double polar = M_PI * r / rings;
		for (int s = 0; s < segments; ++s)
		{
			const double azimuth = 2.0 * M_PI * s / segments;
			const Eigen::Vector3d unit(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar));
			mesh.vertices.push_back(bumpySurfacePoint(unit, centre, axes, phase));
		}
	}
	mesh.vertices.push_back(bumpySurfacePoint({0, 0, -1}, centre, axes, phase));
	const auto south = static_cast<std::int64_t>(mesh.vertices.size() - 1);
	auto ring = [&](int r, int s) { return static_cast<std::int64_t>(1 + (r - 1) * segments + (s + segments) % segments); };
	for (int s = 0; s < segments; ++s)
	{
		mesh.faces.push_back({0, ring(1, s), ring(1, s + 1)});
		for (int r = 1; r + 1 < rings; ++r)
		{
			mesh.faces.push_back({ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)});
			mesh.faces.push_back({ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
		}
		mesh.faces.push_back({ring(rings - 1, s), south, ring(rings - 1, s + 1)});
	}
	return mesh;
}

/// Gaussian noise of deviation `sigma` on every point.
inline Points noisy(Points points, double sigma, std::mt19937& rng)
{
	std::normal_distribution<double> normal(0.0, sigma);
	for (auto& p : points)
		p += Eigen::Vector3d(normal(rng), normal(rng), normal(rng));
	return points;
}

/// The points with every tenth one replaced by a uniform point of the box around them grown by
/// `margin`.
inline Points withOutliers(Points points, double margin, std::mt19937& rng)
{
	Eigen::Vector3d low = points.front();
	Eigen::Vector3d high = points.front();
	for (const auto& p : points)
	{
		low = low.cwiseMin(p);
		high = high.cwiseMax(p);
	}
	std::uniform_real_distribution<double> unit(0.0, 1.0);
	for (size_t i = 0; i < points.size(); i += 10)
		for (int d = 0; d < 3; ++d)
			points[i][d] = low[d] - margin + unit(rng) * (high[d] - low[d] + 2.0 * margin);
	return points;
}
}
