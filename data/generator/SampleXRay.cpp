/*
 * Draws a radiograph by casting one ray from the X-ray source to each pixel and turning the length
 * it runs inside the spine's closed meshes into a grey value. The meshes are first flattened into
 * world-space triangles, and a ray's crossings are paired mesh by mesh. Picture and projection
 * matrix both come from the same Geometry, so the two must be built together to agree.
 */
#include "data/generator/SampleXRay.h"

#include "anatomy/structures/GenericASC.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/image/XRayProjection.h"
#include "host/lib/mesh/Mesh.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Kestrion::SampleXRay
{
namespace
{
// Per millimetre inside a mesh: a ray that runs 30 mm through a body gets 1 − exp(−0.04 · 30) ≈
// 0.70.
constexpr double attenuationPerMm = 0.04;

struct Triangle
{
	Eigen::Vector3d a, b, c;
};

/// Where the ray origin + t·direction crosses the triangle; none when it misses.
bool crossing(const Triangle& tri, const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double& t)
{
	// Solves for t and the barycentric weights u and v of the hit; the point is inside while u, v
	// and 1 − u − v are not negative.
	const Eigen::Vector3d e1 = tri.b - tri.a;
	const Eigen::Vector3d e2 = tri.c - tri.a;
	const Eigen::Vector3d p = direction.cross(e2);
	const double det = e1.dot(p);
	// Near zero the ray runs parallel to the triangle or the triangle has no area, and the
	// divisions below would blow up.
	if (std::abs(det) < 1e-12)
		return false;
	const Eigen::Vector3d s = origin - tri.a;
	const double u = s.dot(p) / det;
	if (u < 0.0 || u > 1.0)
		return false;
	const Eigen::Vector3d q = s.cross(e1);
	const double v = direction.dot(q) / det;
	if (v < 0.0 || u + v > 1.0)
		return false;
	// t counts in lengths of `direction`, not in mm: 0 is the source and, for the rays of
	// makeXRay, 1 is the detector.
	t = e2.dot(q) / det;
	return t > 0.0;
}

/// The length of the ray inside one closed mesh: crossings taken in pairs along the ray.
double lengthInside(const std::vector<Triangle>& mesh, const Eigen::Vector3d& origin, const Eigen::Vector3d& direction)
{
	std::vector<double> ts;
	for (const Triangle& tri : mesh)
		if (double t = 0.0; crossing(tri, origin, direction, t))
			ts.push_back(t);
	// Crossings arrive in face order, so entry and exit pair up only once sorted: 0.70, 0.72,
	// 0.75, 0.78 give 0.02 + 0.03.
	std::sort(ts.begin(), ts.end());
	double inside = 0.0;
	for (std::size_t i = 0; i + 1 < ts.size(); i += 2)
		inside += ts[i + 1] - ts[i];
	return inside * direction.norm();
}

std::vector<std::vector<Triangle>> meshesOf(const GenericASC& spine)
{
	// One list per mesh: with overlapping bodies in a single list, the entry into the second would
	// be taken for the exit from the first.
	std::vector<std::vector<Triangle>> meshes;
	for (int s = 0; s < spine.numAnatomicalStructures(); ++s)
		for (const auto& [key, entry] : spine.anatomicalStructure(s).meshes().entries)
		{
			if (!entry.isValid() || !entry.value())
				continue;
			const Mesh& mesh = *entry.value();
			const Eigen::Matrix4d toWorld = mesh.matrixToWorld();
			std::vector<Triangle> triangles;
			for (Mesh::Index f = 0; f < mesh.numberOfFaces(); ++f)
			{
				const Mesh::Face face = mesh.faceVertices(f);
				auto world = [&](int i) { return Eigen::Vector3d((toWorld * mesh.vertex(face[static_cast<std::size_t>(i)]).homogeneous()).head<3>()); };
				triangles.push_back(Triangle{world(0), world(1), world(2)});
			}
			meshes.push_back(std::move(triangles));
		}
	return meshes;
}
}

Geometry frontView()
{
	Geometry g;
	g.source = Eigen::Vector3d(0, -1000, 52.5);
	g.detectorCentre = Eigen::Vector3d(0, 300, 52.5);
	g.across = Eigen::Vector3d::UnitX();
	g.down = -Eigen::Vector3d::UnitZ();
	g.width = 256;
	g.height = 256;
	g.pixelSize = 1.0;
	return g;
}

Eigen::Matrix4d imageToWorld(const Geometry& g)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.block<3, 1>(0, 0) = g.across;
	m.block<3, 1>(0, 1) = g.down;
	m.block<3, 1>(0, 2) = g.across.cross(g.down);
	m.block<3, 1>(0, 3) = g.detectorCentre;
	return m;
}

