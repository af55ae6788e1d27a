#pragma once

#include "host/lib/image/ImageDescriptor.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/mesh/Mesh.h"

#include <Eigen/Geometry>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

/// Small shapes for registration tests and benchmarks: closed meshes and smooth images whose
/// motion is known.
namespace Kestrion::RegistrationShapes
{
/// A closed, consistently oriented sphere: an icosahedron subdivided `levels` times
/// (12, 42, 162, 642, 2562 ... vertices).
inline std::unique_ptr<Mesh> icosphere(double radius, int levels, const Eigen::Vector3d& center = Eigen::Vector3d::Zero())
{
	const double t = (1.0 + std::sqrt(5.0)) / 2.0;
	std::vector<Eigen::Vector3d> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
									  {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
	for (auto& p : v)
		p.normalize();
	std::vector<Mesh::Face> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
								 {11, 10, 2}, {10, 7, 6}, {7, 1, 8},   {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
								 {3, 8, 9},   {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
	for (int level = 0; level < levels; ++level)
	{
		std::map<std::pair<Mesh::Index, Mesh::Index>, Mesh::Index> middles;
		const auto middle = [&](Mesh::Index a, Mesh::Index b) {
			const auto key = std::minmax(a, b);
			const auto found = middles.find(key);
			if (found != middles.end())
				return found->second;
			v.push_back((v[static_cast<std::size_t>(a)] + v[static_cast<std::size_t>(b)]).normalized());
			return middles[key] = static_cast<Mesh::Index>(v.size() - 1);
		};
		std::vector<Mesh::Face> finer;
		for (const Mesh::Face& face : f)
		{
			const Mesh::Index ab = middle(face[0], face[1]), bc = middle(face[1], face[2]), ca = middle(face[2], face[0]);
			finer.push_back({face[0], ab, ca});
			finer.push_back({face[1], bc, ab});
			finer.push_back({face[2], ca, bc});
			finer.push_back({ab, bc, ca});
		}
		f = std::move(finer);
	}
	for (auto& p : v)
		p = center + radius * p;
	auto mesh = std::make_unique<Mesh>("sphere");
	mesh->setGeometry(std::move(v), std::move(f));
	return mesh;
}

/// A copy of `mesh` whose world vertices are moved by `map`.
inline std::unique_ptr<Mesh> deformed(const Mesh& mesh, const std::function<Eigen::Vector3d(const Eigen::Vector3d&)>& map)
{
	auto copy = std::make_unique<Mesh>(mesh);
	std::vector<Eigen::Vector3d> v = mesh.vertices();
	for (auto& p : v)
		p = map(p);
	copy->setGeometry(std::move(v), mesh.faces());
	return copy;
}

/// Distance from p to the surface of `mesh` (world coordinates, brute force).
inline double distanceToSurface(const Mesh& mesh, const Eigen::Vector3d& p)
{
	double best = HUGE_VAL;
	for (const Mesh::Face& face : mesh.faces())
	{
		const Eigen::Vector3d a = mesh.vertex(face[0]), b = mesh.vertex(face[1]), c = mesh.vertex(face[2]);
		// Closest point by projection onto the plane, falling back to the edges.
		const Eigen::Vector3d n = (b - a).cross(c - a);
		const Eigen::Vector3d q = p - n.dot(p - a) / n.squaredNorm() * n;
		const bool inside = (b - a).cross(q - a).dot(n) >= 0 && (c - b).cross(q - b).dot(n) >= 0 && (a - c).cross(q - c).dot(n) >= 0;
		double d = inside ? (p - q).norm() : HUGE_VAL;
		for (const auto& [s, e] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}})
		{
			const double u = std::clamp((p - s).dot(e - s) / (e - s).squaredNorm(), 0.0, 1.0);
			d = std::min(d, (p - (s + u * (e - s))).norm());
		}
		best = std::min(best, d);
	}
	return best;
}

/// An image of `n`³ float voxels (spacing 1) holding three Gaussian blobs of different sizes and
/// heights placed off-centre, so that no rotation or reflection maps it onto itself.
inline std::unique_ptr<SharedImageSet> blobImage(int n, const Eigen::Matrix4d& toWorld = Eigen::Matrix4d::Identity())
{
	ImageDescriptor descriptor(PixelType::Float, n, n, n);
	descriptor.setSpacing(Eigen::Vector3d::Ones(), true);
	auto memory = TypedImage<float>::create(descriptor);
	const double h = (n - 1) / 2.0;
	const struct
	{
		Eigen::Vector3d center;
		double sigma;
		double height;
	} blobs[] = {{{-0.25 * n, -0.1 * n, 0.05 * n}, 0.12 * n, 100.0},
				 {{0.2 * n, 0.15 * n, -0.1 * n}, 0.09 * n, 60.0},
				 {{0.0, -0.05 * n, 0.25 * n}, 0.07 * n, 80.0}};
	for (int z = 0; z < n; ++z)
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
			{
				const Eigen::Vector3d p(x - h, y - h, z - h);
				double value = 0.0;
				for (const auto& blob : blobs)
					value += blob.height * std::exp(-0.5 * (p - blob.center).squaredNorm() / (blob.sigma * blob.sigma));
				memory->at(x, y, z) = static_cast<float>(value);
			}
	auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(memory)));
	image->setMatrixToWorld(toWorld);
	auto set = std::make_unique<SharedImageSet>();
	set->add(image);
	return set;
}
}
