// How a mesh's surface is lit in a 3D view: the side that faces the eye takes the front
// material and the light, whatever matrix places the mesh.
#include "host/lib/display/GlMesh.h"
#include "host/lib/display/GlSliceView.h"
#include "tests/support/RequireGl.h"
#include "tests/support/SolidShapes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Kestrion
{
namespace
{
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