Eigen::Matrix<double, 3, 4> projectionMatrix(const Geometry& g)
{
	// A world point x meets the detector where the ray from the source through it does:
	// s = n·(O − S) / n·(x − S) along x − S, O being pixel (0, 0).
	const Eigen::Vector3d n = g.across.cross(g.down);
	// Integer coordinates are pixel centres, so with 256 pixels of 1 mm pixel (0, 0) lies 127.5 mm
	// from the centre along each axis.
	const Eigen::Vector3d origin = g.detectorCentre - g.pixelSize * (0.5 * (g.width - 1) * g.across + 0.5 * (g.height - 1) * g.down);
	const double d = n.dot(origin - g.source);
	Eigen::Matrix<double, 3, 4> p;
	const Eigen::Vector3d axes[2] = {g.across / g.pixelSize, g.down / g.pixelSize};
	for (int row = 0; row < 2; ++row)
	{
		const Eigen::Vector3d& e = axes[row];
		// Multiplying the pixel coordinate e·(S + s·(x − S) − O) by the depth n·(x − S) makes it
		// linear in x. In the front view x = (10, 0, 52.5) has depth 1000 and column (127.5 · 1000
		// + 1300 · 10) / 1000 = 140.5.
		const double k = e.dot(g.source - origin);
		p.block<1, 3>(row, 0) = (k * n + d * e).transpose();
		p(row, 3) = -k * n.dot(g.source) - d * e.dot(g.source);
	}
	p.block<1, 3>(2, 0) = n.transpose();
	p(2, 3) = -n.dot(g.source);
	return p;
}

std::unique_ptr<SharedImageSet> makeXRay(const GenericASC& spine, const Geometry& g)
{
	auto frame = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, g.width, g.height, 1));
	frame->setSpacing(Eigen::Vector3d(g.pixelSize, g.pixelSize, 1.0), true);
	frame->setMatrixToWorld(imageToWorld(g));
	auto* pixels = static_cast<TypedImage<float>*>(frame->mem());
	const std::vector<std::vector<Triangle>> meshes = meshesOf(spine);
	// Read from the frame, so spacing and matrix must be set before this.
	const Eigen::Matrix4d pixelToWorld = XRayProjection::pixelToWorld(*frame);
#pragma omp parallel for schedule(dynamic, 8)
	for (int v = 0; v < g.height; ++v)
		for (int u = 0; u < g.width; ++u)
		{
			const Eigen::Vector3d onDetector = (pixelToWorld * Eigen::Vector4d(u, v, 0, 1)).head<3>();
			const Eigen::Vector3d direction = onDetector - g.source;
			double length = 0.0;
			for (const auto& mesh : meshes)
				length += lengthInside(mesh, g.source, direction);
			pixels->at(u, v, 0) = static_cast<float>(1.0 - std::exp(-attenuationPerMm * length));
		}
	auto images = std::make_unique<SharedImageSet>();
	images->setName("xray");
	images->setModality(Data::XRayModality);
	images->add(frame);
	images->components().getOrCreate<XRayProjection>()->setMatrices({projectionMatrix(g)});
	return images;
}
}
