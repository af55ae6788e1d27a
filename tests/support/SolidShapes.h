#pragma once

#include "host/lib/mesh/Mesh.h"

#include <Eigen/Core>

#include <cmath>
#include <memory>
#include <vector>

/// Closed and open surfaces with known insides, for distance and voxelisation tests.
namespace Kestrion::SolidShapes
{
/// The box [lo, hi] as 12 outward triangles; `skipFace` 0..5 (−x, +x, −y, +y, −z, +z) leaves one
/// side open.
inline std::unique_ptr<Mesh> box(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi, int skipFace = -1)
{
	std::vector<Eigen::Vector3d> v;
	for (int i = 0; i < 8; ++i)
		v.emplace_back(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z());
	// Quads seen from outside, counter-clockwise.
	const int quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
	std::vector<Mesh::Face> f;
	for (int q = 0; q < 6; ++q)
	{
		if (q == skipFace)
			continue;
		f.push_back({quads[q][0], quads[q][1], quads[q][2]});
		f.push_back({quads[q][0], quads[q][2], quads[q][3]});
	}
	auto mesh = std::make_unique<Mesh>("box");
	mesh->setGeometry(std::move(v), std::move(f));
	return mesh;
}

/// A torus around the z axis: tube centre radius `major`, tube radius `minor`.
inline std::unique_ptr<Mesh> torus(double major, double minor, int around = 48, int tube = 24)
{
	std::vector<Eigen::Vector3d> v;
	std::vector<Mesh::Face> f;
	for (int i = 0; i < around; ++i)
		for (int j = 0; j < tube; ++j)
		{
			const double u = 2 * M_PI * i / around, w = 2 * M_PI * j / tube;
			v.emplace_back((major + minor * std::cos(w)) * std::cos(u), (major + minor * std::cos(w)) * std::sin(u), minor * std::sin(w));
		}
	const auto at = [&](int i, int j) { return static_cast<Mesh::Index>((i % around) * tube + (j % tube)); };
	for (int i = 0; i < around; ++i)
		for (int j = 0; j < tube; ++j)
		{
			f.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
			f.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
		}
	auto mesh = std::make_unique<Mesh>("torus");
	mesh->setGeometry(std::move(v), std::move(f));
	return mesh;
}

/// Both meshes in one, the second's vertices after the first's.
inline std::unique_ptr<Mesh> joined(const Mesh& a, const Mesh& b, bool flipSecond = false)
{
	std::vector<Eigen::Vector3d> v = a.vertices();
	std::vector<Mesh::Face> f = a.faces();
	const auto offset = static_cast<Mesh::Index>(v.size());
	v.insert(v.end(), b.vertices().begin(), b.vertices().end());
	for (Mesh::Face face : b.faces())
	{
		for (auto& i : face)
			i += offset;
		if (flipSecond)
			std::swap(face[1], face[2]);
		f.push_back(face);
	}
	auto mesh = std::make_unique<Mesh>("joined");
	mesh->setGeometry(std::move(v), std::move(f));
	return mesh;
}

/// The mesh with every `every`-th face reversed (every face for 1).
inline std::unique_ptr<Mesh> flipped(const Mesh& mesh, int every)
{
	std::vector<Mesh::Face> f = mesh.faces();
	for (std::size_t i = 0; i < f.size(); i += static_cast<std::size_t>(every))
		std::swap(f[i][1], f[i][2]);
	auto copy = std::make_unique<Mesh>("flipped");
	copy->setGeometry(mesh.vertices(), std::move(f));
	return copy;
}
}
