#include "data/generator/SampleCT.h"

#include "data/generator/Gaussian.h"
#include "data/generator/SampleSpine.h"
#include "host/core/RandomGenerator.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Kestrion::SampleCT
{
namespace
{
constexpr double fatHU = -90.0;
constexpr double discHU = 85.0;
constexpr double cortexHU = 1000.0;
constexpr double cancellousHU = 250.0;
constexpr double cortexThickness = 1.5;
constexpr double noiseHU = 20.0;
constexpr double trabecularHU = 90.0;
constexpr double softTextureHU = 12.0;

std::uint64_t mix(std::uint64_t x)
{
	x += 0x9e3779b97f4a7c15ull;
	x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
	x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
	return x ^ (x >> 31);
}

/// A value in [−1, 1] for each lattice node, from its integer coordinates alone.
double nodeValue(const Eigen::Vector3i& node)
{
	const std::uint64_t h = mix(mix(mix(static_cast<std::uint64_t>(node.x())) ^ static_cast<std::uint64_t>(node.y())) ^ static_cast<std::uint64_t>(node.z()));
	return static_cast<double>(h >> 11) * 0x1.0p-52 - 1.0;
}

/// Smooth value noise in [−1, 1] with features of about `cell` mm: the texture of the tissue
/// itself, a function of the anatomy's position, so both images show the same texture where they
/// show the same place (what lets an intensity similarity find the place inside a bone).
double texture(const Eigen::Vector3d& p, double cell)
{
	const Eigen::Vector3d scaled = p / cell;
	const Eigen::Vector3d floor = scaled.array().floor();
	const Eigen::Vector3i base = floor.cast<int>();
	Eigen::Vector3d f = scaled - floor;
	f = f.array() * f.array() * (3.0 - 2.0 * f.array());
	double value = 0.0;
	for (int corner = 0; corner < 8; ++corner)
	{
		const Eigen::Vector3i step(corner & 1, (corner >> 1) & 1, (corner >> 2) & 1);
		double weight = 1.0;
		for (int a = 0; a < 3; ++a)
			weight *= step[a] ? f[a] : 1.0 - f[a];
		value += weight * nodeValue(base + step);
	}
	return value;
}

double trabeculae(const Eigen::Vector3d& p)
{
	return (texture(p, 5.0) + 0.5 * texture(p, 2.5)) / 1.5;
}

/// Share of a voxel inside a region whose signed distance (negative inside) is `d`, the edge
/// spread over `blur` mm.
double inside(double d, double blur)
{
	return std::clamp(0.5 - d / blur, 0.0, 1.0);
}

/// Signed distance (approximate, negative inside) from an elliptic cylinder along z.
double ellipticCylinder(const Eigen::Vector3d& p, const Eigen::Vector2d& centre, const Eigen::Vector2d& radii, double zLow, double zHigh)
{
	const Eigen::Vector2d q = (p.head<2>() - centre).cwiseQuotient(radii);
	// f = |q|² − 1 over its gradient is the distance near the surface; deeper inside it is bounded
	// by the smaller radius.
	const double f = q.squaredNorm() - 1.0;
	const double gradient = 2.0 * q.cwiseQuotient(radii).norm();
	const double across = gradient > 1e-12 ? std::max(f / gradient, -radii.minCoeff()) : -radii.minCoeff();
	const double along = std::max(zLow - p.z(), p.z() - zHigh);
	return std::max(across, along);
}

/// Signed distance from a capsule: the segment a–b thickened by `radius`.
double capsule(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b, double radius)
{
	const Eigen::Vector3d ab = b - a;
	const double t = std::clamp((p - a).dot(ab) / ab.squaredNorm(), 0.0, 1.0);
	return (p - (a + t * ab)).norm() - radius;
}

struct Capsule
{
	Eigen::Vector3d a, b;
	double radius;
};

/// The posterior elements in a vertebra's frame, around the keypoints of the collection: pedicles
/// to the pedicle centres, laminae closing the nerve channel behind its centre, the spinous process
/// to its tip and the transverse processes to theirs.
const Capsule posterior[] = {
	{{10, 10, 4}, {12, 24, 4}, 4.5},
	{{-10, 10, 4}, {-12, 24, 4}, 4.5},
	{{12, 25, 4}, {0, 35, 2}, 3.5},
	{{-12, 25, 4}, {0, 35, 2}, 3.5},
	{{0, 35, 2}, {0, 58, -9}, 3.5},
	{{12, 24, 5}, {38, 26, 5}, 3.0},
	{{-12, 24, 5}, {-38, 26, 5}, 3.0},
};

struct Frame
{
	Eigen::Affine3d fromWorld;
	bool discAbove;
};

const std::vector<Frame>& frames()
{
	static const std::vector<Frame> list = [] {
		std::vector<Frame> out;
		for (const SampleSpine::Vertebra& vertebra : SampleSpine::vertebrae())
			out.push_back(Frame{vertebra.pose.inverse(), !out.empty()});
		return out;
	}();
	return list;
}

double bodyDistance(const Eigen::Vector3d& local)
{
	return ellipticCylinder(local, Eigen::Vector2d::Zero(), SampleSpine::bodyRadii, -SampleSpine::bodyHalfHeight, SampleSpine::bodyHalfHeight);
}

double boneDistance(const Eigen::Vector3d& local)
{
	double d = bodyDistance(local);
	for (const Capsule& c : posterior)
		d = std::min(d, capsule(local, c.a, c.b, c.radius));
	return d;
}

/// Muscles along the whole spine, in world space (LPS): psoas in front beside the bodies (−y), the
/// paraspinal muscles behind the processes (+y).
double softTissue(const Eigen::Vector3d& p, double blur)
{
	constexpr double low = -200.0, high = 300.0;
	double value = fatHU + softTextureHU * texture(p, 8.0);
	for (double side : {-1.0, 1.0})
	{
		value += (50.0 - fatHU) * inside(ellipticCylinder(p, {side * 38.0, -14.0}, {13.0, 11.0}, low, high), blur);
		value += (55.0 - fatHU) * inside(ellipticCylinder(p, {side * 26.0, 50.0}, {16.0, 12.0}, low, high), blur);
	}
	return value;
}

Eigen::Matrix4d gridToWorld(const Grid& grid)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topRightCorner<3, 1>() = grid.centre;
	return m;
}

std::unique_ptr<SharedImage> emptyFrame(const Grid& grid, PixelType type)
{
	auto frame = std::make_unique<SharedImage>(ImageDescriptor(type, grid.dimensions));
	frame->setSpacing(grid.spacing, true);
	frame->setMatrixToWorld(gridToWorld(grid));
	return frame;
}

/// World position of voxel (x, y, z): grid coordinates have their origin at the grid's centre.
Eigen::Vector3d voxelCentre(const Grid& grid, int x, int y, int z)
{
	const Eigen::Vector3d index(x, y, z);
	return grid.centre + (index - 0.5 * (grid.dimensions.cast<double>() - Eigen::Vector3d::Ones())).cwiseProduct(grid.spacing);
}
}

