/*
 * Generates deformed and posed copies of three ellipsoid organs whose true deformation is known.
 * Mean and samples go through the same collection builder, the mean with zero displacements and no
 * pose, so their vertices correspond one to one. Everything per vertex is indexed by the
 * icosphere's vertex order, and everything per organ by the order of the organ list. A sample's
 * coefficients weight the organ's modes into one displacement vector, which is applied before the
 * pose.
 */
#include "data/generator/ShapeSamples.h"

#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "data/generator/Gaussian.h"
#include "host/core/RandomGenerator.h"
#include "host/lib/mesh/Mesh.h"
#include "tests/support/RegistrationShapes.h"

#include <Eigen/QR>

#include <cmath>

namespace Kestrion::ShapeSamples
{
namespace
{
using SampleData::gaussian;
constexpr double pi = 3.14159265358979323846;
// Three subdivisions give 10 · 4³ + 2 = 642 vertices. The directions and the organ meshes must use
// the same level, or displacements would land on the wrong vertices.
constexpr int sphereLevels = 3;

/// Unit directions of the icosphere's vertices: vertex k of every organ lies along direction k.
const std::vector<Eigen::Vector3d>& directions()
{
	static const std::vector<Eigen::Vector3d> unit = RegistrationShapes::icosphere(1.0, sphereLevels)->vertices();
	return unit;
}

Eigen::Vector3d surfacePoint(const Organ& organ, const Eigen::Vector3d& direction)
{
	return organ.center + organ.radii.cwiseProduct(direction);
}

/// The outward unit normal of the ellipsoid where `direction` meets it.
Eigen::Vector3d surfaceNormal(const Organ& organ, const Eigen::Vector3d& direction)
{
	// The gradient of the ellipsoid equation at center + radii ∘ u is proportional to u / radii.
	// With radii (60, 40, 35) the direction (1, 1, 0) gives a normal along (2, 3, 0), not along
	// the direction itself.
	return direction.cwiseQuotient(organ.radii).normalized();
}

/// Where the bumps of an organ's three modes sit (directions) and how wide they are.
struct Bump
{
	Eigen::Vector3d direction;
	// Unitless: the height falls as exp(−(1 − cos θ) / width²), so at 0.9 it is about 0.29 at 90°
	// from the centre.
	double width;
};

// `organIndex` must be below 3; the table's rows follow the order of organs().
std::vector<Bump> bumps(std::size_t organIndex)
{
	// Different places per organ, so that no two organs share a mode.
	static const Bump table[3][3] = {
		{{{1, 0.3, 0.2}, 0.9}, {{-0.2, 1, -0.4}, 0.8}, {{0.3, -0.3, 1}, 0.75}},
		{{{0.2, 1, 0.1}, 0.8}, {{0, 0.2, 1}, 0.9}, {{-1, -0.4, 0.3}, 0.75}},
		{{{0.1, -0.2, 1}, 0.9}, {{1, -0.5, 0}, 0.8}, {{-0.3, 1, -0.6}, 0.75}},
	};
	std::vector<Bump> out(std::begin(table[organIndex]), std::end(table[organIndex]));
	// generatingModes reads the dot product with these directions as a cosine, which needs unit
	// length.
	for (Bump& bump : out)
		bump.direction.normalize();
	return out;
}

Eigen::Affine3d randomPose(Random::Generator& generator)
{
	Eigen::Vector3d axis(gaussian(generator), gaussian(generator), gaussian(generator));
	// An axis this short has no usable direction to normalise, so z stands in.
	if (axis.norm() < 1e-9)
		axis = Eigen::Vector3d::UnitZ();
	const double angle = generator.getUniformReal(-6.0, 6.0) * pi / 180.0;
	const double scale = generator.getUniformReal(0.95, 1.05);
	const Eigen::Vector3d translation(generator.getUniformReal(-5, 5), generator.getUniformReal(-5, 5), generator.getUniformReal(-5, 5));
	Eigen::Affine3d pose = Eigen::Affine3d::Identity();
	// Each call multiplies on the right, so a point is scaled first, then turned about the world
	// origin, then shifted.
	pose.translate(translation);
	pose.rotate(Eigen::AngleAxisd(angle, axis.normalized()));
	pose.scale(scale);
	return pose;
}

std::unique_ptr<Mesh> organMesh(const Organ& organ, const Eigen::VectorXd& displacement, const Eigen::Affine3d& pose)
{
	auto mesh = RegistrationShapes::icosphere(1.0, sphereLevels);
	std::vector<Eigen::Vector3d> vertices = mesh->vertices();
	// The displacement is added in the mean's frame, so the pose turns and scales it along with
	// the organ.
	for (std::size_t k = 0; k < vertices.size(); ++k)
		vertices[k] = pose * (surfacePoint(organ, vertices[k]) + displacement.segment<3>(static_cast<Eigen::Index>(3 * k)));
	std::vector<Mesh::Face> faces = mesh->faces();
	mesh->setGeometry(std::move(vertices), std::move(faces));
	mesh->setName(organ.identifier);
	return mesh;
}

// Needs one displacement vector of 3V entries per organ, in the order of organs().
std::unique_ptr<GenericASC> makeCollection(const std::vector<Eigen::VectorXd>& displacements, const Eigen::Affine3d& pose)
{
	auto collection = std::make_unique<GenericASC>();
	collection->setName("Shape sample");
	for (std::size_t i = 0; i < organs().size(); ++i)
	{
		const Organ& organ = organs()[i];
		auto structure = std::make_unique<GenericAnatomicalStructure>(organ.identifier);
		structure->meshes().set(organ.identifier, organMesh(organ, displacements[i], pose));
		collection->addAnatomicalStructure(std::move(structure));
	}
	return collection;
}
}

const std::vector<Organ>& organs()
{
	static const std::vector<Organ> list = {
		{"Kestrion.Liver", {-70, 0, 0}, {60, 40, 35}},
		{"Kestrion.LeftKidney", {40, 40, -10}, {28, 22, 36}},
		{"Kestrion.Spleen", {60, -40, 30}, {28, 20, 40}},
	};
	return list;
}

Eigen::Vector3d modeDeviations()
{
	return {3.0, 2.0, 1.5};
}

std::unique_ptr<GenericASC> makeMean()
{
	std::vector<Eigen::VectorXd> none;
	for (std::size_t i = 0; i < organs().size(); ++i)
		none.push_back(Eigen::VectorXd::Zero(static_cast<Eigen::Index>(3 * directions().size())));
	auto mean = makeCollection(none, Eigen::Affine3d::Identity());
	mean->setName("Mean shape");
	return mean;
}

Eigen::MatrixXd generatingModes(const Organ& organ)
{
	// The search stops at the last organ, so an unknown identifier gets that organ's bumps and the
	// index stays in range.
	std::size_t organIndex = 0;
	while (organIndex + 1 < organs().size() && organs()[organIndex].identifier != organ.identifier)
		++organIndex;
	const std::vector<Eigen::Vector3d>& unit = directions();
	const auto count = static_cast<Eigen::Index>(unit.size());

	// Normal displacement b·n moves the surface like a similarity by Fᵀb, F(k, i) = nₖ·τᵢ(xₖ) for the
	// seven similarity motions τ (three shifts, three turns about the centre, one scaling): b minus
	// its least-squares part in F's columns has none of it, and stays smooth because F's columns are.
	Eigen::MatrixXd similarity(count, 7);
	for (Eigen::Index k = 0; k < count; ++k)
	{
		const Eigen::Vector3d& u = unit[static_cast<std::size_t>(k)];
		const Eigen::Vector3d n = surfaceNormal(organ, u);
		const Eigen::Vector3d r = surfacePoint(organ, u) - organ.center;
		for (int a = 0; a < 3; ++a)
		{
			similarity(k, a) = n[a];
			similarity(k, 3 + a) = n.dot(Eigen::Vector3d::Unit(a).cross(r));
		}
		similarity(k, 6) = n.dot(r);
	}
	// This decomposition also copes with dependent columns: for equal radii the normals are
	// parallel to r and the three turn columns vanish.
	const Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> projector(similarity);

	Eigen::MatrixXd modes(3 * count, 3);
	const std::vector<Bump> places = bumps(organIndex);
	for (int j = 0; j < 3; ++j)
	{
		Eigen::VectorXd height(count);
		for (Eigen::Index k = 0; k < count; ++k)
		{
			// 1 − cos of the angle to the bump's centre: 0 there, 2 on the opposite side.
			const double distance = 1.0 - unit[static_cast<std::size_t>(k)].dot(places[static_cast<std::size_t>(j)].direction);
			height[k] = std::exp(-distance / (places[static_cast<std::size_t>(j)].width * places[static_cast<std::size_t>(j)].width));
		}
		height -= similarity * projector.solve(height);
		// Scaled after the projection, which changes the peak and can leave negative heights,
		// hence the absolute value. Scaling keeps the mode orthogonal to the similarity columns.
		height /= height.cwiseAbs().maxCoeff();
		for (Eigen::Index k = 0; k < count; ++k)
			modes.block<3, 1>(3 * k, j) = height[k] * surfaceNormal(organ, unit[static_cast<std::size_t>(k)]);
	}
	return modes;
}

std::vector<Sample> makeSamples(int count, std::uint64_t seed)
{
	Random::Generator generator(seed);
	std::vector<Eigen::MatrixXd> modes;
	for (const Organ& organ : organs())
		modes.push_back(generatingModes(organ));
	std::vector<Sample> samples;
	for (int s = 0; s < count; ++s)
	{
		Sample sample;
		std::vector<Eigen::VectorXd> displacements;
		for (std::size_t i = 0; i < organs().size(); ++i)
		{
			Eigen::Vector3d c;
			for (int j = 0; j < 3; ++j)
				c[j] = modeDeviations()[j] * gaussian(generator);
			sample.coefficients[organs()[i].identifier] = c;
			// A 3V × 3 matrix times three coefficients in mm: c = (3, 0, 0) moves the most
			// displaced vertex by 3 mm.
			displacements.push_back(modes[i] * c);
		}
		// Drawn from the same generator after the coefficients of all organs; an extra or moved
		// draw would change the samples a seed gives.
		sample.pose = randomPose(generator);
		sample.collection = makeCollection(displacements, sample.pose);
		sample.collection->setName("Shape sample " + std::to_string(s));
		samples.push_back(std::move(sample));
	}
	return samples;
}
}
