// Slice views fitted to a 2D image show every voxel of it, wherever and however its matrix
// places it.
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "tests/support/RequireGl.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
/// A X × Y image whose voxels rise from 0 to 1 in storage order.
std::unique_ptr<SharedImageSet> ramp(int X, int Y, const Eigen::Vector3d& spacing, const Eigen::Matrix4d& toWorld)
{
	ImageDescriptor descriptor(PixelType::Float, X, Y, 1);
	descriptor.setSpacing(spacing, true);
	auto image = std::make_shared<SharedImage>(descriptor);
	auto& values = static_cast<TypedImage<float>&>(*image->mem());
	for (int y = 0; y < Y; ++y)
		for (int x = 0; x < X; ++x)
			values.at(x, y, 0) = static_cast<float>(x + y * X) / static_cast<float>(X * Y - 1);
	EXPECT_TRUE(image->setMatrixToWorld(toWorld));
	auto set = std::make_unique<SharedImageSet>();
	set->add(image);
	return set;
}

Eigen::Matrix4d placed(double scale, const Eigen::AngleAxisd& turn)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.block<3, 3>(0, 0) = scale * turn.toRotationMatrix();
	m.block<3, 1>(0, 3) = Eigen::Vector3d(10, -4, 7);
	return m;
}

/// The red byte of every pixel.
std::vector<int> grays(GlSliceView& view, const SharedImageSet& set)
{
	DisplayOptions2d options;
	options.setWindow(1.0);
	options.setLevel(0.5);
	view.slice().setData({{&set, &options}});
	const std::vector<std::uint8_t> rgba = view.render();
	std::vector<int> out;
	for (std::size_t i = 0; i < rgba.size(); i += 4)
		out.push_back(rgba[i]);
	return out;
}

TEST(SliceFit, EveryVoxelOnePixelWhateverTheMatrixScalesOrTurns)
{
	KESTRION_REQUIRE_GL();
	const struct
	{
		double scale;
		Eigen::AngleAxisd turn;
	} cases[] = {{1.0, Eigen::AngleAxisd(0.0, Eigen::Vector3d::UnitZ())}, {2.0, Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ())},
		{0.5, Eigen::AngleAxisd(1.1, Eigen::Vector3d(1, 2, 3).normalized())}};
	for (const auto& c : cases)
	{
		const auto set = ramp(4, 2, Eigen::Vector3d(1.5, 1.5, 1.0), placed(c.scale, c.turn));
		GlSliceView exact(false);
		exact.fitToImage(*set->get());
		const std::vector<int> pixels = grays(exact, *set);
		ASSERT_EQ(pixels.size(), 8u) << c.scale;
		for (int i = 0; i < 8; ++i)
			EXPECT_NEAR(pixels[static_cast<std::size_t>(i)], 255.0 * i / 7.0, 1.0) << "scale " << c.scale << ", voxel " << i;

		// Twice as large: each voxel fills two by two pixels.
		GlSliceView large(false);
		large.setSize(8, 4);
		large.fitImageInView(*set->get());
		const std::vector<int> doubled = grays(large, *set);
		ASSERT_EQ(doubled.size(), 32u);
		EXPECT_EQ(doubled[0], pixels[0]) << c.scale;
		EXPECT_EQ(doubled[31], pixels[7]) << c.scale;
	}
}

TEST(SliceFit, AnImageWiderThanVolumeTexturesGoShows)
{
	KESTRION_REQUIRE_GL();
	// Wider than the 2048 texels a software renderer's 3D textures take, as radiographs are.
	const int width = 2100;
	const auto set = ramp(width, 2, Eigen::Vector3d(0.2, 0.2, 1.0), placed(1.0, Eigen::AngleAxisd(0.0, Eigen::Vector3d::UnitZ())));
	GlSliceView exact(false);
	exact.fitToImage(*set->get());
	const std::vector<int> pixels = grays(exact, *set);
	EXPECT_TRUE(exact.drawFailures().empty()) << exact.drawFailures().front();
	ASSERT_EQ(pixels.size(), 2u * width);
	for (int i : {0, 1, 777, width, 2 * width - 1})
		EXPECT_NEAR(pixels[static_cast<std::size_t>(i)], 255.0 * i / (2 * width - 1), 1.0) << "voxel " << i;
}

TEST(SliceFit, VoxelsOfUnequalSidesKeepTheirShape)
{
	KESTRION_REQUIRE_GL();
	// Three times as high as wide: each voxel one pixel wide and three high.
	const auto set = ramp(4, 2, Eigen::Vector3d(0.5, 1.5, 1.0), placed(1.0, Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitX())));
	GlSliceView exact(false);
	exact.fitToImage(*set->get());
	EXPECT_EQ(exact.size(), Eigen::Vector2i(4, 6));
	const std::vector<int> pixels = grays(exact, *set);
	ASSERT_EQ(pixels.size(), 24u);
	// Rows 1 and 4 pass through the centres of the voxel rows.
	for (int y : {1, 4})
		for (int x = 0; x < 4; ++x)
			EXPECT_NEAR(pixels[static_cast<std::size_t>(y * 4 + x)], 255.0 * (x + y / 3 * 4) / 7.0, 1.0) << x << ", " << y;
}
}
}