Grid fixedGrid()
{
	// Centred a little behind the bodies, where the arches and the back muscles are.
	return Grid{{64, 64, 92}, {2.0, 2.0, 2.0}, {0.0, 16.0, 58.0}};
}

Grid movingGrid()
{
	Grid grid = fixedGrid();
	grid.centre = SampleSpine::knownSimilarity().inverse() * grid.centre;
	return grid;
}

double intensity(const Eigen::Vector3d& point, double blur)
{
	double value = softTissue(point, blur);
	for (const Frame& frame : frames())
	{
		const Eigen::Vector3d local = frame.fromWorld * point;
		if (frame.discAbove)
		{
			const double disc = ellipticCylinder(local, Eigen::Vector2d::Zero(), SampleSpine::bodyRadii - Eigen::Vector2d::Constant(1.0),
				SampleSpine::bodyHalfHeight, SampleSpine::bodyHalfHeight + 12.0);
			value += (discHU - value) * inside(disc, blur);
		}
		const double bone = boneDistance(local);
		if (bone > blur)
			continue;
		value += (cortexHU - value) * inside(bone, blur);
		value += (cancellousHU + trabecularHU * trabeculae(point) - cortexHU) * inside(bone + cortexThickness, blur);
	}
	return value;
}

std::unique_ptr<SharedImageSet> makeCT(const Grid& grid, const Eigen::Affine3d& worldToAnatomy, std::uint64_t seed, const std::string& name)
{
	std::unique_ptr<SharedImage> frame = emptyFrame(grid, PixelType::Short);
	auto& voxels = static_cast<TypedImage<short>&>(*frame->mem());
	// Edges blend over one voxel as the anatomy sees it.
	const double blur = grid.spacing.minCoeff() * std::cbrt(std::abs(worldToAnatomy.linear().determinant()));
	std::vector<double> values(static_cast<std::size_t>(grid.dimensions.prod()));
#pragma omp parallel for schedule(dynamic, 1)
	for (int z = 0; z < grid.dimensions.z(); ++z)
		for (int y = 0; y < grid.dimensions.y(); ++y)
			for (int x = 0; x < grid.dimensions.x(); ++x)
				values[static_cast<std::size_t>((z * grid.dimensions.y() + y) * grid.dimensions.x() + x)] =
					intensity(worldToAnatomy * voxelCentre(grid, x, y, z), blur);
	// The noise in voxel order from one generator, so that a seed gives the same image everywhere.
	Random::Generator generator(seed);
	for (std::size_t i = 0; i < values.size(); ++i)
	{
		const double noisy = std::round(values[i] + noiseHU * SampleData::gaussian(generator));
		voxels.pointer()[i] = static_cast<short>(std::clamp(noisy, -1024.0, 3071.0));
	}
	auto images = std::make_unique<SharedImageSet>();
	images->setName(name);
	images->setModality(Data::CTModality);
	images->add(std::shared_ptr<SharedImage>(std::move(frame)));
	return images;
}

std::unique_ptr<SharedImageSet> makeFixedCT()
{
	return makeCT(fixedGrid(), Eigen::Affine3d::Identity(), 1, "fixed");
}

std::unique_ptr<SharedImageSet> makeMovingCT()
{
	return makeCT(movingGrid(), SampleSpine::knownSimilarity(), 2, "moving");
}

std::unique_ptr<SharedImageSet> makeLabels()
{
	const Grid grid = fixedGrid();
	std::unique_ptr<SharedImage> frame = emptyFrame(grid, PixelType::UnsignedByte);
	auto& labels = static_cast<TypedImage<unsigned char>&>(*frame->mem());
	for (int z = 0; z < grid.dimensions.z(); ++z)
		for (int y = 0; y < grid.dimensions.y(); ++y)
			for (int x = 0; x < grid.dimensions.x(); ++x)
			{
				unsigned char value = 0;
				for (std::size_t k = 0; k < frames().size(); ++k)
					if (bodyDistance(frames()[k].fromWorld * voxelCentre(grid, x, y, z)) <= 0.0)
						value = static_cast<unsigned char>(k + 1);
				labels.at(x, y, z) = value;
			}
	auto images = std::make_unique<SharedImageSet>();
	images->setName("labels");
	images->setModality(Data::LabelMapModality);
	images->add(std::shared_ptr<SharedImage>(std::move(frame)));
	return images;
}
}
