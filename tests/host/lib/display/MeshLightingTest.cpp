// How a mesh's surface is lit in a 3D view: the side that faces the eye takes the front
// material and the light, whatever matrix places the mesh.
#include "host/lib/display/GlMesh.h"
#include "host/lib/display/GlSliceView.h"
#include "tests/support/RequireGl.h"
#include "tests/support/SolidShapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace Kestrion
{
namespace
{
/// The red of every pixel of a view of the object, looked at from +z.
std::vector<std::uint8_t> redOf(GlObject& object)
{
	GlVolumeView view;
	view.setSize(32, 32);
	view.setCamera(Eigen::Vector3d::Zero(), -Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitY(), 60.0, 200.0);
	view.addObject(&object);
	const std::vector<std::uint8_t> rgba = view.render();
	std::vector<std::uint8_t> red;
	for (std::size_t i = 0; i < rgba.size(); i += 4)
		red.push_back(rgba[i]);
	return red;
}

TEST(MeshLighting, AMatrixThatStretchesLightsASurfaceAsItLiesInTheWorld)
{
	KESTRION_REQUIRE_GL();
	// A slope z = x stretched fourfold along x lies as z = x / 4, almost facing the eye: it must be
	// lit as the same slope made in world coordinates, not as one facing away along x.
	const auto slope = [](double stretch) {
		auto mesh = std::make_unique<Mesh>();
		const std::vector<Eigen::Vector3d> vertices = {
			{-5 * stretch, -20, -5}, {5 * stretch, -20, 5}, {5 * stretch, 20, 5}, {-5 * stretch, 20, -5}};
		EXPECT_TRUE(mesh->setGeometry(vertices, {{0, 1, 2}, {0, 2, 3}}));
		return mesh;
	};
	const std::unique_ptr<Mesh> made = slope(4.0), stretched = slope(1.0);
	Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
	matrix(0, 0) = 4.0;
	stretched->setMatrixToWorld(matrix);
	GlMesh madeObject(made.get()), stretchedObject(stretched.get());
	const Eigen::Vector3f red(1, 0, 0), specular = Eigen::Vector3f::Zero();
	for (GlMesh* object : {&madeObject, &stretchedObject})
	{
		object->setFrontMaterial(red, red, specular, 50.0f);
		object->setBackMaterial(red, red, specular, 50.0f);
	}
	const std::vector<std::uint8_t> expected = redOf(madeObject), drawn = redOf(stretchedObject);
	ASSERT_EQ(drawn.size(), expected.size());
	int lit = 0, apart = 0;
	for (std::size_t i = 0; i < drawn.size(); ++i)
	{
		lit += expected[i] > 0 ? 1 : 0;
		apart += std::abs(int(drawn[i]) - int(expected[i])) > 2 ? 1 : 0;
	}
	EXPECT_GT(lit, 100);
	EXPECT_EQ(apart, 0) << "the brightest pixel drawn: " << int(*std::max_element(drawn.begin(), drawn.end())) << ", expected "
						<< int(*std::max_element(expected.begin(), expected.end()));
}

TEST(MeshLighting, AMirroringMatrixLightsTheOutsideOfAMeshAsAnyOtherDoes)
{
	KESTRION_REQUIRE_GL();
	// The box is symmetric: mirrored through any of its planes of symmetry it covers the same
	// pixels with the same faces turned to the eye, so the pictures must be alike.
	const std::unique_ptr<Mesh> box = SolidShapes::box(Eigen::Vector3d(-10, -10, -10), Eigen::Vector3d(10, 10, 10));
	GlMesh object(box.get());
	const Eigen::Vector3f red(1, 0, 0), green(0, 1, 0), specular = Eigen::Vector3f::Zero();
	object.setFrontMaterial(red, red, specular, 50.0f);
	object.setBackMaterial(green, green, specular, 50.0f);
	GlVolumeView view;
	view.setSize(32, 32);
	ASSERT_TRUE(view.setCamera(Eigen::Vector3d::Zero(), Eigen::Vector3d(-1, -2, -3), Eigen::Vector3d::UnitY(), 60.0, 200.0));
	view.addObject(&object);
	const auto channels = [&] {
		const std::vector<std::uint8_t> rgba = view.render();
		Eigen::Vector2d sums = Eigen::Vector2d::Zero();
		for (std::size_t i = 0; i < rgba.size(); i += 4)
			sums += Eigen::Vector2d(rgba[i], rgba[i + 1]);
		return sums;
	};
	const Eigen::Vector2d plain = channels();
	ASSERT_GT(plain.x(), 0.0);
	EXPECT_EQ(plain.y(), 0.0) << "no back face shows";
	for (const Eigen::Vector3d& mirror : {Eigen::Vector3d(-1, 1, 1), Eigen::Vector3d(1, 1, -1), Eigen::Vector3d(-1, -1, -1)})
	{
		Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
		matrix.block<3, 3>(0, 0) = mirror.asDiagonal();
		box->setMatrixToWorld(matrix);
		const Eigen::Vector2d mirrored = channels();
		EXPECT_NEAR(mirrored.x(), plain.x(), 0.01 * plain.x()) << mirror.transpose();
		EXPECT_EQ(mirrored.y(), 0.0) << mirror.transpose();
	}
}
}
}
