/*
 * Fills a caller's collection with a repeatable scene for drawing. The display options come first,
 * created if absent and given the extra sheet; then each structure is completed and moved into the
 * collection, which owns it from there on. Nothing is cleared, so a second call adds to what is
 * there.
 */
#pragma once

// The collection the display benchmarks draw: structures of 20 keypoints, 2 meshes of 20k
// triangles, 5 planes, 2 splines and a 64³ image, 40 mm apart along z, styled by the default
// sheets plus the 50 rules of `extraRulesSheet`.
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "bench/display/ExtraRulesSheet.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/Spline.h"

#include <cmath>
#include <memory>

namespace Kestrion
{
/// A closed UV sphere of about `triangles` triangles.
inline std::unique_ptr<Mesh> sphere(int triangles, const Eigen::Vector3d& centre, double radius)
{
	// For 20000 triangles this gives 100 rings and 100 sectors. The pole rows lose one triangle
	// per sector, so 2 * 100 * 99 = 19800 remain. The minimums of 2 and 3 keep the smallest result
	// a closed solid of 6 triangles.
	const int rings = std::max(2, static_cast<int>(std::sqrt(triangles / 2.0)));
	const int sectors = std::max(3, triangles / (2 * rings));
	std::vector<Eigen::Vector3d> v;
	std::vector<Mesh::Face> f;
	for (int r = 0; r <= rings; ++r)
		for (int s = 0; s < sectors; ++s)
		{
			const double theta = M_PI * r / rings, phi = 2 * M_PI * s / sectors;
			v.push_back(centre + radius * Eigen::Vector3d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)));
		}
	for (int r = 0; r < rings; ++r)
		for (int s = 0; s < sectors; ++s)
		{
			// The modulo joins the last sector to the first, so the seam shares its vertices and
			// leaves no gap.
			const Mesh::Index a = r * sectors + s, b = r * sectors + (s + 1) % sectors;
			const Mesh::Index c = a + sectors, d = b + sectors;
			// All vertices of the first row lie on one pole and those of the last row on the
			// other; the two conditions leave out the triangles that would have no area there.
			if (r > 0)
				f.push_back({a, b, c});
			if (r + 1 < rings)
				f.push_back({b, d, c});
		}
	auto mesh = std::make_unique<Mesh>();
	mesh->setGeometry(v, f);
	return mesh;
}


inline void fillBenchCollection(GenericASC& collection, int structures)
{
	auto* options = collection.components().getOrCreate<ASCDisplayOptions>();
	options->addStyleSheet(AnatomyPlugin::extraRulesSheet());
	for (int i = 0; i < structures; ++i)
	{
		// Identifiers repeat after five structures: the first and the sixth are both L1.
		auto s = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L" + std::to_string(i % 5 + 1));
		const Eigen::Vector3d centre(0, 0, 40.0 * i);
		for (int k = 0; k < 20; ++k)
			s->keypoints()["k" + std::to_string(k)].set(centre + Eigen::Vector3d(k, -k, 0.5 * k));
		for (int m = 0; m < 2; ++m)
			s->meshes().set("m" + std::to_string(m), sphere(20000, centre, 10.0 + 5 * m));
		for (int p = 0; p < 5; ++p)
			s->planes()["p" + std::to_string(p)].set(Eigen::Vector4d(0, 0.1 * p, 1, -centre.z()));
		for (int c = 0; c < 2; ++c)
			s->splines().set("s" + std::to_string(c), std::make_unique<Spline>(std::vector<Eigen::Vector3d>{centre, centre + Eigen::Vector3d(10, c, 5)}));
		auto image = std::make_unique<SharedImageSet>();
		image->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(64, 64, 64))));
		s->images().set("img", std::move(image));
		collection.addAnatomicalStructure(std::move(s));
	}
}
}
